// The room convolution alone, block by block: the 12 s hall of all three
// distant microphones, noise in, blocks of 64 samples (or --block N) run back
// to back. Prints the distribution of the cost per block (this thread's CPU
// time, in microseconds and as a share of the block's duration at 48 kHz),
// the median cost at the costliest positions in the cycle of the largest
// partition's frames, and the worst blocks.
// Prints figures; not a test.
//
//   convolver_bench [--block N] [--seconds S]
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "Convolver.h"
#include "MicIR.h"

namespace {

constexpr double rate = 48000;

double cpuNow() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

double quantile(std::vector<double> x, double q) {
    std::sort(x.begin(), x.end());
    const size_t i = (size_t) std::ceil(q * (double) x.size());
    return x[std::min(x.size() - 1, i > 0 ? i - 1 : 0)];
}

} // namespace

int main(int argc, char** argv) {
    int block = 64;
    double seconds = 30;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--block") == 0) block = std::clamp(std::atoi(argv[i + 1]), 1, 8192);
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1.0, std::atof(argv[i + 1]));
    }

    std::vector<float> irL, irR;
    const float g = 2.0f * 0.7f * 0.7f;
    for (int m = 0; m < quor::numMics; ++m) {
        std::vector<float> l, r;
        quor::makeIR(quor::micDef(m), rate, 0.3 * 40.0, 0.5, l, r, (std::uint32_t) (1000 + m));
        if (l.size() > irL.size()) {
            irL.resize(l.size(), 0.0f);
            irR.resize(l.size(), 0.0f);
        }
        for (size_t j = 0; j < l.size(); ++j) {
            irL[j] += g * l[j];
            irR[j] += g * r[j];
        }
    }

    quor::Convolver conv;
    conv.prepare(rate);
    conv.load(irL.data(), irR.data(), irL.size());

    const int blocks = (int) (seconds * rate / block);
    std::vector<float> l((size_t) block), r((size_t) block);
    unsigned seed = 1;
    auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return (float) (seed / 4294967296.0 - 0.5);
    };
    std::vector<double> cost((size_t) blocks);
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < block; ++i) {
            l[(size_t) i] = noise();
            r[(size_t) i] = noise();
        }
        const double t0 = cpuNow();
        conv.process(l.data(), r.data(), block);
        cost[(size_t) b] = 1e6 * (cpuNow() - t0);
    }

    const double budget = 1e6 * block / rate;
    const double mean = std::accumulate(cost.begin(), cost.end(), 0.0) / (double) blocks;
    std::printf("response %zu samples, blocks of %d (%.0f us), %d blocks; the first block included\n", irL.size(),
                block, budget, blocks);
    std::printf("%-8s %9s %9s\n", "", "us", "budget");
    auto row = [&](const char* name, double us) { std::printf("%-8s %9.1f %8.2f%%\n", name, us, 100 * us / budget); };
    row("mean", mean);
    row("median", quantile(cost, 0.5));
    row("p99", quantile(cost, 0.99));
    row("p99.9", quantile(cost, 0.999));
    row("worst", *std::max_element(cost.begin(), cost.end()));

    // Median cost by position in the largest partition's cycle (when the
    // block divides it): the schedule's own unevenness, with little of the
    // machine's noise.
    const int cycle = 8192 * 2;
    if (cycle % block == 0) {
        const int slots = cycle / block;
        std::vector<double> at((size_t) slots);
        // Skip the first two seconds, in which the stages start one by one.
        const int from = (int) (2 * rate / block);
        for (int s = 0; s < slots; ++s) {
            std::vector<double> v;
            for (int b = from + s; b < blocks; b += slots) v.push_back(cost[(size_t) b]);
            at[(size_t) s] = v.empty() ? 0.0 : quantile(v, 0.5);
        }
        std::vector<int> order((size_t) slots);
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int a, int b) { return at[(size_t) a] > at[(size_t) b]; });
        std::printf("median cost by position in the %d-sample cycle: lowest %.1f us, highest (position: us)", cycle,
                    at[(size_t) order.back()]);
        for (int i = 0; i < std::min(8, slots); ++i) std::printf(" %d:%.1f", order[(size_t) i], at[(size_t) order[(size_t) i]]);
        std::printf("\n");
    }
    std::vector<int> worst((size_t) blocks);
    std::iota(worst.begin(), worst.end(), 0);
    std::partial_sort(worst.begin(), worst.begin() + std::min(8, blocks), worst.end(),
                      [&](int a, int b) { return cost[(size_t) a] > cost[(size_t) b]; });
    std::printf("worst blocks (index: us):");
    for (int i = 0; i < std::min(8, blocks); ++i) std::printf(" %d:%.0f", worst[(size_t) i], cost[(size_t) worst[(size_t) i]]);
    std::printf("\n");
    return 0;
}
