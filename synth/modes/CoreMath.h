#pragma once
// Numerical kernels of the mode-table builder: log-gamma, sphere eigenvalues and
// multiplicities over real dimensions, normalised Gegenbauer values and the
// Mulberry32 generator.
//
// The page's scripts carry a line-for-line copy of all of this, and both copies
// must give the same doubles. The C library's exp/log/sin/cos/pow are allowed to
// differ from a browser's in the last bit, so everything here goes through
// quor::dmath instead: exp, log, sin, cos and pow built only from IEEE basic
// operations (+ - * / sqrt, floor, exponent scaling), which every compiler and
// every JavaScript engine round identically. Sources that use these functions
// must not let the compiler fuse multiply-adds (see QUOR_NO_FP_CONTRACT).

#include <cstdint>

#if defined(__clang__)
#define QUOR_NO_FP_CONTRACT _Pragma("STDC FP_CONTRACT OFF")
#else
#define QUOR_NO_FP_CONTRACT
#endif

namespace quor {

namespace dmath {
double exp(double x);
double log(double x);
double sin(double x);
double cos(double x);
// x^y for x > 0 as exp(y * log x); 1 when y == 0 or x == 1; 0 or +inf at x == 0;
// NaN for x < 0 (no caller raises a negative number to a power).
double pow(double x, double y);
} // namespace dmath

inline double clamp(double x, double a, double b) { return x < a ? a : (x > b ? b : x); }

// ln |Gamma(x)|: Lanczos (g = 7, nine coefficients), reflection below 0.5.
double lgammaJS(double x);

// Eigenvalue l(l + n - 1) of degree l on the unit n-sphere, real n.
double sphereEigen(int l, double n);

// Multiplicity of that eigenvalue continued to real n (1 at l = 0).
double sphereMult(int l, double n);

// sqrt(l(l + n - 1) / (tune ? n : 2)).
double sphereRatio(int l, double n, bool tune);

// out[0..count-1] = C_l^a(x) / C_l^a(1), a = (n - 1) / 2. Returns out.
double* gegenbauerNorm(double n, double x, double* out, int count);

// Mulberry32: each call returns the next double in [0, 1).
struct Mulberry32 {
    uint32_t a;
    explicit Mulberry32(uint32_t seed) : a(seed) {}
    double operator()() {
        a += 0x6D2B79F5u;
        uint32_t t = (a ^ (a >> 15)) * (a | 1u);
        t = (t + (t ^ (t >> 7)) * (t | 61u)) ^ t;
        return double(t ^ (t >> 14)) / 4294967296.0;
    }
};

} // namespace quor
