// Every compiled-in kernel set against a plain reference of the per-sample
// mode update, sample by sample, and against the baseline set in the engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "EngineRender.h"
#include "engine_fixture.h"

using quor::Engine;
using namespace quortest;

namespace {

// Only the AVX2 and AVX-512 sets that this machine supports are returned, and the scalar set is
// never among them. If neither is supported the list is empty, and the loops over it check
// nothing.
std::vector<const quor::KernelSet*> fastSets() {
    std::vector<const quor::KernelSet*> out;
    for (const quor::KernelSet* k : {quor::avx2Kernels(), quor::avx512Kernels()})
        if (quor::kernelsSupported(k)) out.push_back(k);
    return out;
}

// One voice's slot arrays, each starting on a 64-byte boundary. x and y are the state, a and b the
// rotation, and vgi holds vg·gi already multiplied, which is the form the fast kernels take.
struct Bank {
    alignas(64) double x[quor::M], y[quor::M], a[quor::M], b[quor::M], vg[quor::M], vgi[quor::M];
    alignas(64) double gi[quor::M], gl[quor::M], gr[quor::M], gd[quor::M];
};

// The update exactly as written: force into the state, then the rotation.
quor::ModeSums reference(Bank& s, double fe, double fb, int hi) {
    // For each slot below hi, the force (fe·vg + fb)·gi is added to x, then (x, y) is rotated by
    // [a −b; b a]. For example, with x = 0.01, y = 0, fb = 0.02, fe = 0, gi = 0.5 and a = 0.99, b
    // = 0: t = 0.02 and the new x is 0.0198. The reference forms vg·gi on each step while the
    // kernel reads vgi, so the two are compared within rounding, not bit for bit.
    quor::ModeSums o{0, 0, 0, 0};
    for (int k = 0; k < hi; ++k) {
        const double t = s.x[k] + (fe * s.vg[k] + fb) * s.gi[k];
        const double xn = s.a[k] * t - s.b[k] * s.y[k];
        const double yn = s.b[k] * t + s.a[k] * s.y[k];
        s.x[k] = xn;
        s.y[k] = yn;
        o.oL += s.gl[k] * xn;
        o.oR += s.gr[k] * xn;
        o.us += s.gd[k] * yn;
        o.vs += s.gi[k] * xn;
    }
    return o;
}

Bank randomBank(std::mt19937& rng) {
    // A rotation radius below 1 makes every slot decay, and angles up to 3.1 rad stay just under
    // pi.
    std::uniform_real_distribution<double> u(-1, 1), w(0.001, 3.1), r(0.99, 0.99999);
    Bank s;
    for (int k = 0; k < quor::M; ++k) {
        const double rr = r(rng), ww = w(rng);
        s.a[k] = rr * std::cos(ww);
        s.b[k] = rr * std::sin(ww);
        s.x[k] = 0.01 * u(rng);
        s.y[k] = 0.01 * u(rng);
        s.vg[k] = 1 + 0.5 * u(rng);
        s.gi[k] = u(rng);
        s.gl[k] = u(rng);
        s.gr[k] = u(rng);
        s.gd[k] = s.gi[k] / (1 + k * 0.1);
        s.vgi[k] = s.vg[k] * s.gi[k];
    }
    return s;
}

} // namespace

TEST(EngineKernels, FastModeStepsMatchTheReference) {
    ASSERT_TRUE(quor::kernelsSupported(quor::bestKernels()));
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> f(-0.05, 0.05);
    for (const quor::KernelSet* kset : fastSets()) {
        // Values below, at and above multiples of 4 and 8 (the doubles in one AVX2 or AVX-512
        // register) exercise the kernels' tail handling. 0 and 256 are the empty and the full
        // bank.
        for (int hi : {0, 1, 3, 4, 5, 7, 8, 9, 13, 16, 17, 31, 100, 255, 256}) {
            SCOPED_TRACE(testing::Message() << kset->name << " hi " << hi);
            // Each hi draws a fresh bank from the running generator, and both copies start
            // identical.
            Bank ref = randomBank(rng);
            Bank fast = ref;
            for (int i = 0; i < 300; ++i) {
                // Zero forces take their own paths in the fast kernels.
                const double fe = i % 5 == 1 ? 0.0 : f(rng);
                const double fb = i % 3 == 1 ? 0.0 : f(rng);
                const quor::ModeSums r = reference(ref, fe, fb, hi);
                const quor::ModeSums q = kset->modeStep(fast.x, fast.y, fast.a, fast.b, fast.vgi,
                                                        fast.gi, fast.gl, fast.gr, fast.gd, fe, fb, hi);
                ASSERT_NEAR(q.oL, r.oL, 1e-12);
                ASSERT_NEAR(q.oR, r.oR, 1e-12);
                ASSERT_NEAR(q.us, r.us, 1e-12);
                ASSERT_NEAR(q.vs, r.vs, 1e-12);
            }
            // After 300 steps the slots in range may differ only by accumulated rounding. The
            // slots at hi and above must not have been touched at all.
            for (int k = 0; k < quor::M; ++k) {
                if (k < hi) {
                    ASSERT_NEAR(fast.x[k], ref.x[k], 1e-13) << k;
                    ASSERT_NEAR(fast.y[k], ref.y[k], 1e-13) << k;
                } else {  // outside the active range nothing moves
                    ASSERT_EQ(fast.x[k], ref.x[k]) << k;
                    ASSERT_EQ(fast.y[k], ref.y[k]) << k;
                }
            }
        }
    }
}

// The ring-time law exactly as written, per slot, as the reference.
void directCoeffs(double* a, double* b, const double* ratio, int n, double f, double lim,
                  double mDecay, double mHf, double sigd, double fs) {
    // Each slot's frequency is fk = f·ratio. It is muted unless 10 ≤ fk < lim, and the negated
    // comparisons mute a NaN ratio too. At fk = 500, xx = 1, so T = mDecay. r = exp(−(6.908/T +
    // sigd)/fs) makes the amplitude fall by the factor exp(−6.908) over T seconds when sigd is 0.
    for (int k = 0; k < n; ++k) {
        const double fk = f * ratio[k];
        if (!(fk < lim) || !(fk >= 10)) { a[k] = b[k] = 0; continue; }
        const double xx = std::pow(fk / 500.0, -mHf);
        const double T = std::clamp(mDecay * 3 * xx / (2 + xx), 0.004, 200.0);
        const double r = std::exp(-(6.908 / T + sigd) / fs);
        const double w = 2 * std::numbers::pi * fk / fs;
        a[k] = r * std::cos(w);
        b[k] = r * std::sin(w);
    }
}

TEST(EngineKernels, CoefficientsMatchTheRingTimeLaw) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> ratio(0.001, 60);
    alignas(64) double rt[quor::M];
    for (double& r : rt) r = ratio(rng);
    // Under the first two laws, the first slot lands exactly on 10 Hz, which still sounds because
    // the test is ≥ 10. The second lands exactly on lim, 21600, which is muted because the test is
    // < lim. The NaN ratio checks that NaN is muted.
    rt[0] = 10.0 / 100.0;              // exactly 10 Hz at f = 100: sounds
    rt[1] = 0.45 * 48000 / 100.0;      // exactly 0.45 fs: mute
    rt[2] = std::nan("");
    std::vector<const quor::KernelSet*> sets = fastSets();
    sets.push_back(quor::scalarKernels());
    struct Law { double f, lim, mDecay, mHf, sigd, fs; };
    for (const quor::KernelSet* kset : sets) {
        for (int n : {1, 5, 77, 256}) {
            for (Law law : {Law{100, 21600, 8, 0.45, 0, 48000}, Law{100, 21600, 0.15, 1.0, 120, 48000},
                            Law{37, 43200, 6, -0.9, 30, 96000}}) {
                SCOPED_TRACE(testing::Message() << kset->name << " n " << n << " hf " << law.mHf);
                alignas(64) double rp[quor::M];
                // Since (f·ratio/500)^−mHf = (f/500)^−mHf · ratio^−mHf, the kernel gets the
                // per-slot powers in rp and the shared factor in args, and only multiplies.
                kset->powArray(rp, rt, -law.mHf, quor::M);
                const quor::CoeffArgs args{law.f, std::pow(law.f / 500, -law.mHf), rp, law.lim,
                                           law.mDecay, law.mHf, law.sigd, law.fs};
                alignas(64) double a0[quor::M], b0[quor::M];
                alignas(64) double a1[quor::M], b1[quor::M], x1[quor::M], y1[quor::M];
                // The state starts at 0.5 so the test can see updateCoeffs zero the state of every
                // slot it mutes.
                for (int k = 0; k < quor::M; ++k) x1[k] = y1[k] = 0.5;
                directCoeffs(a0, b0, rt, n, law.f, law.lim, law.mDecay, law.mHf, law.sigd, law.fs);
                kset->updateCoeffs(a1, b1, x1, y1, rt, n, args);
                // Only the first n slots are updated and compared.
                for (int k = 0; k < n; ++k) {
                    ASSERT_NEAR(a1[k], a0[k], 1e-14) << k;
                    ASSERT_NEAR(b1[k], b0[k], 1e-14) << k;
                    const double fk = law.f * rt[k];
                    const bool mute = !(fk < law.lim && fk >= 10);
                    ASSERT_EQ(a1[k] == 0 && b1[k] == 0, mute) << k;
                    ASSERT_EQ(x1[k], mute ? 0.0 : 0.5) << k;  // muted slots are silenced
                }
            }
        }
    }
}

// A pitch-only retune turns every slot by the new pitch's rotation at the
// decay the full update gave it, and mutes what the new pitch puts out of
// range; at the same pitch it gives the full update's coefficients again.
TEST(EngineKernels, RetuneKeepsTheDecayAndMovesTheRotation) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> ratio(0.5, 60);
    alignas(64) double rt[quor::M], rp[quor::M];
    for (double& r : rt) r = ratio(rng);
    std::vector<const quor::KernelSet*> sets = fastSets();
    sets.push_back(quor::scalarKernels());
    // Passing the decay array lets updateCoeffs record each slot's radius, which retuneCoeffs then
    // reuses. With lim = 21600 and the target 3f = 600, any ratio above 36 is muted.
    const double fs = 48000, lim = 0.45 * fs, f = 200;
    for (const quor::KernelSet* kset : sets) {
        kset->powArray(rp, rt, -0.5, quor::M);
        alignas(64) double a0[quor::M], b0[quor::M], x0[quor::M], y0[quor::M], decay[quor::M];
        std::fill(x0, x0 + quor::M, 0.5);
        std::fill(y0, y0 + quor::M, 0.5);
        const quor::CoeffArgs args{f, std::pow(f / 500, -0.5), rp, lim, 2, 0.5, 30, fs, decay};
        kset->updateCoeffs(a0, b0, x0, y0, rt, quor::M, args);
        // Retuning to f itself must give back the coefficients of the full update.
        for (double to : {f, f * 1.05, f * 3.0}) {
            SCOPED_TRACE(testing::Message() << kset->name << " to " << to);
            alignas(64) double a[quor::M], b[quor::M], x[quor::M], y[quor::M];
            std::fill(x, x + quor::M, 0.5);
            std::fill(y, y + quor::M, 0.5);
            kset->retuneCoeffs(a, b, x, y, decay, rt, quor::M, to, lim, fs);
            for (int k = 0; k < quor::M; ++k) {
                const bool mute = !(to * rt[k] < lim);
                ASSERT_EQ(x[k], mute ? 0.0 : 0.5) << k;
                if (mute) {
                    ASSERT_TRUE(a[k] == 0 && b[k] == 0) << k;
                    continue;
                }
                const double w = 2 * std::numbers::pi * to * rt[k] / fs;
                ASSERT_NEAR(a[k], decay[k] * std::cos(w), 1e-14) << k;
                ASSERT_NEAR(b[k], decay[k] * std::sin(w), 1e-14) << k;
                if (to == f) {
                    ASSERT_NEAR(a[k], a0[k], 1e-15) << k;
                    ASSERT_NEAR(b[k], b0[k], 1e-15) << k;
                }
            }
        }
    }
}

TEST(EngineKernels, VariationMatchesTheBaseline) {
    for (const quor::KernelSet* kset : fastSets()) {
        alignas(64) double v0[quor::M], v1[quor::M];
        // The scalar set is the baseline, and both sets get the same arguments.
        quor::scalarKernels()->variation(v0, 0.7, 0.5, 6.1, 1.93, 2.2);
        kset->variation(v1, 0.7, 0.5, 6.1, 1.93, 2.2);
        for (int k = 0; k < quor::M; ++k) ASSERT_NEAR(v1[k], v0[k], 1e-14) << kset->name << " " << k;
    }
}

// The whole engine on each set: the same sound to rounding. The bow's
// stick-slip is chaotic and lets rounding grow, so it is compared over 25 ms.
// At 44.1 kHz the bowed voices run on their own clock.
TEST(EngineKernels, EngineOutputAgreesAcrossSets) {
    for (const quor::KernelSet* kset : fastSets()) {
        for (int ex = 0; ex < 4; ++ex) {
            // Exciter index 3 maps to the bow again, through min(ex, 2), this time at 44.1 kHz.
            const double fs = ex == 3 ? 44100 : 48000;
            SCOPED_TRACE(testing::Message() << kset->name << " exciter " << ex);
            auto ref = makeEngine(denseTable(), fs);
            auto fast = makeEngine(denseTable(), fs);
            ref->setKernels(quor::scalarKernels());
            fast->setKernels(kset);
            for (quor::Engine* e : {ref.get(), fast.get()}) {
                e->p[quor::Engine::pExciter] = std::min(ex, 2);
                e->p[quor::Engine::pCouple] = 0.3;  // continuous forces only: no buzz threshold
                e->p[quor::Engine::pSymp] = 0.3;
                e->bend(0.3);  // recompute with the set's own coefficients
                for (int n : {40, 57, 63, 88}) e->noteOn(n, 0.8);
            }
            const int len = ex >= 2 ? 1200 : 4800;
            Render a = render(*ref, len, 100), b = render(*fast, len, 100);
            for (int i = 0; i < len; ++i) {
                ASSERT_NEAR(a.l[i], b.l[i], 1e-9) << i;
                ASSERT_NEAR(a.r[i], b.r[i], 1e-9) << i;
            }
            EXPECT_EQ(ref->nModes, fast->nModes);
        }
    }
}

// Voices rendered in interleaved pairs give exactly what one-by-one rendering
// gives, also for bowed voices on their own clock (44.1 kHz).
TEST(EngineKernels, PairedRenderIsExactlySerial) {
    for (double fs : {48000.0, 44100.0}) {
        SCOPED_TRACE(fs);
        auto a = makeEngine(denseTable(), fs);
        auto b = makeEngine(denseTable(), fs);
        // b renders voices one at a time, while a keeps the engine's default pairing.
        b->pairVoices = false;
        for (Engine* e : {a.get(), b.get()}) {
            // Every parameter index from pContact through pSlice is set to 0.4, which assumes
            // those enumerators are contiguous.
            for (int i = Engine::pContact; i <= Engine::pSlice; ++i) e->p[i] = 0.4;
            e->p[Engine::pStrange] = 0.3;
            e->p[Engine::pVary] = 0.5;
        }
        Render ra, rb;
        // Notes are never released between exciters, so the third round renders 15 voices of mixed
        // exciters.
        for (int ex = 0; ex < 3; ++ex) {
            for (Engine* e : {a.get(), b.get()}) {
                e->p[Engine::pExciter] = ex;
                for (int n : {40, 47, 52, 59, 64}) e->noteOn(n + ex, 0.7);
            }
            Render x = render(*a, 3000, 100), y = render(*b, 3000, 100);
            // Whole vectors are compared, so every sample must match exactly.
            ASSERT_EQ(x.l, y.l) << ex;
            ASSERT_EQ(x.r, y.r) << ex;
        }
        // Fingers whose own bend, pressure and timbre move: the expression
        // stages of a pair run side by side.
        for (Engine* e : {a.get(), b.get()}) {
            e->setPerNote(true);
            e->p[Engine::pExciter] = 0;
            for (int c = 0; c < 5; ++c) e->noteOn(45 + 4 * c, 0.7, c + 1);
        }
        for (int call = 0; call < 30; ++call) {
            for (Engine* e : {a.get(), b.get()})
                for (int c = 1; c <= 5; ++c) {
                    // Phases are offset by channel number, so the five fingers' bend, pressure and
                    // timbre move differently on each call.
                    e->channelBend(c, 0.3 * std::sin(0.2 * call + c));
                    e->channelPressure(c, 0.5 + 0.5 * std::sin(0.3 * call + c));
                    e->channelTimbre(c, 0.5 + 0.5 * std::cos(0.25 * call + c));
                }
            Render x = render(*a, 100, 100), y = render(*b, 100, 100);
            ASSERT_EQ(x.l, y.l) << call;
            ASSERT_EQ(x.r, y.r) << call;
        }
        // Equal seeds show that both engines consumed the same number of random draws.
        EXPECT_EQ(a->seed, b->seed);
    }
}

TEST(EngineKernels, TanhStaysWithinTwoUlp) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    double worst = 0;
    for (int i = 0; i < 200000; ++i) {
        // i % 32 − 26 runs from −26 to 5, so |z| covers tiny values through 32, where tanh
        // saturates.
        const double z = std::ldexp(u(rng), i % 32 - 26);
        const double ref = std::tanh(z);
        if (ref != 0) worst = std::max(worst, std::fabs(quor::render::tanhFast(z) - ref) / std::fabs(ref));
    }
    // 4.5e-16 is about two units in the last place of a double near 1, where one unit is 2^−52 ≈
    // 2.2e-16.
    EXPECT_LT(worst, 4.5e-16);
    EXPECT_EQ(quor::render::tanhFast(40.0), 1.0);
    EXPECT_EQ(quor::render::tanhFast(-1e300), -1.0);
    EXPECT_TRUE(std::isnan(quor::render::tanhFast(std::nan(""))));
}

// Calls in which nothing reads the strike-point displacement skip it per
// sample; it must still be right when the next call's mallet reads it.
TEST(EngineKernels, DisplacementIsCurrentAfterEveryCall) {
    for (int ex : {1, 2}) {
        auto e = makeEngine(denseTable());
        e->p[Engine::pExciter] = ex;
        e->noteOn(50, 0.8);
        run(*e, 0.05);
        const quor::Voice& v = e->voices[0];
        double us = 0;
        // us is recomputed over all slots from the engine's gd and the voice's y state. The
        // tolerance is relative, with a 1e-18 floor for values near zero.
        for (int k = 0; k < quor::M; ++k) us += e->gd[k] * v.y[k];
        ASSERT_NE(us, 0.0);
        EXPECT_NEAR(v.us, us, 1e-12 * std::fabs(us) + 1e-18) << ex;
    }
}
