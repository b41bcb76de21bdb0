/*
 * Implements the dmath functions and the sphere-spectrum helpers from basic IEEE operations and
 * bit edits of doubles. exp and log split off a multiple of ln 2 and evaluate a fixed polynomial
 * on the remainder; sin and cos reduce by pi/2 and pick one of two small-angle kernels by
 * quadrant, and pow is exp of y log x. lgammaJS, built on these, feeds sphereMult, while
 * sphereEigen, sphereRatio and gegenbauerNorm are closed forms or a three-term recurrence.
 */
#include "CoreMath.h"

#include <bit>
#include <cmath>
#include <limits>

// Placed before any arithmetic so that, under clang, every expression below rounds each multiply
// and add separately.
QUOR_NO_FP_CONTRACT

namespace quor {

namespace dmath {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// ln 2 split into a high part and a small correction; exp and log multiply each by the integer
// exponent separately, so the sum carries more than one double's precision.
constexpr double ln2Hi = 6.93147180369123816490e-01;
constexpr double ln2Lo = 1.90821492927058770002e-10;

// The top 32 bits: sign, exponent and the first 20 mantissa bits; withHighWord replaces them and
// keeps the low 32 bits.
inline uint32_t highWord(double x) { return uint32_t(std::bit_cast<uint64_t>(x) >> 32); }
inline double withHighWord(double x, uint32_t hi) {
    const uint64_t b = std::bit_cast<uint64_t>(x);
    return std::bit_cast<double>((uint64_t(hi) << 32) | (b & 0xffffffffu));
}
// 2^k exactly, k in -1022..1023.
inline double pow2(int k) { return std::bit_cast<double>(uint64_t(k + 1023) << 52); }

// Scale y (about 0.7..1.5) by 2^k; two steps where 2^k alone is not a normal double.
inline double scale(double y, int k) {
    // Results past 2^1023, e.g. fk = 1024 near the overflow limit, scale in two steps so no factor
    // overflows on its own.
    if (k > 1023) return y * pow2(1023) * pow2(k - 1023);
    // For subnormal results the first multiply stays normal and the second rounds once, e.g. k =
    // -1074 becomes 2^-74 times 2^-1000.
    if (k < -1021) return y * pow2(k + 1000) * pow2(-1000);
    return y * pow2(k);
}

// Argument reduction by pi/2 (Cody-Waite: 33 + 33 + 33 + 53 bits of pi/2). The
// second and third stages run only when the first leaves heavy cancellation,
// judged from the exponents, as in the classic fdlibm scheme. Exact for
// |x| < 2^19 pi/2, far beyond anything the builders pass.
inline int reduce(double x, double& y0, double& y1) {
    constexpr double invpio2 = 6.36619772367581382433e-01;
    constexpr double pio2_1 = 1.57079632673412561417e+00;
    constexpr double pio2_1t = 6.07710050650619224932e-11;
    constexpr double pio2_2 = 6.07710050630396597660e-11;
    constexpr double pio2_2t = 2.02226624879595063154e-21;
    constexpr double pio2_3 = 2.02226624871116645580e-21;
    constexpr double pio2_3t = 8.47842766036889956997e-32;
    const double ax = std::fabs(x);
    // Biased exponent of |x|, compared below with the exponent of y0 to judge how many leading
    // bits the subtraction cancelled.
    const int j = int((highWord(ax) >> 20) & 0x7ff);
    // Nearest multiple of pi/2, so the remainder lies in about [-pi/4, pi/4].
    const double fn = std::floor(ax * invpio2 + 0.5);
    double r = ax - fn * pio2_1;
    double w = fn * pio2_1t;
    y0 = r - w;
    // If y0's exponent fell more than 16 below x's, too few bits survived, so the next piece of
    // pi/2 is subtracted; a drop past 49 brings in the third.
    if (j - int((highWord(y0) >> 20) & 0x7ff) > 16) {
        double t = r;
        w = fn * pio2_2;
        r = t - w;
        w = fn * pio2_2t - ((t - r) - w);
        y0 = r - w;
        if (j - int((highWord(y0) >> 20) & 0x7ff) > 49) {
            t = r;
            w = fn * pio2_3;
            r = t - w;
            w = fn * pio2_3t - ((t - r) - w);
            y0 = r - w;
        }
    }
    // The tail: what rounding lost when forming y0, passed on to the kernels.
    y1 = (r - y0) - w;
    // Quadrant fn mod 4, e.g. fn = 5 gives 1.
    int n = int(fn - 4.0 * std::floor(fn * 0.25));
    // Reduction ran on |x|; for negative x the remainder flips sign and the quadrant mirrors, 1
    // becoming 3 and 0 staying 0.
    if (x < 0.0) { y0 = -y0; y1 = -y1; n = (4 - n) & 3; }
    return n;
}

constexpr double S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03,
                 S3 = -1.98412698298579493134e-04, S4 = 2.75573137070700676789e-06,
                 S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;

// sin on [-pi/4, pi/4] of x + y (y the tail of a reduced argument).
inline double kernelSin(double x, double y) {
    // Below 2^-27, x^3/6 is under half an ulp of x, so x itself is the rounded result; this also
    // returns ±0 unchanged.
    if (std::fabs(x) < 7.450580596923828e-9) return x; // 2^-27
    const double z = x * x;
    const double v = z * x;
    const double r = S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)));
    // Odd polynomial in x plus y(1 - x^2/2), the first-order effect of the tail.
    return x - ((z * (0.5 * y - v * r) - y) - v * S1);
}

// The same for an unreduced small x (no tail).
inline double kernelSin0(double x) {
    if (std::fabs(x) < 7.450580596923828e-9) return x;
    const double z = x * x;
    const double v = z * x;
    const double r = S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)));
    return x + v * (S1 + z * r);
}

inline double kernelCos(double x, double y) {
    constexpr double C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03,
                     C3 = 2.48015872894767294178e-05, C4 = -2.75573143513906633035e-07,
                     C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;
    const uint32_t ix = highWord(x) & 0x7fffffffu;
    // Below 2^-27, x^2/2 vanishes against 1.
    if (ix < 0x3e400000u) return 1.0; // |x| < 2^-27
    const double z = x * x;
    const double r = z * (C1 + z * (C2 + z * (C3 + z * (C4 + z * (C5 + z * C6)))));
    if (ix < 0x3FD33333u) return 1.0 - (0.5 * z - (z * r - x * y)); // |x| < 0.3
    // qx: x/4 with the low word cleared, or 0.28125 above 0.78125
    const double qx = ix > 0x3fe90000u ? 0.28125 : withHighWord(0.0, ix - 0x00200000u);
    const double hz = 0.5 * z - qx;
    const double a = 1.0 - qx;
    return a - (hz - (z * r - x * y));
}

} // namespace

double exp(double x) {
    if (x != x) return x;
    // Above this the result exceeds the largest double; below the next bound it underflows to 0.
    if (x > 709.782712893384) return kInf;
    if (x < -745.1332191019412) return 0.0;
    constexpr double invln2 = 1.44269504088896338700e+00;
    constexpr double P1 = 1.66666666666666019037e-01, P2 = -2.77777777770155933842e-03,
                     P3 = 6.61375632143793436117e-05, P4 = -1.65339022054652515390e-06,
                     P5 = 4.13813679705723846039e-08;
    // Nearest integer to x / ln 2; e.g. x = 1 gives fk = 1 and r about 0.307.
    const double fk = std::floor(x * invln2 + 0.5);
    const double hi = x - fk * ln2Hi;
    const double lo = fk * ln2Lo;
    const double r = hi - lo;
    const double t = r * r;
    const double c = r - t * (P1 + t * (P2 + t * (P3 + t * (P4 + t * P5))));
    // Rational form of e^r, with hi and lo kept apart until the end.
    const double y = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
    return scale(y, int(fk));
}

double log(double x) {
    constexpr double Lg1 = 6.666666666666735130e-01, Lg2 = 3.999999999940941908e-01,
                     Lg3 = 2.857142874366239149e-01, Lg4 = 2.222219843214978396e-01,
                     Lg5 = 1.818357216161805012e-01, Lg6 = 1.531383769920937332e-01,
                     Lg7 = 1.479819860511658591e-01;
    if (x != x) return x;
    if (x < 0.0) return std::numeric_limits<double>::quiet_NaN();
    if (x == 0.0) return -kInf;
    if (x == kInf) return kInf;
    int k = 0;
    // Subnormals are scaled by 2^54 into the normal range, and k takes back the 54.
    if (x < 2.2250738585072014e-308) { k = -54; x *= 18014398509481984.0; } // 2^54
    int32_t hx = int32_t(highWord(x));
    k += (hx >> 20) - 1023;
    hx &= 0x000fffff;
    // Carries into bit 20 for mantissas near the top of [1, 2), which are then halved with k
    // raised by 1: x = 1.5 becomes 0.75 with k = 1, so log 1.5 = ln 2 + log 0.75.
    const int32_t i = (hx + 0x95f64) & 0x100000;
    x = withHighWord(x, uint32_t(hx | (i ^ 0x3ff00000))); // x in [sqrt(2)/2, sqrt(2))
    k += i >> 20;
    const double f = x - 1.0;
    const double dk = double(k);
    // Exact powers of two give k ln 2, e.g. 8 gives 3 ln 2 and 1 gives 0.
    if (f == 0.0) return k == 0 ? 0.0 : dk * ln2Hi + dk * ln2Lo;
    // log(1 + f) = 2 artanh(s) with s = f / (2 + f), evaluated as a series in s^2.
    const double s = f / (2.0 + f);
    const double z = s * s;
    const double w = z * z;
    const double t1 = w * (Lg2 + w * (Lg4 + w * Lg6));
    const double t2 = z * (Lg1 + w * (Lg3 + w * (Lg5 + w * Lg7)));
    const double R = t2 + t1;
    // Positive only for hx strictly between the two bounds; there the half-square form is used,
    // elsewhere the shorter one.
    if (((hx - 0x6147a) | (0x6b851 - hx)) > 0) {
        const double hfsq = 0.5 * f * f;
        return dk * ln2Hi - ((hfsq - (s * (hfsq + R) + dk * ln2Lo)) - f);
    }
    return dk * ln2Hi - ((s * (f - R) - dk * ln2Lo) - f);
}

double sin(double x) {
    // Infinity or NaN: x - x gives NaN.
    if (!(std::fabs(x) < kInf)) return x - x;
    if (std::fabs(x) <= 0.78539816339744827900) return kernelSin0(x);
    double y0, y1;
    // sin(y + n pi/2) cycles through sin, cos, -sin, -cos of the remainder.
    switch (reduce(x, y0, y1)) {
    case 0: return kernelSin(y0, y1);
    case 1: return kernelCos(y0, y1);
    case 2: return -kernelSin(y0, y1);
    default: return -kernelCos(y0, y1);
    }
}

double cos(double x) {
    if (!(std::fabs(x) < kInf)) return x - x;
    if (std::fabs(x) <= 0.78539816339744827900) return kernelCos(x, 0.0);
    double y0, y1;
    switch (reduce(x, y0, y1)) {
    case 0: return kernelCos(y0, y1);
    case 1: return -kernelSin(y0, y1);
    case 2: return -kernelCos(y0, y1);
    default: return kernelSin(y0, y1);
    }
}

double pow(double x, double y) {
    // Checked before NaN, so pow(NaN, 0) and pow(1, NaN) give 1.
    if (y == 0.0 || x == 1.0) return 1.0;
    if (x != x || y != y) return x + y;
    if (x < 0.0) return std::numeric_limits<double>::quiet_NaN();
    if (x == 0.0) return y > 0.0 ? 0.0 : kInf;
    return exp(y * log(x));
}

} // namespace dmath

double lgammaJS(double x) {
    constexpr double pi = 3.141592653589793;
    // Reflection Gamma(x) Gamma(1 - x) = pi / sin(pi x); 1 - x exceeds 0.5, so it recurses only
    // once, e.g. 0.25 calls for 0.75.
    if (x < 0.5) return dmath::log(pi / std::fabs(dmath::sin(pi * x))) - lgammaJS(1.0 - x);
    static constexpr double c[9] = {
        0.99999999999980993,   676.5203681218851,     -1259.1392167224028,
        771.32342877765313,    -176.61502916214059,   12.507343278686905,
        -0.13857109526572012,  9.9843695780195716e-6, 1.5056327351493116e-7};
    const double y = x - 1.0;
    const double t = y + 7.5;
    double A = c[0];
    for (int i = 1; i <= 8; ++i) A += c[i] / (y + i);
    return 0.9189385332046727 + (y + 0.5) * dmath::log(t) - t + dmath::log(A);
}

double sphereEigen(int l, double n) { return l * (l + n - 1.0); }

double sphereMult(int l, double n) {
    if (l == 0) return 1.0;
    // (2l + n - 1) Gamma(l + n - 1) / (Gamma(l + 1) Gamma(n)) through logs; for n = 2 and l = 1 it
    // gives 3.
    return dmath::exp(dmath::log(2.0 * l + n - 1.0) + lgammaJS(l + n - 1.0) - lgammaJS(l + 1.0) -
                      lgammaJS(n));
}

double sphereRatio(int l, double n, bool tune) {
    // With tune, degree 1 gives exactly 1 for any n; without, the ratio divides by 2, also giving
    // 1 at n = 2, l = 1.
    return std::sqrt(sphereEigen(l, n) / (tune ? n : 2.0));
}

// For n = 2, a = 0.5, the recurrence gives out[2] = (3x^2 - 1) / 2; count 0 writes nothing.
double* gegenbauerNorm(double n, double x, double* out, int count) {
    const double a = 0.5 * (n - 1.0);
    if (count > 0) out[0] = 1.0;
    if (count > 1) out[1] = x;
    for (int k = 1; k + 1 < count; ++k)
        out[k + 1] = (2.0 * (k + a) * x * out[k] - k * out[k - 1]) / (k + 2.0 * a);
    return out;
}

} // namespace quor
