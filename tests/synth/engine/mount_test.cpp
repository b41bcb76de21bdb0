// The mount on its own: its knock trains and its resonators.

#include <gtest/gtest.h>

#include <cmath>

#include "Mount.h"

using quor::Mount;

// A train kicks count times, at gaps that widen by 15% a knock, then stops;
// a seventh train finds no idle slot.
TEST(Mount, TrainKnocksItsCountAtWideningGapsThenStops) {
    Mount m;
    auto half = [] { return 0.5; };  // a gap factor of exactly 1 and mid-range kicks
    m.retune(48000, half);
    m.startTrain(3, 0.01, 0.25);
    std::vector<int> knocks;
    double lastY = 0;
    for (int slice = 0; slice < 200; ++slice) {
        m.advanceTrains(128, 48000, half);
        if (m.y[0] != lastY) knocks.push_back(slice);
        lastY = m.y[0];
    }
    ASSERT_EQ(knocks.size(), 3u);
    EXPECT_EQ(knocks[0], 0);
    EXPECT_GT(knocks[2] - knocks[1], knocks[1] - knocks[0]);
    EXPECT_FALSE(m.trains[0].on);

    for (int i = 0; i < Mount::maxTrains + 1; ++i) m.startTrain(2, 0.01, 0.1);
    int on = 0;
    for (const Mount::Train& t : m.trains) on += t.on;
    EXPECT_EQ(on, Mount::maxTrains);
    m.reset();
    on = 0;
    for (const Mount::Train& t : m.trains) on += t.on;
    EXPECT_EQ(on, 0);
    EXPECT_EQ(m.y[0], 0.0);
}

// An impulse rings each resonator at its tuning and dies away.
TEST(Mount, ImpulseRingsAtTheTuningAndDecays) {
    Mount m;
    m.retune(48000, [] { return 0.5; });
    for (int k = 0; k < Mount::nModes; ++k) {
        EXPECT_NEAR(std::atan2(m.b[k], m.a[k]), 2 * M_PI * Mount::freq[k] / 48000, 1e-12);
        EXPECT_NEAR(std::hypot(m.a[k], m.b[k]), std::exp(-Mount::decay[k] / 48000), 1e-15);
    }
    double first = std::fabs(m.step(1.0)), late = 0;
    for (int i = 0; i < 48000; ++i) late = std::fabs(m.step(0.0));
    EXPECT_GT(first, 0);
    EXPECT_LT(late, 1e-6 * first);
}
