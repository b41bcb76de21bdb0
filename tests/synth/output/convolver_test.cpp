// The partitioned convolution against a direct one in doubles, and its
// hand-over, fade and reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "Convolver.h"
#include "counters.h"

namespace {

using quor::Convolver;

struct Signal {
    std::vector<float> l, r;
};

// Random samples in -1..1 for the first `dense` samples, single random
// samples at `spikes`, zeros elsewhere.
Signal randomInput(std::size_t length, std::size_t dense, const std::vector<std::size_t>& spikes, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Signal s{std::vector<float>(length), std::vector<float>(length)};
    for (std::size_t i = 0; i < std::min(dense, length); ++i) {
        s.l[i] = u(rng);
        s.r[i] = u(rng);
    }
    for (std::size_t t : spikes)
        if (t < length) {
            s.l[t] = u(rng);
            s.r[t] = u(rng);
        }
    return s;
}

// A random response that decays by 60 dB over its length, as a room does.
Signal randomResponse(std::size_t length, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Signal s{std::vector<float>(length), std::vector<float>(length)};
    for (std::size_t i = 0; i < length; ++i) {
        const float env = (float) std::pow(10.0, -3.0 * (double) i / (double) length);
        s.l[i] = env * u(rng);
        s.r[i] = env * u(rng);
    }
    return s;
}

std::vector<double> direct(const std::vector<float>& x, const std::vector<float>& h) {
    std::vector<double> y(x.size(), 0.0);
    for (std::size_t t = 0; t < x.size(); ++t) {
        if (x[t] == 0.0f) continue;
        const double v = x[t];
        const std::size_t n = std::min(h.size(), x.size() - t);
        for (std::size_t k = 0; k < n; ++k) y[t + k] += v * (double) h[k];
    }
    return y;
}

// Largest error relative to the largest reference sample.
double relativeError(const std::vector<float>& y, const std::vector<double>& ref) {
    double err = 0, peak = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        err = std::max(err, std::abs((double) y[i] - ref[i]));
        peak = std::max(peak, std::abs(ref[i]));
    }
    return peak > 0 ? err / peak : err;
}

// Runs the whole signal through in blocks of `block` samples (0: random
// sizes from 1 to 4096).
Signal run(Convolver& conv, Signal s, int block, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> size(1, 4096);
    for (std::size_t pos = 0; pos < s.l.size();) {
        const int n = (int) std::min<std::size_t>(block > 0 ? (std::size_t) block : (std::size_t) size(rng),
                                                  s.l.size() - pos);
        conv.process(s.l.data() + pos, s.r.data() + pos, n);
        pos += (std::size_t) n;
    }
    return s;
}

Convolver& loaded(Convolver& conv, const Signal& h) {
    conv.prepare(48000);
    EXPECT_TRUE(conv.load(h.l.data(), h.r.data(), h.l.size()));
    return conv;
}

struct Case {
    int block;
    std::size_t response;
    std::size_t dense;                 // random input samples from the start
    std::vector<std::size_t> spikes;   // single input samples later on
};

// Responses that end inside every stage and just past its start, block sizes
// that do and do not divide the partitions, and two long rooms whose late
// partitions see input from long before.
const Case cases[] = {
    {1, 1, 300, {}},
    {1, 70, 500, {}},
    {7, 64, 700, {}},
    {64, 65, 1000, {}},
    {33, 449, 2000, {}},
    {256, 2241, 5000, {}},
    {1000, 9409, 12000, {}},
    {4096, 17601, 25000, {}},
    {0, 50000, 3000, {20000, 51234}},
    {128, 700000, 1500, {150000, 400001}},
    {1, 700000, 700, {345678}},
};

TEST(Convolver, MatchesDirectConvolution) {
    unsigned seed = 1;
    for (const Case& c : cases) {
        const Signal h = randomResponse(c.response, seed++);
        std::size_t length = c.response + c.dense + 100;
        for (std::size_t t : c.spikes) length = std::max(length, std::min(t + c.response / 2, t + 60000));
        const Signal x = randomInput(length, c.dense, c.spikes, seed++);
        Convolver conv;
        const Signal y = run(loaded(conv, h), x, c.block);
        EXPECT_EQ(conv.length(), c.response);
        const double errL = relativeError(y.l, direct(x.l, h.l));
        const double errR = relativeError(y.r, direct(x.r, h.r));
        EXPECT_LT(errL, 1e-6) << "block " << c.block << " response " << c.response;
        EXPECT_LT(errR, 1e-6) << "block " << c.block << " response " << c.response;
    }
}

TEST(Convolver, SilentWithoutResponseAndIgnoresBadLoads) {
    Convolver conv;
    conv.prepare(48000);
    std::vector<float> l(500, 0.5f), r(500, -0.5f);
    conv.process(l.data(), r.data(), 500);
    EXPECT_EQ(conv.length(), 0u);
    EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](float v) { return v == 0.0f; }));
    EXPECT_FALSE(conv.load(nullptr, r.data(), 10));
    EXPECT_FALSE(conv.load(l.data(), r.data(), 0));
    conv.process(l.data(), r.data(), 0);

    // Non-finite response samples count as zero.
    Signal h = randomResponse(3000, 5);
    Signal clean = h;
    h.l[10] = std::numeric_limits<float>::quiet_NaN();
    h.r[2000] = std::numeric_limits<float>::infinity();
    clean.l[10] = 0;
    clean.r[2000] = 0;
    const Signal x = randomInput(8000, 1000, {}, 6);
    const Signal y = run(loaded(conv, h), x, 100);
    EXPECT_LT(relativeError(y.l, direct(x.l, clean.l)), 2e-6);
    EXPECT_LT(relativeError(y.r, direct(x.r, clean.r)), 2e-6);
}

// After a reset the output is the convolution of what came since.
TEST(Convolver, ResetForgetsTheHistory) {
    const Signal h = randomResponse(40000, 11);
    Convolver conv;
    loaded(conv, h);
    run(conv, randomInput(30000, 30000, {}, 12), 100);
    conv.reset();
    const Signal x = randomInput(45000, 2000, {30000}, 13);
    const Signal y = run(conv, x, 96);
    EXPECT_LT(relativeError(y.l, direct(x.l, h.l)), 2e-6);
    EXPECT_LT(relativeError(y.r, direct(x.r, h.r)), 2e-6);
}

// A new response fades in over 50 ms from the old one, which keeps its own
// history while the new one starts empty; a response loaded during the fade
// waits for its end and for the worker to collect the old kernel. The audio
// thread allocates nothing through all of it.
TEST(Convolver, NewResponseCrossFades) {
    const Signal a = randomResponse(20000, 21), b = randomResponse(5000, 22), c = randomResponse(700, 23);
    const Signal x = randomInput(20000, 20000, {}, 24);
    const int swap = 3000, fade = 2400, block = 128;

    Convolver conv, refA, refB;
    loaded(conv, a);
    loaded(refA, a);
    loaded(refB, b);
    const Signal yA = run(refA, x, block);
    Signal tail{std::vector<float>(x.l.begin() + swap, x.l.end()), std::vector<float>(x.r.begin() + swap, x.r.end())};
    const Signal yB = run(refB, tail, block);

    Signal y = x;
    std::size_t allocations = 0;
    const int collectAt = 45 * block;  // after the fade
    for (int pos = 0; pos < (int) x.l.size(); pos += block) {
        const int n = std::min(block, (int) x.l.size() - pos);
        if (pos == 31 * block) ASSERT_TRUE(conv.load(c.l.data(), c.r.data(), c.l.size()));
        // The worker collects only after the fade, so c waits until then.
        if (pos == collectAt) conv.collect();
        // A response is taken at the start of a call: split the block at the swap.
        const int first = pos < swap && pos + n > swap ? swap - pos : n;
        auto audio = [&](int from, int count) {
            quortest::AllocScope scope;
            conv.process(y.l.data() + from, y.r.data() + from, count);
            allocations += scope.count();
        };
        audio(pos, first);
        if (first < n) {
            ASSERT_EQ(conv.length(), a.l.size());
            ASSERT_TRUE(conv.load(b.l.data(), b.r.data(), b.l.size()));
            audio(pos + first, n - first);
        }
        if (pos + n <= swap) EXPECT_EQ(conv.length(), a.l.size());
        else if (pos + n <= collectAt) EXPECT_EQ(conv.length(), b.l.size()) << pos;
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(conv.length(), c.l.size());

    for (int i = 0; i < collectAt; ++i) {
        const int k = i - swap;
        for (int ch = 0; ch < 2; ++ch) {
            const float got = ch ? y.r[(size_t) i] : y.l[(size_t) i];
            const float old = ch ? yA.r[(size_t) i] : yA.l[(size_t) i];
            float want = old;
            if (k >= 0) {
                const float fresh = ch ? yB.r[(size_t) k] : yB.l[(size_t) k];
                const double g = std::min(1.0, (k + 1) / (double) fade);
                want = (float) (old + g * (fresh - old));
            }
            ASSERT_NEAR(got, want, 2e-5) << "sample " << i << " channel " << ch;
        }
    }
}

} // namespace
