#include "MicIR.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>

namespace quor {

const MicIR& micDef(int index) {
    static const MicIR table[numMics] = {
        {11, 2, false, 0.6, 0.25, 0.15, 10, 0.007, 0.035, 0.012, 0.01, 0.5, 0},
        {23, 10, true, 0.22, 0.2, 0.58, 18, 0.032, 0.11, 0.035, 0.025, 0.8, 0},
        {37, 25, false, 0, 0, 1, 0, 0, 0, 0.075, 0.045, 1, 0.12},
    };
    return table[index];
}

namespace {

// Uniform in [0, 1) from two successive 32-bit outputs, low word first.
inline double uniform64(std::mt19937& mt) {
    const double a = mt();
    const double b = mt();
    return (a + b * 4294967296.0) * 0x1p-64;
}

// The diffuse tail: n samples per channel from the tail start on.
void makeTail(const MicIR& mic, double fs, double T, double D, std::size_t n, std::uint32_t seed,
              double* tailL, double* tailR) {
    std::mt19937 mt(seed);
    const double d = std::min(D + mic.darkOffset, 1.0);
    const double highT = T * (1 - 0.8 * d);
    const double lowT = T * (1 + 0.25 * d);
    const double a3500 = 1 - std::exp(-2 * std::numbers::pi * 3500 / fs);
    const double a400 = 1 - std::exp(-2 * std::numbers::pi * 400 / fs);
    const double w = mic.width;
    double hL = 0, lL = 0, hR = 0, lR = 0;
    // Once exp(-t/fade) is below 2^-56 it can no longer change 1 - exp(...),
    // so the fade-in is exactly 1 from there on and its exp is skipped.
    bool faded = false;
    for (std::size_t j = 0; j < n; ++j) {
        const double t = static_cast<double>(j) / fs;
        const double uc = uniform64(mt);
        const double uL = uniform64(mt);
        const double uR = uniform64(mt);

        const double highEnv = std::exp(-6.9 * t / highT);
        const double midEnv = std::exp(-6.9 * t / T);
        const double lowEnv = std::exp(-6.9 * t / lowT);
        double env = 1;
        if (!faded) {
            const double e = std::exp(-t / mic.tailFade);
            faded = e < 0x1p-56;
            env = 1 - e;
        }

        const double c = (1 - w) * (2 * uc - 1);
        const double nL = w * (2 * uL - 1) + c;
        const double nR = w * (2 * uR - 1) + c;
        hL += a3500 * (nL - hL);
        lL += a400 * (nL - lL);
        hR += a3500 * (nR - hR);
        lR += a400 * (nR - lR);

        tailL[j] = env * ((nL - hL) * highEnv + lL * lowEnv + (hL - lL) * midEnv);
        tailR[j] = env * ((nR - hR) * highEnv + lR * lowEnv + (hR - lR) * midEnv);
    }
}

// Adds part · sqrt(energy / sum of squares) into out from sample `at` on (a
// silent or disabled part adds nothing). Parts are stored from their first
// possible sample to their last: the samples left out are zeros, which would
// not change the sum of squares.
void addPart(const double* part, std::size_t n, std::size_t at, double energy, std::vector<float>& out) {
    if (!(energy > 0)) return;
    double sum = 0;
    for (std::size_t j = 0; j < n; ++j) sum += part[j] * part[j];
    if (!(sum > 0)) return;
    const double scale = std::sqrt(energy / sum);
    float* o = out.data() + at;
    for (std::size_t j = 0; j < n; ++j) o[j] = static_cast<float>(o[j] + part[j] * scale);
}

} // namespace

void makeIR(const MicIR& mic, double fs, double T, double D, std::vector<float>& left,
            std::vector<float>& right, std::uint32_t seed) {
    // A rate or time that is not a finite positive number yields the shortest
    // response (one silent sample) instead of a runaway length.
    const double span = fs * (1.15 * T + mic.tailStart);
    if (!(fs > 0) || !std::isfinite(span) || !std::isfinite(T)) {
        left.assign(1, 0.0f);
        right.assign(1, 0.0f);
        return;
    }
    const std::size_t J = static_cast<std::size_t>(std::max(1.0, std::floor(span)));
    const std::size_t K = static_cast<std::size_t>(std::max(0.0, std::floor(fs * mic.tailStart)));

    // Direct sound and reflections only ever land in the first few samples,
    // so their working arrays stop after the last position they can reach.
    std::size_t directLen = 0;
    std::size_t directPos = 0;
    if (mic.direct > 0) {
        directPos = static_cast<std::size_t>(std::floor(fs * mic.distance / 343));
        directLen = std::min(J, directPos + 4);
    }
    std::vector<double> direct(directLen, 0.0);
    if (mic.direct > 0) {
        const double spread[4] = {0.2, 0.3, 0.3, 0.2};
        for (int k = 0; k < (mic.spreadDirect ? 4 : 1); ++k)
            if (directPos + k < J) direct[directPos + k] += mic.spreadDirect ? spread[k] : 1.0;
    }

    std::vector<double> earlyL, earlyR;
    if (mic.reflections > 0) {
        const double last = std::floor(fs * std::max(mic.earlyMin, mic.earlyMax));
        const std::size_t len = std::min(J, static_cast<std::size_t>(std::max(0.0, last)) + 1);
        earlyL.assign(len, 0.0);
        earlyR.assign(len, 0.0);
        std::uint32_t x = static_cast<std::uint32_t>(mic.seed);
        auto next = [&x] {
            x = x * 1664525u + 1013904223u;
            return x / 4294967296.0;
        };
        for (std::vector<double>* part : {&earlyL, &earlyR}) {
            for (int r = 0; r < mic.reflections; ++r) {
                const double u1 = next(), u2 = next(), u3 = next();
                const double t = mic.earlyMin + (mic.earlyMax - mic.earlyMin) * std::pow(u1, 1.2);
                const double pos = std::min(std::floor(fs * t), static_cast<double>(J - 1));
                const double size = (0.4 + u3) * std::exp(-(t - mic.earlyMin) / (mic.earlyMax - mic.earlyMin + 0.001));
                (*part)[static_cast<std::size_t>(std::max(0.0, pos))] += u2 < 0.5 ? -size : size;
            }
        }
    }

    // The tail is every sample from K on, so it needs no zeroed lead-in (and
    // no clearing: every stored sample is written).
    const std::size_t tailLen = K < J ? J - K : 0;
    std::unique_ptr<double[]> tail;
    if (tailLen > 0) {
        tail = std::make_unique_for_overwrite<double[]>(2 * tailLen);
        makeTail(mic, fs, T, D, tailLen, seed, tail.get(), tail.get() + tailLen);
    }

    left.assign(J, 0.0f);
    right.assign(J, 0.0f);
    addPart(direct.data(), direct.size(), 0, mic.direct, left);
    addPart(earlyL.data(), earlyL.size(), 0, mic.early, left);
    addPart(tail.get(), tailLen, K, mic.late, left);
    addPart(direct.data(), direct.size(), 0, mic.direct, right);
    addPart(earlyR.data(), earlyR.size(), 0, mic.early, right);
    addPart(tail.get() + tailLen, tailLen, K, mic.late, right);
}

} // namespace quor
