#include "BowClock.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>
#include <numeric>

#include "EngineRender.h"

namespace quor {

void BowClock::silence() {
    std::fill(&hist[0][0], &hist[0][0] + rsTaps * 4, 0.0);
    std::fill(std::begin(fadeL), std::end(fadeL), 0.0);
    std::fill(std::begin(fadeR), std::end(fadeR), 0.0);
    fadeEnd = liveEnd = 0;
}

// The interpolator: a Kaiser-windowed sinc over rsTaps clock samples, its
// cutoff at 20.5 kHz (or below the host's Nyquist frequency at low rates):
// flat within 0.01 dB to 16 kHz, and what lies above the clock's top mode
// (0.45 of 48 kHz) stays out of the host's band. Each phase's taps sum to 1,
// so a steady value passes unchanged.
void BowClock::prepare(double fs, long long rate) {
    gridRate = rate;
    on = gridRate != static_cast<long long>(render::refRate) && fs >= lowest;
    silence();
    std::fill(std::begin(draws), std::end(draws), std::uint8_t{1});
    if (!on) return;
    const long long g = std::gcd(gridRate, static_cast<long long>(render::refRate));
    const long long period = gridRate / g;
    if (period <= rsMaxPhases) {
        rsPhases = static_cast<int>(period);
        rsDiv = g;
    } else {
        rsPhases = rsMaxPhases;
        rsDiv = 0;
    }
    const double fc = std::min(20500.0, 0.465 * fs) / render::refRate;  // cycles per clock sample
    constexpr double beta = 7.0;
    const double i0Beta = std::cyl_bessel_i(0.0, beta);
    for (int ph = 0; ph <= rsPhases; ++ph) {
        const double frac = static_cast<double>(ph) / rsPhases;
        double sum = 0;
        for (int t = 0; t < rsTaps; ++t) {
            const double x = frac + t - rsHalf;  // clock samples from the point read
            const double u = x / rsHalf;
            double h = 0;
            if (std::fabs(u) < 1) {
                const double arg = 2.0 * std::numbers::pi * fc * x;
                const double sinc = x == 0 ? 2.0 * fc : std::sin(arg) / (std::numbers::pi * x);
                h = sinc * std::cyl_bessel_i(0.0, beta * std::sqrt(1.0 - u * u)) / i0Beta;
            }
            rsTab[ph][t] = h;
            sum += h;
        }
        for (int t = 0; t < rsTaps; ++t) rsTab[ph][t] /= sum;
    }
}

std::uint64_t BowClock::samplesTo(std::uint64_t j) const {
    return j * static_cast<std::uint64_t>(render::refRate) / static_cast<std::uint64_t>(gridRate) + 1;
}

void BowClock::resample(std::uint64_t j0, std::uint64_t k0, int n, double* const* out) const {
    const auto rate = static_cast<std::uint64_t>(gridRate);
    for (int i = 0; i < n; ++i) {
        const std::uint64_t j = j0 + static_cast<std::uint64_t>(i);
        const std::uint64_t rem = j * static_cast<std::uint64_t>(render::refRate) % rate;
        const int ph = rsDiv > 0 ? static_cast<int>(rem / static_cast<std::uint64_t>(rsDiv))
                                 : static_cast<int>((rem * rsPhases + rate / 2) / rate);
        const double* h = rsTab[ph];
        // the newest clock sample at or before host sample j, then older ones
        const double(*s)[4] = lin + rsTaps + static_cast<std::ptrdiff_t>(samplesTo(j) - 1 - k0);
        double acc[4] = {0, 0, 0, 0};
        for (int t = 0; t < rsTaps; ++t)
            for (int ch = 0; ch < 4; ++ch) acc[ch] += h[t] * s[-t][ch];
        for (int ch = 0; ch < 4; ++ch) out[ch][i] = acc[ch];
    }
}

} // namespace quor
