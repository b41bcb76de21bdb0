#pragma once
// Vector coefficient update shared by the AVX2 and AVX-512 kernel files: the
// ring-time law, the decay factor and the rotation of every slot, a whole
// vector of slots at a time (xsimd's exp, log and sincos, within an ulp or
// two of the C library's). Included only by files compiled for that set.

#include <numbers>

#include <xsimd/xsimd.hpp>

#include "EngineConstants.h"
#include "EngineKernels.h"
#include "ModeTable.h"

namespace quor::simd {

// One vector of slots from k on: a, b from the decay r and the rotation w;
// where ok is false the slot is muted (coefficients and state 0).
template <class B, class Mask>
[[gnu::always_inline]] inline void storeSlots(const Mask& ok, const B& r, const B& w, double* a, double* b,
                                              double* x, double* y, int k) {
    const B zero(0.0);
    // A retune runs over every voice's slots each slice of a bend stream: a
    // vector wholly muted needs no sincos, one wholly sounding keeps its state.
    if (xsimd::none(ok)) {
        zero.store_aligned(a + k);
        zero.store_aligned(b + k);
        zero.store_aligned(x + k);
        zero.store_aligned(y + k);
        return;
    }
    const auto sc = xsimd::sincos(w);
    xsimd::select(ok, r * sc.second, zero).store_aligned(a + k);
    xsimd::select(ok, r * sc.first, zero).store_aligned(b + k);
    if (xsimd::all(ok)) return;
    xsimd::select(ok, B::load_aligned(x + k), zero).store_aligned(x + k);
    xsimd::select(ok, B::load_aligned(y + k), zero).store_aligned(y + k);
}

// Slots are handled in whole vectors up to n rounded up: the arrays hold 256
// slots, and slots at or above n are never read by the mode update (their
// state is already 0).
template <class Arch>
inline void updateCoeffs(double* a, double* b, double* x, double* y, const double* ratio,
                         int n, const CoeffArgs& g) {
    using B = xsimd::batch<double, Arch>;
    constexpr int W = static_cast<int>(B::size);
    const B f(g.f), lim(g.lim), lowest(engine::lowestHz), fPow(g.fPow);
    const B dec3(g.mDecay * engine::ringGain), knee(engine::ringKnee), tMin(engine::ringMin), tMax(engine::ringMax);
    const B ln1000(engine::ln1000), sigd(g.sigd), negInvFs(-1.0 / g.fs);
    const B wScale(2.0 * std::numbers::pi / g.fs);
    for (int k = 0; k < n; k += W) {
        const B fk = f * B::load_aligned(ratio + k);
        const auto ok = (fk < lim) & (fk >= lowest);
        const B xx = fPow * B::load_aligned(g.ratioPow + k);
        const B T = xsimd::min(xsimd::max(dec3 * xx / (knee + xx), tMin), tMax);
        const B r = xsimd::exp((ln1000 / T + sigd) * negInvFs);
        if (g.decay) r.store_aligned(g.decay + k);
        storeSlots(ok, r, wScale * fk, a, b, x, y, k);
    }
}

template <class Arch>
inline void retuneCoeffs(double* a, double* b, double* x, double* y, const double* decay,
                         const double* ratio, int n, double f, double lim, double fs) {
    using B = xsimd::batch<double, Arch>;
    constexpr int W = static_cast<int>(B::size);
    const B fB(f), limB(lim), lowest(engine::lowestHz), wScale(2.0 * std::numbers::pi / fs);
    for (int k = 0; k < n; k += W) {
        const B fk = fB * B::load_aligned(ratio + k);
        const auto ok = (fk < limB) & (fk >= lowest);
        const B r = B::load_aligned(decay + k);
        storeSlots(ok, r, wScale * fk, a, b, x, y, k);
    }
}

template <class Arch>
inline void powArray(double* out, const double* in, double e, int n) {
    using B = xsimd::batch<double, Arch>;
    for (int k = 0; k < n; k += static_cast<int>(B::size))
        xsimd::pow(B::load_aligned(in + k), B(e)).store_aligned(out + k);
}

template <class Arch>
inline void variation(double* vg, double amp, double f1, double p1, double f2, double p2) {
    using B = xsimd::batch<double, Arch>;
    constexpr int W = static_cast<int>(B::size);
    alignas(64) double idx[W];
    for (int j = 0; j < W; ++j) idx[j] = j;
    const B step = B::load_aligned(idx);
    for (int k = 0; k < M; k += W) {
        const B kk = B(static_cast<double>(k)) + step;
        const B c1 = xsimd::cos(kk * B(f1) + B(p1)), c2 = xsimd::cos(kk * B(f2) + B(p2));
        (B(1.0) + B(amp) * (B(0.6) * c1 + B(0.4) * c2)).store_aligned(vg + k);
    }
}

} // namespace quor::simd
