// The bowed voices' clock on its own: when it runs, and its interpolator.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "BowClock.h"

using quor::BowClock;

TEST(BowClock, RunsOnlyAwayFrom48kHzAndAboveItsLowestRate) {
    struct Case { double fs; bool on; };
    auto c = std::make_unique<BowClock>();
    for (Case k : {Case{48000, false}, Case{44100, true}, Case{96000, true}, Case{11025, false},
                   Case{12000, true}}) {
        c->prepare(k.fs, std::llround(k.fs));
        EXPECT_EQ(c->on, k.on) << k.fs;
    }
}

// A steady sum passes unchanged at every phase, at rates with exact phases
// and at one rounded to the nearest of the table's.
TEST(BowClock, SteadySumPassesUnchanged) {
    auto c = std::make_unique<BowClock>();
    for (double fs : {44100.0, 96000.0, 88200.0, 50001.0}) {
        c->prepare(fs, std::llround(fs));
        for (auto& s : c->lin)
            for (double& ch : s) ch = 0.25;
        // Host samples from 1000 on: the clock's newest sample before them is
        // rsTaps entries into lin.
        const std::uint64_t j0 = 1000, k0 = c->samplesTo(j0 - 1);
        constexpr int n = 64;
        double o[4][n];
        double* out[4] = {o[0], o[1], o[2], o[3]};
        c->resample(j0, k0, n, out);
        for (int ch = 0; ch < 4; ++ch)
            for (int i = 0; i < n; ++i) ASSERT_NEAR(o[ch][i], 0.25, 1e-13) << fs << " " << i;
    }
}
