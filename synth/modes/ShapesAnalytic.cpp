// Closed-form spectra: N-Sphere, Flat Torus, Klein Bottle, Mobius Strip.
#include "CoreMath.h"
#include "ShapeInfo.h"
#include "Shapes.h"

#include <algorithm>
#include <cmath>

QUOR_NO_FP_CONTRACT

namespace quor {

namespace {
constexpr double pi = 3.141592653589793;
}

double Shapes::buildSphere(double g, double p) {
    const double n = shapeInfo(Shape::Sphere).geometry(g);
    // The strike angle runs from 0.06 to pi - 0.06 rad. Example: p 0.5 gives pi/2.
    const double theta = 0.06 + p * (pi - 0.12);
    gegenbauerNorm(n, dmath::cos(theta), RG, L + 2);
    // The right pickup sits 0.25 rad past the strike angle, capped at pi - 0.02.
    gegenbauerNorm(n, dmath::cos(std::min(pi - 0.02, theta + 0.25)), RG2, L + 2);
    // Degree l - 1 takes eigenvalue index l, so index 0 is skipped. RG[l] and RG2[l] scale the
    // strike-pickup sums.
    for (int l = 1; l <= L; ++l) {
        const double lam = sphereEigen(l, n);
        const double m = sphereMult(l, n);
        degree(l - 1, std::sqrt(lam), lam, m, m, m, m * RG[l], m, m * RG2[l]);
    }
    return std::sqrt(2.0);
}

double Shapes::buildTorus(double g, double p) {
    const double a = shapeInfo(Shape::Torus).geometry(g);
    const double es = p * pi;
    for (int d = 0; d < L; ++d) {
        const int m = TPAIRS[d][0], n = TPAIRS[d][1];
        // mu is 4 when both wave numbers are non-zero and 2 when one is zero.
        const double mu = (m > 0 && n > 0) ? 4.0 : 2.0;
        // Example: g 0.5 gives a = 1.5, and pair (0,1) then has lam = 2.25.
        const double lam = m * m + n * n * (a * a);
        degree(d, std::sqrt(lam), lam, mu, mu, mu,
               mu * dmath::cos(1.1 * m) * dmath::cos(n * (es - 0.7)), mu,
               mu * dmath::cos(1.9 * m) * dmath::cos(n * (es - 2.1)));
    }
    return 1.0;
}

double Shapes::buildKlein(double g, double p) {
    const double a = shapeInfo(Shape::Klein).geometry(g);
    const double es = p * pi;
    for (int d = 0; d < L; ++d) {
        const int m = TPAIRS[d][0], n = TPAIRS[d][1];
        const double lam = m * m + n * n * (a * a);
        const bool odd = (m % 2) == 1;
        double mu, w, fp, fL, fR;
        if (n == 0) {
            // With n 0, odd m gets multiplicity 0, which takes that degree's slots out of use.
            mu = odd ? 0.0 : 2.0;
            w = 4.0;
            fp = fL = fR = 1.0;
        } else {
            mu = m == 0 ? 1.0 : 2.0;
            w = m == 0 ? 4.0 : 8.0;
            if (odd) {
                fp = dmath::sin(n * es);
                fL = dmath::sin(0.7 * n);
                fR = dmath::sin(2.1 * n);
            } else {
                fp = dmath::cos(n * es);
                fL = dmath::cos(0.7 * n);
                fR = dmath::cos(2.1 * n);
            }
        }
        degree(d, std::sqrt(lam), lam, mu, w * fp * fp, w * fL * fL,
               w * fp * fL * dmath::cos(1.1 * m), w * fR * fR, w * fp * fR * dmath::cos(1.9 * m));
    }
    return 1.0;
}

double Shapes::buildMobius(double g, double p) {
    const double a = shapeInfo(Shape::Mobius).geometry(g);
    // The strike runs from 0.08 pi to 0.5 pi.
    const double ys = pi * (0.08 + 0.42 * p);
    for (int d = 0; d < L; ++d) {
        const int m = MPAIRS[d][0], n = MPAIRS[d][1];
        const double lam = n * n + (m * m) / (a * a);
        const double mu = m > 0 ? 2.0 : 1.0;
        const double fp = dmath::sin(n * ys);
        const double fL = dmath::sin(0.3 * pi * n);
        const double fR = dmath::sin(0.62 * pi * n);
        // The contact value is twice the eigenvalue, which makes the contact low-pass stronger for
        // these modes.
        degree(d, std::sqrt(lam), 2.0 * lam, mu, mu * fp * fp, mu * fL * fL,
               mu * fp * fL * dmath::cos(0.9 * m), mu * fR * fR,
               mu * fp * fR * dmath::cos(2.3 * m));
    }
    return 1.0;
}

} // namespace quor
