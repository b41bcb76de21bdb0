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
