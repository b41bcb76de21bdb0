// The exciters' starts and the bow's strength law.

#include <gtest/gtest.h>

#include <cmath>

#include "Exciters.h"

using namespace quor;

// Velocity and pressure to bow strength: the full bow at velocity 1 or full
// pressure, the floor at neither, linear in between.
TEST(Exciters, BowStrengthLaw) {
    struct Case { double vel, press, scale; };
    for (Case c : {Case{1, 0, 1}, Case{0, 0, BowExciter::floor}, Case{0, 1, 1}, Case{0.5, 0, 0.53},
                   Case{0.5, 0.5, 0.765}})
        EXPECT_NEAR(BowExciter::scaleOf(c.vel, c.press), c.scale, 1e-12) << c.vel << " " << c.press;
}

// Pressure pulls a bowed voice's strength towards its target a slice at a
// time, and lands on it exactly.
TEST(Exciters, BowFollowsPressureAndSettles) {
    Voice v;
    v.vel = 0.3;
    BowExciter::start(v, v.vel);
    EXPECT_EQ(v.ex, exBow);
    EXPECT_TRUE(v.dcOut);
    const double start = v.bowScale;
    v.press = 1;
    BowExciter::follow(v, 128, 48000);
    EXPECT_GT(v.bowScale, start);
    EXPECT_LT(v.bowScale, 1.0);
    for (int i = 0; i < 100; ++i) BowExciter::follow(v, 128, 48000);
    EXPECT_EQ(v.bowScale, 1.0);
}

// A mallet starts away from the surface by its gap, moving towards it; a
// pluck's click rings between 2.5 and 5.5 kHz by hardness.
TEST(Exciters, MalletAndPluckStarts) {
    Voice v;
    MalletExciter::start(v, 0.8, 0.5, 1.0);
    EXPECT_EQ(v.ex, exMallet);
    EXPECT_LT(v.mx, 0);
    EXPECT_EQ(v.mx, -v.mGap);
    EXPECT_GT(v.mv, 0);
    MalletExciter::start(v, 0.8, 0.5, 0.0);  // no contact incidental: on the surface
    EXPECT_EQ(v.mGap, 0.0);
    for (auto [hard, hz] : {std::pair{0.0, 2500.0}, std::pair{1.0, 5500.0}}) {
        PluckExciter::start(v, 0.7, hard, 48000);
        EXPECT_EQ(v.ex, exPluck);
        EXPECT_NEAR(std::atan2(v.pkb, v.pka) * 48000 / (2 * M_PI), hz, 1e-6);
        EXPECT_GE(v.pTb, 8);
    }
}
