// AVX2+FMA kernels: four modes per vector, two vectors per iteration with
// separate accumulators so the four sums do not serialise on FMA latency.
// Compiled with -mavx2 -mfma on x86-64 only; elsewhere this file is a stub.

#include "EngineKernels.h"

#if defined(__AVX2__) && defined(__FMA__)

#include <immintrin.h>

#include "EngineRender.h"
#include "EngineSimd.h"

namespace quor {
namespace {

struct Acc {
    __m256d l = _mm256_setzero_pd(), r = _mm256_setzero_pd();
    __m256d u = _mm256_setzero_pd(), v = _mm256_setzero_pd();
};

// With sixteen vector registers GCC runs short here and reloads a, b, y and x as
// memory operands of a second instruction; the loop is bound by loads, so one
// register copy each is worth about 12% of its time.
[[gnu::always_inline]] inline void pin(__m256d& v) { __asm__("" : "+x"(v)); }

// One vector of modes. HasFe / HasFb drop the force terms that are exactly 0
// this sample (adding a zero product leaves the state bit for bit unchanged).
template <bool HasFe, bool HasFb, bool Us>
[[gnu::always_inline]] inline void lane(double* x, double* y, const double* a, const double* b, const double* vgi,
                 const double* gi, const double* gl, const double* gr, const double* gd,
                 __m256d fe, __m256d fb, Acc& s) {
    const __m256d g = _mm256_load_pd(gi);
    __m256d t = _mm256_load_pd(x);
    if constexpr (HasFe) t = _mm256_fmadd_pd(fe, _mm256_load_pd(vgi), t);
    if constexpr (HasFb) t = _mm256_fmadd_pd(fb, g, t);
    __m256d av = _mm256_load_pd(a), yv = _mm256_load_pd(y);
    __m256d bv = _mm256_load_pd(b);
    pin(av);
    pin(bv);
    pin(yv);
    pin(t);
    const __m256d xn = _mm256_fmsub_pd(av, t, _mm256_mul_pd(bv, yv));
    const __m256d yn = _mm256_fmadd_pd(bv, t, _mm256_mul_pd(av, yv));
    _mm256_store_pd(x, xn);
    _mm256_store_pd(y, yn);
    s.l = _mm256_fmadd_pd(_mm256_load_pd(gl), xn, s.l);
    s.r = _mm256_fmadd_pd(_mm256_load_pd(gr), xn, s.r);
    if constexpr (Us) s.u = _mm256_fmadd_pd(_mm256_load_pd(gd), yn, s.u);
    s.v = _mm256_fmadd_pd(g, xn, s.v);
}

template <bool HasFe, bool HasFb, bool Us>
[[gnu::always_inline]] inline ModeSums stepT(double* __restrict x, double* __restrict y,
                      const double* __restrict a, const double* __restrict b,
                      const double* __restrict vgi, const double* __restrict gi,
                      const double* __restrict gl, const double* __restrict gr,
                      const double* __restrict gd, double fe, double fb, int hi) {
    const __m256d vfe = _mm256_set1_pd(fe), vfb = _mm256_set1_pd(fb);
    Acc s0, s1;
    int k = 0;
    for (; k + 8 <= hi; k += 8) {
        lane<HasFe, HasFb, Us>(x + k, y + k, a + k, b + k, vgi + k, gi + k, gl + k, gr + k, gd + k, vfe, vfb, s0);
        lane<HasFe, HasFb, Us>(x + k + 4, y + k + 4, a + k + 4, b + k + 4, vgi + k + 4, gi + k + 4,
                           gl + k + 4, gr + k + 4, gd + k + 4, vfe, vfb, s1);
    }
    if (k + 4 <= hi) {
        lane<HasFe, HasFb, Us>(x + k, y + k, a + k, b + k, vgi + k, gi + k, gl + k, gr + k, gd + k, vfe, vfb, s0);
        k += 4;
    }
    if (k < hi) {
        // Tail of 1..3 modes: masked lanes load as 0 and are not stored.
        const __m256i m = _mm256_cmpgt_epi64(_mm256_set1_epi64x(hi - k), _mm256_setr_epi64x(0, 1, 2, 3));
        const __m256d g = _mm256_maskload_pd(gi + k, m);
        __m256d t = _mm256_maskload_pd(x + k, m);
        if constexpr (HasFe) t = _mm256_fmadd_pd(vfe, _mm256_maskload_pd(vgi + k, m), t);
        if constexpr (HasFb) t = _mm256_fmadd_pd(vfb, g, t);
        const __m256d av = _mm256_maskload_pd(a + k, m), bv = _mm256_maskload_pd(b + k, m);
        const __m256d yv = _mm256_maskload_pd(y + k, m);
        const __m256d xn = _mm256_fmsub_pd(av, t, _mm256_mul_pd(bv, yv));
        const __m256d yn = _mm256_fmadd_pd(bv, t, _mm256_mul_pd(av, yv));
        _mm256_maskstore_pd(x + k, m, xn);
        _mm256_maskstore_pd(y + k, m, yn);
        s1.l = _mm256_fmadd_pd(_mm256_maskload_pd(gl + k, m), xn, s1.l);
        s1.r = _mm256_fmadd_pd(_mm256_maskload_pd(gr + k, m), xn, s1.r);
        if constexpr (Us) s1.u = _mm256_fmadd_pd(_mm256_maskload_pd(gd + k, m), yn, s1.u);
        s1.v = _mm256_fmadd_pd(g, xn, s1.v);
    }
    const __m256d l = _mm256_add_pd(s0.l, s1.l), r = _mm256_add_pd(s0.r, s1.r);
    const __m256d u = _mm256_add_pd(s0.u, s1.u), v = _mm256_add_pd(s0.v, s1.v);
    const __m256d lr = _mm256_hadd_pd(l, r);  // l01 r01 l23 r23
    const __m256d uv = _mm256_hadd_pd(u, v);  // u01 v01 u23 v23
    const __m256d sum = _mm256_add_pd(_mm256_permute2f128_pd(lr, uv, 0x20),
                                      _mm256_permute2f128_pd(lr, uv, 0x31));
    alignas(32) double o[4];
    _mm256_store_pd(o, sum);
    return {o[0], o[1], o[2], o[3]};
}

#include "EngineKernelGlue.h"

constexpr KernelSet avx2Set = VectorSet<xsimd::fma3<xsimd::avx2>>::make("avx2");

} // namespace

const KernelSet* avx2Kernels() { return &avx2Set; }

} // namespace quor

#else

namespace quor {
const KernelSet* avx2Kernels() { return nullptr; }
}

#endif
