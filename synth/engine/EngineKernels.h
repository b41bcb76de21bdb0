#pragma once
// The engine's hot loops, compiled once per instruction set (baseline x86-64 or
// any other target, AVX2+FMA, AVX-512) and chosen at run time. A kernel set
// renders one voice for one call (exciter, incidentals and the mode update,
// serial over samples and vectorised over modes) and recomputes a voice's
// mode coefficients. The single-sample mode step is exposed so the tests can
// hold every set against a plain reference.

#include <cstdint>

namespace quor {

struct Voice;

// Everything a voice render reads that is fixed for the call.
struct CallConsts {
    double fs;
    double hard;         // live hardness
    double lvCon;        // contact level, capped
    double lvBuzz;
    double lvCouple;
    double cSy, invN;    // sympathy
    double cSl, sliceAmt; // rift
    const double* gi;    // table strike gains
    const double* gl;
    const double* gr;
    const double* gd;
    const double* prevBus; // previous call's strike-point velocity sum
    // Random draws follow a grid of 48 kHz in time: draws[i] grid points fall
    // in sample i (always 1 at 48 kHz; 0 or 1 above, where the last draw is
    // held; 1 or 2 below, where the last is taken).
    const std::uint8_t* draws;
};

// One voice to render in a call. Its contributions are written (not added)
// per sample; the engine adds them to the shared sums only if the voice did
// not run away, so a runaway cannot reach the other voices.
struct VoiceJob {
    Voice* v;
    std::uint32_t seed;  // the generator as this voice's first sample finds it; out: after its last
    double* outL;
    double* outR;
    double* vs;          // strike-point velocity
    double* fe;          // exciter force
    double fmax;         // out: largest |force| of the call
    bool needUs;         // in: sum the displacement every sample; out: whether it was
};

struct CoeffArgs {
    double f;      // sounding fundamental, Hz
    double fPow;   // (f / 500)^-mHf
    const double* ratioPow;  // ratio[k]^-mHf, shared by all voices
    double lim;    // 0.45 fs
    double mDecay;
    double mHf;
    double sigd;   // damper decay rate, 1/s
    double fs;
    double* decay = nullptr;  // out, if given: each slot's decay factor r, muted slots included
};

// Sums of one mode step: left, right, strike-point displacement and velocity.
struct ModeSums { double oL, oR, us, vs; };

struct KernelSet {
    const char* name;
    // Renders n samples of count (1 or 2) voices.
    void (*renderVoices)(VoiceJob* jobs, int count, const CallConsts& c, int n);
    // One sample of the mode update over slots [0, hi) with exciter force fe
    // (scaled per slot by vgi = vg*gi) and incidental force fb (scaled by gi).
    ModeSums (*modeStep)(double* x, double* y, const double* a, const double* b,
                         const double* vgi, const double* gi, const double* gl,
                         const double* gr, const double* gd, double fe, double fb, int hi);
    // Coefficients of slots [0, n): a, b from ratio; muted slots get a = b = x = y = 0.
    // The ring-time law's (fk / 500)^-mHf is taken as fPow * ratioPow[k].
    void (*updateCoeffs)(double* a, double* b, double* x, double* y,
                         const double* ratio, int n, const CoeffArgs& args);
    // A pitch change alone: the coefficients of slots [0, n) at fundamental f
    // with each slot's decay factor kept as updateCoeffs gave it (decay);
    // slots at or above lim or below the lowest pitch are muted as there.
    void (*retuneCoeffs)(double* a, double* b, double* x, double* y, const double* decay,
                         const double* ratio, int n, double f, double lim, double fs);
    // out[k] = in[k]^e for k < n (n a multiple of 8).
    void (*powArray)(double* out, const double* in, double e, int n);
    // Per-hit strike gains: vg[k] = 1 + amp (0.6 cos(k f1 + p1) + 0.4 cos(k f2 + p2)), k < 256.
    void (*variation)(double* vg, double amp, double f1, double p1, double f2, double p2);
};

// Each returns nullptr when its instruction set was not compiled in.
const KernelSet* scalarKernels();
const KernelSet* avx2Kernels();
const KernelSet* avx512Kernels();

// The best set this processor supports.
const KernelSet* bestKernels();
// Whether the processor running us can execute the given set.
bool kernelsSupported(const KernelSet* k);

} // namespace quor
