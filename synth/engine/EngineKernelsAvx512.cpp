// AVX-512 kernels: eight modes per vector, two vectors per iteration with
// separate accumulators, and a masked tail so any active range runs in vector
// form. Compiled with AVX-512 flags on x86-64 only; elsewhere this file is a stub.

#include "EngineKernels.h"

#if defined(__AVX512F__) && defined(__AVX512DQ__) && defined(__FMA__)

// GCC 12 reports the deliberately undefined upper operand inside its own
// extract intrinsics as maybe-uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "EngineRender.h"
#include "EngineSimd.h"

namespace quor {
namespace {

struct Acc {
    __m512d l = _mm512_setzero_pd(), r = _mm512_setzero_pd();
    __m512d u = _mm512_setzero_pd(), v = _mm512_setzero_pd();
};

// Loads: full vectors, or only the lanes of the mask (others read as 0).
template <bool Masked>
inline __m512d ld(const double* p, __mmask8 m) {
    if constexpr (Masked) return _mm512_maskz_load_pd(m, p);
    else return _mm512_load_pd(p);
}

template <bool Masked>
inline void st(double* p, __mmask8 m, __m512d v) {
    if constexpr (Masked) _mm512_mask_store_pd(p, m, v);
    else _mm512_store_pd(p, v);
}

// GCC otherwise reloads a, b, y and x as memory operands of a second
// instruction, and the loop is bound by loads.
[[gnu::always_inline]] inline void pin(__m512d& v) { __asm__("" : "+v"(v)); }

// HasFe / HasFb drop the force terms that are exactly 0 this sample (adding a
// zero product leaves the state bit for bit unchanged).
template <bool HasFe, bool HasFb, bool Us, bool Masked = false>
[[gnu::always_inline]] inline void lane(double* x, double* y, const double* a, const double* b, const double* vgi,
                 const double* gi, const double* gl, const double* gr, const double* gd,
                 __m512d fe, __m512d fb, Acc& s, __mmask8 m = 0xff) {
    const __m512d g = ld<Masked>(gi, m);
    __m512d t = ld<Masked>(x, m);
    if constexpr (HasFe) t = _mm512_fmadd_pd(fe, ld<Masked>(vgi, m), t);
    if constexpr (HasFb) t = _mm512_fmadd_pd(fb, g, t);
    __m512d av = ld<Masked>(a, m), yv = ld<Masked>(y, m);
    __m512d bv = ld<Masked>(b, m);
    pin(av);
    pin(bv);
    pin(yv);
    pin(t);
    const __m512d xn = _mm512_fmsub_pd(av, t, _mm512_mul_pd(bv, yv));
    const __m512d yn = _mm512_fmadd_pd(bv, t, _mm512_mul_pd(av, yv));
    st<Masked>(x, m, xn);
    st<Masked>(y, m, yn);
    s.l = _mm512_fmadd_pd(ld<Masked>(gl, m), xn, s.l);
    s.r = _mm512_fmadd_pd(ld<Masked>(gr, m), xn, s.r);
    if constexpr (Us) s.u = _mm512_fmadd_pd(ld<Masked>(gd, m), yn, s.u);
    s.v = _mm512_fmadd_pd(g, xn, s.v);
}

inline __m256d half(__m512d v) {
    return _mm256_add_pd(_mm512_extractf64x4_pd(v, 0), _mm512_extractf64x4_pd(v, 1));
}

template <bool HasFe, bool HasFb, bool Us>
[[gnu::always_inline]] inline ModeSums stepT(double* __restrict x, double* __restrict y,
                      const double* __restrict a, const double* __restrict b,
                      const double* __restrict vgi, const double* __restrict gi,
                      const double* __restrict gl, const double* __restrict gr,
                      const double* __restrict gd, double fe, double fb, int hi) {
    const __m512d vfe = _mm512_set1_pd(fe), vfb = _mm512_set1_pd(fb);
    Acc s0, s1;
    int k = 0;
    for (; k + 16 <= hi; k += 16) {
        lane<HasFe, HasFb, Us>(x + k, y + k, a + k, b + k, vgi + k, gi + k, gl + k, gr + k, gd + k, vfe, vfb, s0);
        lane<HasFe, HasFb, Us>(x + k + 8, y + k + 8, a + k + 8, b + k + 8, vgi + k + 8, gi + k + 8,
                           gl + k + 8, gr + k + 8, gd + k + 8, vfe, vfb, s1);
    }
    if (k + 8 <= hi) {
        lane<HasFe, HasFb, Us>(x + k, y + k, a + k, b + k, vgi + k, gi + k, gl + k, gr + k, gd + k, vfe, vfb, s0);
        k += 8;
    }
    if (k < hi) {
        const __mmask8 m = static_cast<__mmask8>((1u << (hi - k)) - 1u);
        lane<HasFe, HasFb, Us, true>(x + k, y + k, a + k, b + k, vgi + k, gi + k, gl + k, gr + k, gd + k,
                                 vfe, vfb, s1, m);
    }
    const __m256d l = half(_mm512_add_pd(s0.l, s1.l)), r = half(_mm512_add_pd(s0.r, s1.r));
    const __m256d u = half(_mm512_add_pd(s0.u, s1.u)), v = half(_mm512_add_pd(s0.v, s1.v));
    const __m256d lr = _mm256_hadd_pd(l, r);
    const __m256d uv = _mm256_hadd_pd(u, v);
    const __m256d sum = _mm256_add_pd(_mm256_permute2f128_pd(lr, uv, 0x20),
                                      _mm256_permute2f128_pd(lr, uv, 0x31));
    alignas(32) double o[4];
    _mm256_store_pd(o, sum);
    return {o[0], o[1], o[2], o[3]};
}

#include "EngineKernelGlue.h"

constexpr KernelSet avx512Set = VectorSet<xsimd::avx512f>::make("avx512");

} // namespace

const KernelSet* avx512Kernels() { return &avx512Set; }

} // namespace quor

#else

namespace quor {
const KernelSet* avx512Kernels() { return nullptr; }
}

#endif
