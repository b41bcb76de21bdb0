#pragma once
// Per-sample render of the voices, shared by every kernel file: the generator,
// the exciter (Exciters.h), the pick click, the incidental forces and then the mode step,
// which each kernel file supplies for its instruction set. Everything scalar
// here is compiled without floating-point contraction, so all kernel sets
// agree on it exactly and differ only in the rounding of the mode sums.

#include <cmath>
#include <cstdint>

#include "EngineConstants.h"
#include "EngineKernels.h"
#include "Exciters.h"
#include "Voice.h"

namespace quor::render {

inline double noiseSample(std::uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(static_cast<std::int32_t>(seed)) * (1.0 / 2147483648.0);
}

// tanh without glibc's tanh, which goes through a slow expm1 and cost a third
// of a bowed voice's time: a rational function below |z| = 0.625 (where a
// sticking bow spends most samples) and one exp above; within 2 ulp of tanh.
inline double tanhFast(double z) {
    const double az = std::fabs(z);
    if (az < 0.625) {
        const double s = z * z;
        const double p = (-9.64399179425052238628e-1 * s - 9.92877231001918586564e1) * s
                         - 1.61468768441708447952e3;
        const double q = ((s + 1.12811678491632931402e2) * s + 2.23548839060100448583e3) * s
                         + 4.84406305325125486048e3;
        return z + z * s * p / q;
    }
    if (!(az < 19.1)) return std::isnan(z) ? z : std::copysign(1.0, z);  // rounds to +-1
    const double e = std::exp(2.0 * az);
    return std::copysign(1.0 - 2.0 / (e + 1.0), z);
}

// The exciter and incidental constants were tuned at this rate, where they
// hold exactly as written. At any other rate each keeps its meaning per
// second: a force that acts every sample is scaled by refRate / fs (it adds an
// impulse every sample), and a smoothing coefficient keeps its time constant.
// The random draws lie on a grid of refRate in time (see CallConsts::draws),
// so every rate hears the same draws at the same times with the same density
// per hertz.
constexpr double refRate = 48000.0;

// The one-pole coefficient that has, at rate fs, the time constant that c has
// at refRate (c itself at refRate, to the bit).
inline double perRate(double c, double fs) {
    const double k = refRate / fs;
    return k == 1.0 ? c : 1.0 - std::pow(1.0 - c, k);
}

// The scalar state a voice's render reads and writes every sample, held in
// locals for the call: the mode arrays are written through pointers the
// compiler cannot tell apart from the voice's own fields, so working on the
// voice directly would send every field through memory each sample.
struct Hot {
    int ex, mt, pt, pTb;
    bool held, mFirst, pkOn;
    double vel, w0, us, vs, mx, mv, mk, mh, mArm, mGap, pF, pTau;
    double pkx, pky, pka, pkb, bEnv, nlp, nlp2, Fp, wn;

    void load(const Voice& v) {
        ex = v.ex; mt = v.mt; pt = v.pt; pTb = v.pTb;
        held = v.held; mFirst = v.mFirst; pkOn = v.pkOn;
        vel = v.vel; w0 = v.w0; us = v.us; vs = v.vs; mx = v.mx; mv = v.mv; mk = v.mk; mh = v.mh;
        mArm = v.mArm; mGap = v.mGap; pF = v.pF; pTau = v.pTau;
        pkx = v.pkx; pky = v.pky; pka = v.pka; pkb = v.pkb; bEnv = v.bEnv;
        nlp = v.nlp; nlp2 = v.nlp2; Fp = v.Fp; wn = v.wn;
    }
    void store(Voice& v) const {
        v.ex = ex; v.mt = mt; v.pt = pt;
        v.mFirst = mFirst; v.pkOn = pkOn;
        v.us = us; v.vs = vs; v.mx = mx; v.mv = mv;
        v.pkx = pkx; v.pky = pky; v.bEnv = bEnv; v.nlp = nlp; v.nlp2 = nlp2; v.Fp = Fp;
        v.wn = wn;
    }
};

// Renders V voices (1 or 2) for n samples, interleaved sample by sample so
// that one voice's exciter, which waits on its own last mode sums, overlaps
// the other voice's mode update. Each job carries its own generator state, so
// the result is exactly that of rendering the voices one after another.
// Step has: ModeSums operator()(Voice&, const CallConsts&, double fe, double fb, int hi,
// bool needUs); with needUs false the step may leave the displacement sum out.
template <int V, class Step>
inline void renderVoices(VoiceJob* jobs, const CallConsts& c, int n, Step step) {
    const double fs = c.fs;
    const double lvCon = c.lvCon;
    const double con3 = std::fmin(lvCon, 3.0), con4 = std::fmin(lvCon, 4.0);
    using engine::U_REF;
    const double perSample = refRate / fs;  // forces applied every sample
    // Above refRate each draw is held over the samples of its grid step, which
    // keeps its density per hertz as it is; below, every sample takes a fresh
    // draw (skipping those between), so the draws are scaled.
    const double noiseGain = fs < refRate ? std::sqrt(fs / refRate) : 1.0;
    const double nlpRate = perRate(0.2, fs), nlp2Rate = perRate(0.002, fs);
    const double limScale = std::fmin(1.0, perSample * perSample);
    const double bowForce = 0.05 * perSample, clickForce = 0.004 * perSample;
    const double cB = 0.03 * c.lvBuzz * perSample;
    const double gapB = U_REF * (1.2 - 0.25 * c.lvBuzz);
    const double dt = 1.0 / (8.0 * fs);
    const double arm45 = 0.045 * fs, stop30 = 0.3 * fs;
    const double bowRate = 1.0 / (0.05 * fs);
    const double clickDir = 0.03 * (0.4 + 0.3 * con4);
    const MalletExciter::Call mallet{dt, arm45, stop30, con3, lvCon};
    const BowExciter::Call bow{bowRate, nlp2Rate, bowForce, con3, con4};

    Hot h[V];
    int hi[V];
    double kLim[V], kB[V], kC[V], fmax[V], bowK[V], bowInv[V], bowSpeed[V], gap[V], bowP[V];
    bool needUs[V];
    std::uint32_t seed[V];
    for (int j = 0; j < V; ++j) {
        Voice& v = *jobs[j].v;
        h[j].load(v);
        hi[j] = v.hi;
        for (int k = 0; k < hi[j]; ++k) v.vgi[k] = v.vg[k] * c.gi[k];
        // Incidental constants from this call's fundamental.
        // The stiffness limit keeps its value per second, but never rises above
        // the per-sample bound it was set at for 48 kHz.
        kLim[j] = 0.5 / v.w0 * limScale;
        kB[j] = std::fmin(4.0 * v.w0 * c.lvBuzz, kLim[j]);
        kC[j] = 0.6 * v.w0 * c.lvCouple / (U_REF * U_REF);
        fmax[j] = 0;
        bowK[j] = v.bowScale;
        bowInv[j] = 1.0 / v.bowScale;
        bowSpeed[j] = v.bowScale * BowExciter::fullSpeed;
        gap[j] = gapB * v.bowScale;
        // The bow's pressure from the hardness, moved by the note's own timbre.
        const double hard = v.hardShift == 0 ? c.hard : std::fmin(1.0, std::fmax(0.0, c.hard + v.hardShift));
        bowP[j] = 0.15 + 0.85 * hard;
        seed[j] = jobs[j].seed;
        // Only the mallet, the buzz and the coupling read the displacement
        // during a call (no exciter starts inside one); otherwise it is summed
        // once, from the final state, at the end. Once summed per sample it
        // stays so for the rest of the slice, however the slice is split.
        needUs[j] = jobs[j].needUs || h[j].ex == exMallet || c.lvBuzz > 0 || kC[j] > 0;
    }

    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < V; ++j) {
            Hot& v = h[j];
            const int draws = c.draws[i];
            for (int d = 0; d < draws; ++d) v.wn = noiseSample(seed[j]) * noiseGain;
            const double w = v.wn;
            v.nlp += nlpRate * (w - v.nlp);
            double F = 0, dir = 0;

            switch (v.ex) {
            case exMallet: MalletExciter::step(v, mallet, F, dir); break;
            case exPluck: PluckExciter::step(v, w, con4, c.hard, F); break;
            case exBow: BowExciter::step(v, bow, w, bowSpeed[j], bowP[j], bowInv[j], bowK[j], F); break;
            default: break;
            }

            if (v.pkOn) {
                const double xn = v.pka * v.pkx - v.pkb * v.pky;
                v.pky = v.pkb * v.pkx + v.pka * v.pky;
                v.pkx = xn;
                dir += clickDir * v.pky;
                F += clickForce * v.pkx;
                if (v.pkx * v.pkx + v.pky * v.pky < 1e-10) { v.pkOn = false; v.pkx = v.pky = 0; }
            }
            const double Fe = F;

            if (c.lvBuzz > 0) {
                const double pen = v.us - gap[j];
                if (pen > 0) F -= kB[j] * pen + cB * v.vs;
            }
            if (kC[j] > 0) {
                const double ur = v.us * bowInv[j];
                const double kc = std::fmin(kC[j] * ur * ur, kLim[j]);
                F -= kc * v.us;
            }
            if (c.cSy > 0) F += c.cSy * (c.prevBus[i] * c.invN - v.vs);
            if (c.cSl > 0) {
                const double s = (3.0 * v.nlp) * (3.0 * v.nlp);
                F -= c.cSl * s * v.vs;
                dir += 0.15 * c.sliceAmt * s * v.nlp * std::fabs(v.vs);
            }

            const double aF = std::fabs(F);
            if (aF > fmax[j]) fmax[j] = aF;
            v.Fp = F;
            const double Fb = F - Fe;

            const ModeSums m = step(*jobs[j].v, c, Fe, Fb, hi[j], needUs[j]);
            jobs[j].outL[i] = engine::VG * m.oL + dir;
            jobs[j].outR[i] = engine::VG * m.oR + dir;
            jobs[j].vs[i] = m.vs;
            jobs[j].fe[i] = Fe;
            if (needUs[j]) v.us = m.us;
            v.vs = m.vs;
        }
    }
    for (int j = 0; j < V; ++j) {
        if (!needUs[j] && n > 0) {
            const Voice& vv = *jobs[j].v;
            double us = 0;
            for (int k = 0; k < hi[j]; ++k) us += c.gd[k] * vv.y[k];
            h[j].us = us;
        }
        h[j].store(*jobs[j].v);
        jobs[j].fmax = fmax[j];
        jobs[j].seed = seed[j];
        jobs[j].needUs = needUs[j];
    }
}

// Dispatch on the number of jobs; each kernel file instantiates this with its step.
template <class Step>
inline void renderJobs(VoiceJob* jobs, int count, const CallConsts& c, int n, Step step) {
    if (count >= 2) renderVoices<2>(jobs, c, n, step);
    else renderVoices<1>(jobs, c, n, step);
}

} // namespace quor::render
