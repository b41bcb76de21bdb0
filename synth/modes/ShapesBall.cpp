// The N-Ball: zeros of Bessel functions of real order, found by integrating
// Bessel's equation for each angular degree.
#include "CoreMath.h"
#include "ShapeInfo.h"
#include "Shapes.h"

#include <algorithm>
#include <cmath>

QUOR_NO_FP_CONTRACT

namespace quor {

double Shapes::besselSeries(double nu, double x) {
    // At x <= 0 the series gives 1 for order 0 and 0 otherwise.
    if (x <= 0.0) return nu == 0.0 ? 1.0 : 0.0;
    double t = dmath::exp(nu * dmath::log(x / 2.0) - lgammaJS(nu + 1.0));
    double sum = t;
    const double q = x * x / 4.0;
    for (int k = 1; k < 200; ++k) {
        // Each term is the previous one times -q / (k(k + nu)).
        t = t * -q / (k * (k + nu));
        sum = sum + t;
        // Stops only once k passes x, because the terms grow until then; the cap of 200 terms
        // bounds the loop.
        if (k > x && std::fabs(t) < 1e-17 * std::fabs(sum)) break;
    }
    return sum;
}

void Shapes::besselTable(double nu) {
    BesselTable& b = bessel;
    b.nu = nu;
    // Example: nu 3 starts at x0 1.5. Starting near nu/2 keeps the series cheap and away from x =
    // 0, where 1/x blows up.
    b.x0 = clamp(0.5 * nu, 0.5, 8.0);
    b.count = 0;
    // For x0 0.5 this gives 4350 steps and 4351 samples, which fits the constructor's reservation,
    // so no build reallocates.
    const int S = int((XMAX - b.x0) / HB);
    b.y.resize(std::size_t(S) + 1);
    const double h = HB;
    const double x0 = b.x0;
    const double nu2 = nu * nu;
    double y = besselSeries(nu, x0);
    // Derivative from the recurrence J_nu' = (nu/x) J_nu - J_{nu+1}.
    double yp = (nu / x0) * y - besselSeries(nu + 1.0, x0);
    double* out = b.y.data();
    out[0] = y;
    // The stage positions are the sample points x0 + s h and the midpoints
    // between them; each position's 1/x and 1 - nu^2/x^2 are worked out off the
    // y chain (the step end's are reused by the next step), leaving only
    // multiplications and additions on the serial path of the integration.
    double xe = x0;
    double ie = 1.0 / xe;
    double ce = 1.0 - nu2 / (xe * xe);
    // Classic fourth-order Runge-Kutta on y'' = -y'/x - (1 - nu^2/x^2) y.
    for (int s = 0; s < S; ++s) {
        const double ix = ie, cx = ce;
        const double xm = xe + h / 2.0;
        const double im = 1.0 / xm;
        const double cm = 1.0 - nu2 / (xm * xm);
        xe = x0 + (s + 1) * h;
        ie = 1.0 / xe;
        ce = 1.0 - nu2 / (xe * xe);
        const double k1y = yp;
        const double k1p = -yp * ix - cx * y;
        const double y2 = y + h / 2.0 * k1y, p2 = yp + h / 2.0 * k1p;
        const double k2y = p2;
        const double k2p = -p2 * im - cm * y2;
        const double y3 = y + h / 2.0 * k2y, p3 = yp + h / 2.0 * k2p;
        const double k3y = p3;
        const double k3p = -p3 * im - cm * y3;
        const double y4 = y + h * k3y, p4 = yp + h * k3p;
        const double k4y = p4;
        const double k4p = -p4 * ie - ce * y4;
        const double yOld = y;
        y = y + h / 6.0 * (k1y + 2.0 * k2y + 2.0 * k3y + k4y);
        yp = yp + h / 6.0 * (k1p + 2.0 * k2p + 2.0 * k3p + k4p);
        out[s + 1] = y;
        // A sign change places a zero by linear interpolation inside the step. Only the first
        // maxZeros are kept, and dz takes the derivative at the step end, not at the zero.
        if (((yOld < 0.0 && y >= 0.0) || (yOld >= 0.0 && y < 0.0)) && b.count < maxZeros) {
            b.zeros[b.count] = xe - h + h * yOld / (yOld - y);
            b.dz[b.count] = yp;
            ++b.count;
        }
    }
}

double Shapes::besselAt(double x) const {
    const BesselTable& b = bessel;
    // Below x0 the series is used; past the table the last sample is held.
    if (x < b.x0) return besselSeries(b.nu, x);
    const double u = (x - b.x0) / HB;
    const double fi = std::floor(u);
    const int n = int(b.y.size());
    if (fi < double(n - 1)) {
        const int i = int(fi);
        return b.y[i] + (u - i) * (b.y[i + 1] - b.y[i]);
    }
    return b.y[n - 1];
}

double Shapes::buildBall(double g, double p) {
    const double D = shapeInfo(Shape::Ball).geometry(g);
    // Radial weight r^e. Example: D 3 gives e -0.5.
    const double e = 1.0 - D / 2.0;
    const double rs = 0.05 + 0.9 * p;
    const double rsE = dmath::pow(rs, e);
    const double rLE = dmath::pow(0.62, e);
    const double rRE = dmath::pow(0.74, e);
    const double nG = std::max(0.02, D - 1.0);
    gegenbauerNorm(nG, dmath::cos(0.9), RG, L + 2);
    gegenbauerNorm(nG, dmath::cos(1.4), RG2, L + 2);
    // 16 angular degrees times 4 radial zeros fill the 64 degrees as d = 4l + k.
    for (int l = 0; l < 16; ++l) {
        const double nu = l + D / 2.0 - 1.0;
        besselTable(nu);
        // A non-finite multiplicity becomes 0, which takes those slots out of use.
        double m = l == 0 ? 1.0 : (l == 1 ? D : sphereMult(l, D - 1.0));
        if (!std::isfinite(m)) m = 0.0;
        for (int k = 0; k < 4; ++k) {
            const int d = 4 * l + k;
            if (k >= bessel.count) { // never for orders up to 18; keeps the slots out of use
                degree(d, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
                continue;
            }
            const double z = bessel.zeros[k];
            // Amplitude scale from the slope at the zero, sqrt(2) / |J_nu'(z)|; fs, fL and fR
            // apply it to the table values at the strike and pickup radii.
            const double norm = std::sqrt(2.0) / std::fabs(bessel.dz[k]);
            const double fs = rsE * besselAt(z * rs) * norm;
            const double fL = rLE * besselAt(0.62 * z) * norm;
            const double fR = rRE * besselAt(0.74 * z) * norm;
            degree(d, z, z * z, m, m * fs * fs, m * fL * fL, m * RG[l] * fs * fL, m * fR * fR,
                   m * RG2[l] * fs * fR);
        }
    }
    return 3.141592653589793;
}

} // namespace quor
