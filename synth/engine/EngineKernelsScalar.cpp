// Baseline kernels: plain loops that any target compiles (x86-64 without
// extensions, arm64, ...). Also the fallback when nothing better is present.

#include <cmath>
#include <numbers>

#include "EngineConstants.h"
#include "EngineKernels.h"
#include "ModeTable.h"
#include "EngineRender.h"

namespace quor {
namespace {

// One sample of every slot's damped rotation: the forces are added to x, the pair (x, y) is turned
// by a and b, and the new state is weighted into the four sums. A muted slot has a = b = 0, so its
// new x and y are 0 and it adds nothing.
ModeSums modeStepScalar(double* x, double* y, const double* a, const double* b,
                        const double* vgi, const double* gi, const double* gl,
                        const double* gr, const double* gd, double fe, double fb, int hi) {
    double oL = 0, oR = 0, us = 0, vs = 0;
    for (int k = 0; k < hi; ++k) {
        // The per-hit gains vgi carry the exciter force and the table gains gi the incidental
        // force, so only the exciter feels the hit's variation.
        const double t = x[k] + fe * vgi[k] + fb * gi[k];
        const double xn = a[k] * t - b[k] * y[k];
        const double yn = b[k] * t + a[k] * y[k];
        x[k] = xn;
        y[k] = yn;
        oL += gl[k] * xn;
        oR += gr[k] * xn;
        us += gd[k] * yn;
        vs += gi[k] * xn;
    }
    return {oL, oR, us, vs};
}

void renderScalar(VoiceJob* jobs, int count, const CallConsts& c, int n) {
    // This step always sums the displacement; renderVoices throws the sum away when needUs is
    // false and sums it once at the end.
    render::renderJobs(jobs, count, c, n, [](Voice& vv, const CallConsts& cc, double fe, double fb, int hi, bool) {
        return modeStepScalar(vv.x, vv.y, vv.a, vv.b, vv.vgi, cc.gi, cc.gl, cc.gr, cc.gd, fe, fb, hi);
    });
}

void updateCoeffsScalar(double* a, double* b, double* x, double* y, const double* ratio, int n,
                        const CoeffArgs& g) {
    const double twoPiOverFs = 2.0 * std::numbers::pi / g.fs;
    for (int k = 0; k < n; ++k) {
        const double fk = g.f * ratio[k];
        // Written as negations so a NaN fk fails both tests and mutes the slot.
        const bool mute = !(fk < g.lim) || !(fk >= engine::lowestHz);
        // With a decay output, a muted slot still gets its r, so a later retune that brings it
        // back into range can use it.
        if (mute && !g.decay) {
            a[k] = b[k] = x[k] = y[k] = 0;
            continue;
        }
        const double xx = g.fPow * g.ratioPow[k];
        // T rises with xx and levels off: at xx = ringKnee the fraction is 1/2, so T is half of
        // mDecay*ringGain before the clamp.
        double T = g.mDecay * engine::ringGain * xx / (engine::ringKnee + xx);
        T = std::fmin(std::fmax(T, engine::ringMin), engine::ringMax);
        // With T = 2 s and sigd = 0 this gives r = exp(-ln1000 / (2 fs)).
        const double r = std::exp(-(engine::ln1000 / T + g.sigd) / g.fs);
        if (g.decay) g.decay[k] = r;
        if (mute) {
            a[k] = b[k] = x[k] = y[k] = 0;
            continue;
        }
        const double w = twoPiOverFs * fk;
        a[k] = r * std::cos(w);
        b[k] = r * std::sin(w);
    }
}

void retuneCoeffsScalar(double* a, double* b, double* x, double* y, const double* decay,
                        const double* ratio, int n, double f, double lim, double fs) {
    const double twoPiOverFs = 2.0 * std::numbers::pi / fs;
    for (int k = 0; k < n; ++k) {
        const double fk = f * ratio[k];
        // The range is tested again at the new pitch; a slot muted before comes back with its kept
        // decay and zero state.
        if (!(fk < lim) || !(fk >= engine::lowestHz)) {
            a[k] = b[k] = x[k] = y[k] = 0;
            continue;
        }
        const double w = twoPiOverFs * fk;
        a[k] = decay[k] * std::cos(w);
        b[k] = decay[k] * std::sin(w);
    }
}

void powArrayScalar(double* out, const double* in, double e, int n) {
    for (int k = 0; k < n; ++k) out[k] = std::pow(in[k], e);
}

void variationScalar(double* vg, double amp, double f1, double p1, double f2, double p2) {
    // Slot 0 gets 1 + amp (0.6 cos p1 + 0.4 cos p2).
    for (int k = 0; k < M; ++k)
        vg[k] = 1.0 + amp * (0.6 * std::cos(k * f1 + p1) + 0.4 * std::cos(k * f2 + p2));
}

// The order follows KernelSet's fields.
const KernelSet scalarSet = {"scalar", renderScalar, modeStepScalar, updateCoeffsScalar,
                             retuneCoeffsScalar, powArrayScalar, variationScalar};

} // namespace

const KernelSet* scalarKernels() { return &scalarSet; }

// The widest set is tried first. A set that is compiled in but not runnable on this processor
// falls through, and the scalar set is always the last choice.
const KernelSet* bestKernels() {
    if (const KernelSet* k = avx512Kernels(); k && kernelsSupported(k)) return k;
    if (const KernelSet* k = avx2Kernels(); k && kernelsSupported(k)) return k;
    return scalarKernels();
}

bool kernelsSupported(const KernelSet* k) {
    if (!k) return false;
    // On other targets or compilers, every set but the scalar one is rejected.
    if (k == scalarKernels()) return true;
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();  // an engine built during static initialisation may come first
    // A set that was not compiled in has an accessor that returns nullptr, and a null k has
    // already returned false.
    if (k == avx512Kernels())
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("fma");
    if (k == avx2Kernels())
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#endif
    return false;
}

} // namespace quor
