// Bowed voices on their own 48 kHz clock at other host rates: the voice moves
// exactly as at 48 kHz, its output is the 48 kHz output carried to the host's
// rate a fixed 16 clock samples late, and a stolen bowed voice fades without
// a step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine_fixture.h"

using quor::Engine;
using namespace quortest;

namespace {

// A bowed note with every incidental that acts inside a voice: buzz and
// coupling (nonlinear, per sample), glide (per slice), contact noise and the
// rift (random draws).
std::unique_ptr<Engine> bowed(double fs, bool noise = true) {
    auto e = makeEngine(denseTable(), fs);
    e->p[Engine::pExciter] = 2;
    e->p[Engine::pContact] = noise ? 0.3 : 0.0;
    e->p[Engine::pBuzz] = 0.3;
    e->p[Engine::pCouple] = 0.3;
    e->p[Engine::pGlide] = 0.5;
    e->p[Engine::pSlice] = noise ? 0.3 : 0.0;
    e->p[Engine::pStrange] = 0.4;
    e->noteOn(57, 0.8);
    return e;
}

// Host samples in odd lengths, so that calls split the engine's slices and
// the clock's anywhere.
Render renderOdd(Engine& e, long samples) {
    Render out;
    out.l.resize((size_t) samples);
    out.r.resize((size_t) samples);
    for (long s = 0, k = 0; s < samples; ++k) {
        const int n = (int) std::min<long>(samples - s, 37 + 61 * (k % 5));
        e.process(out.l.data() + s, out.r.data() + s, n);
        s += n;
    }
    return out;
}

} // namespace

// One second and one sample on the clock (the host sample at exactly 1 s holds
// clock sample 48000): the modes, the strike point and the noise's place are
// those of the same note at 48 kHz, bit for bit, at common rates and at rates
// whose phases do not repeat within the interpolator's table.
TEST(EngineClock, BowedVoiceMovesExactlyAsAt48kHz) {
    auto ref = bowed(48000);
    renderOdd(*ref, 48001);
    const quor::Voice& r = ref->voices[0];
    ASSERT_FALSE(r.ownClock);
    ASSERT_GT(r.E, 0.001);
    for (double fs : {22050.0, 44100.0, 88200.0, 96000.0, 192000.0, 50000.0, 44056.0}) {
        SCOPED_TRACE(fs);
        auto e = bowed(fs);
        renderOdd(*e, (long) fs + 1);
        const quor::Voice& v = e->voices[0];
        EXPECT_TRUE(v.ownClock);
        EXPECT_EQ(v.ex, quor::exBow);
        EXPECT_EQ(v.glide, r.glide);
        EXPECT_EQ(v.us, r.us);
        EXPECT_EQ(v.nlp, r.nlp);
        for (int k = 0; k < quor::M; ++k) {
            ASSERT_EQ(v.x[k], r.x[k]) << k;
            ASSERT_EQ(v.y[k], r.y[k]) << k;
        }
    }
}

// At 96 and 192 kHz every second or fourth host sample falls on a clock
// sample: there the output is the 48 kHz output 16 clock samples earlier, to
// the interpolator's ripple. (Every partial of the table lies below 16 kHz;
// the contact's and the rift's noise, which reach the output directly with
// all of the clock's band, are left out.)
TEST(EngineClock, OutputIsThe48kHzOutputLate) {
    constexpr int late = quor::BowClock::rsHalf;
    auto ref = bowed(48000, false);
    const Render a = renderOdd(*ref, 24000);
    for (int up : {2, 4}) {
        SCOPED_TRACE(up);
        auto e = bowed(48000.0 * up, false);
        const Render b = renderOdd(*e, 24000L * up);
        double err = 0, sig = 0;
        for (int i = late; i < 24000; ++i) {
            for (auto ch : {&Render::l, &Render::r}) {
                const double want = (a.*ch)[(size_t) (i - late)], got = (b.*ch)[(size_t) i * up];
                err += (got - want) * (got - want);
                sig += want * want;
            }
        }
        ASSERT_GT(sig, 1e-3);
        std::printf("at %d x 48 kHz the output differs from 48 kHz's by %.1f dB\n", up, 10 * std::log10(err / sig));
        EXPECT_LT(10 * std::log10(err / sig), -60);
    }
}

// Sixteen bowed notes held, then a seventeenth takes a voice: the stolen
// voice's sound goes on through the fade from where it was. Against the same
// chord without the new note, the output moves off only gradually (a fade
// that started elsewhere in the stolen voice's motion would jump at once).
TEST(EngineClock, StolenBowedVoiceFadesFromWhereItWas) {
    for (double fs : {44100.0, 96000.0}) {
        SCOPED_TRACE(fs);
        auto a = makeEngine(harmonicTable(16), fs);
        auto b = makeEngine(harmonicTable(16), fs);
        for (Engine* e : {a.get(), b.get()}) {
            e->p[Engine::pExciter] = 2;
            for (int i = 0; i < quor::NV; ++i) e->noteOn(48 + i, 1.0);
            renderOdd(*e, (long) (0.5 * fs));
        }
        a->noteOn(30, 0.01);
        const int n = (int) (0.001 * fs);
        const Render ra = renderOdd(*a, n), rb = renderOdd(*b, n);
        double level = 0, first = 0;
        for (int i = 0; i < n; ++i) {
            level = std::max(level, std::fabs(rb.l[(size_t) i]));
            if (i < n / 10) first = std::max(first, std::fabs(ra.l[(size_t) i] - rb.l[(size_t) i]));
        }
        std::printf("at %.0f Hz the steal moves the output by %.2g in its first 0.1 ms (level %.2g)\n", fs, first,
                    level);
        ASSERT_GT(level, 1e-3);
        EXPECT_LT(first, 0.02 * level);
    }
}
