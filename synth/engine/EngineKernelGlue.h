// The part of a vector kernel set that does not depend on the instruction set:
// choosing the stepT variant for this sample's forces, the render loop and the
// xsimd-based coefficient work. A kernel file defines
//   template <bool HasFe, bool HasFb, bool Us> ModeSums stepT(...)
// and then includes this header inside its anonymous namespace, so every
// function here is compiled once per instruction set with internal linkage.
// (No include guard on purpose: each kernel file includes it once.)

template <bool Us>
[[gnu::always_inline]] inline ModeSums stepUs(double* x, double* y, const double* a,
              const double* b, const double* vgi, const double* gi, const double* gl,
              const double* gr, const double* gd, double fe, double fb, int hi) {
    if (fe != 0) {
        if (fb != 0) return stepT<true, true, Us>(x, y, a, b, vgi, gi, gl, gr, gd, fe, fb, hi);
        return stepT<true, false, Us>(x, y, a, b, vgi, gi, gl, gr, gd, fe, fb, hi);
    }
    if (fb != 0) return stepT<false, true, Us>(x, y, a, b, vgi, gi, gl, gr, gd, fe, fb, hi);
    return stepT<false, false, Us>(x, y, a, b, vgi, gi, gl, gr, gd, fe, fb, hi);
}

// needUs false leaves the strike-point displacement out (an FMA per mode
// fewer) for calls in which nothing reads it.
[[gnu::always_inline]] inline ModeSums stepInline(double* x, double* y, const double* a,
              const double* b, const double* vgi, const double* gi, const double* gl,
              const double* gr, const double* gd, double fe, double fb, int hi, bool needUs) {
    if (needUs) return stepUs<true>(x, y, a, b, vgi, gi, gl, gr, gd, fe, fb, hi);
    return stepUs<false>(x, y, a, b, vgi, gi, gl, gr, gd, fe, fb, hi);
}

void renderVector(VoiceJob* jobs, int count, const CallConsts& c, int n) {
    render::renderJobs(jobs, count, c, n,
        [](Voice& vv, const CallConsts& cc, double fe, double fb, int hi, bool needUs) {
            return stepInline(vv.x, vv.y, vv.a, vv.b, vv.vgi, cc.gi, cc.gl, cc.gr, cc.gd, fe, fb, hi,
                              needUs);
        });
}

ModeSums step(double* x, double* y, const double* a, const double* b, const double* vgi,
              const double* gi, const double* gl, const double* gr, const double* gd, double fe,
              double fb, int hi) {
    return stepInline(x, y, a, b, vgi, gi, gl, gr, gd, fe, fb, hi, true);
}

template <class Arch>
struct VectorSet {
    static void coeffs(double* a, double* b, double* x, double* y, const double* ratio, int n,
                       const CoeffArgs& g) {
        simd::updateCoeffs<Arch>(a, b, x, y, ratio, n, g);
    }
    static void retune(double* a, double* b, double* x, double* y, const double* decay,
                       const double* ratio, int n, double f, double lim, double fs) {
        simd::retuneCoeffs<Arch>(a, b, x, y, decay, ratio, n, f, lim, fs);
    }
    static void powArray(double* out, const double* in, double e, int n) {
        simd::powArray<Arch>(out, in, e, n);
    }
    static void variation(double* vg, double amp, double f1, double p1, double f2, double p2) {
        simd::variation<Arch>(vg, amp, f1, p1, f2, p2);
    }
    static constexpr KernelSet make(const char* name) {
        return {name, renderVector, step, coeffs, retune, powArray, variation};
    }
};
