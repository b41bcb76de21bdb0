#pragma once
// The frequency of a steady tone, from its rising zero crossings (each placed
// between its two samples by linear interpolation): exact enough to tell a
// hundredth of a cent on a few hundred periods of a clean partial.

#include <cmath>
#include <cstddef>

namespace quortest {

template <typename Sample>
double zeroCrossingHz(const Sample* x, std::size_t n, double rate) {
    double first = -1, last = -1;
    int count = 0;
    for (std::size_t i = 1; i < n; ++i) {
        const double a = x[i - 1], b = x[i];
        if (a < 0 && b >= 0) {
            const double t = (double) (i - 1) + a / (a - b);
            if (first < 0) first = t;
            last = t;
            ++count;
        }
    }
    return count > 1 ? (count - 1) * rate / (last - first) : 0.0;
}

inline double centsOff(double hz, double want) { return 1200.0 * std::log2(hz / want); }

} // namespace quortest

#include <vector>

namespace quortest {

// The strongest frequency within rangeCents of `near`: the magnitude of a
// Hann-windowed transform, evaluated at any frequency, scanned coarsely and
// then narrowed down by golden sections. On a partial that stands apart from
// its neighbours it is within a hundredth of a cent.
template <typename Sample>
double peakHz(const Sample* x, std::size_t n, double rate, double near, double rangeCents = 50) {
    std::vector<double> w(n);
    constexpr double pi = 3.14159265358979323846;
    for (std::size_t i = 0; i < n; ++i) w[i] = x[i] * (0.5 - 0.5 * std::cos(2 * pi * (double) i / (double) (n - 1)));
    const auto power = [&](double f) {
        const double step = 2 * pi * f / rate;
        double re = 0, im = 0, c = 1, s = 0;
        const double cs = std::cos(step), sn = std::sin(step);
        for (std::size_t i = 0; i < n; ++i) {
            re += w[i] * c;
            im -= w[i] * s;
            const double c2 = c * cs - s * sn;
            s = s * cs + c * sn;
            c = c2;
        }
        return re * re + im * im;
    };
    const double lo = near * std::exp2(-rangeCents / 1200), hi = near * std::exp2(rangeCents / 1200);
    const int steps = 200;
    double best = lo, bestP = -1;
    for (int i = 0; i <= steps; ++i) {
        const double f = lo + (hi - lo) * i / steps;
        const double p = power(f);
        if (p > bestP) { bestP = p; best = f; }
    }
    double a = best - (hi - lo) / steps, b = best + (hi - lo) / steps;
    const double g = 0.6180339887498949;
    double c = b - g * (b - a), d = a + g * (b - a), pc = power(c), pd = power(d);
    for (int i = 0; i < 60; ++i) {
        if (pc > pd) { b = d; d = c; pd = pc; c = b - g * (b - a); pc = power(c); }
        else { a = c; c = d; pc = pd; d = a + g * (b - a); pd = power(d); }
    }
    return 0.5 * (a + b);
}

} // namespace quortest
