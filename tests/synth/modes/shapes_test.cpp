#include "CoreMath.h"
#include "ShapeInfo.h"
#include "Shapes.h"
#include "shapes_fixture.h"
#include "counters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double pi = 3.141592653589793;

using ShapesTest = ShapesFixture;

TEST_F(ShapesTest, RandomArraysFromTheFixedSeed) {
    EXPECT_NEAR(shapes->ra[0], 0.6593059112, 1e-10);
    EXPECT_NEAR(shapes->ra[1], -0.4540265484, 1e-10);
    EXPECT_NEAR(shapes->rc[0], 0.5473937076, 1e-10);
    EXPECT_NEAR(shapes->rc2[0], -0.4125174680, 1e-10);
    EXPECT_NEAR(shapes->det[0], -0.3056925125, 1e-10);
    EXPECT_NEAR(shapes->gdet[0], -0.8291693120, 1e-10);
    for (int i = 0; i < quor::M; ++i) {
        EXPECT_GE(std::fabs(shapes->ra[i]), 0.35);
        EXPECT_LE(std::fabs(shapes->ra[i]), 1.0);
        for (const double* a : {shapes->rc, shapes->rc2, shapes->det, shapes->gdet}) {
            EXPECT_GE(a[i], -1.0);
            EXPECT_LT(a[i], 1.0);
        }
    }
}

TEST_F(ShapesTest, WaveNumberLists) {
    struct Expect { const int32_t (*list)[2]; int first[12][2]; int last[4][2]; int leftOut[2];
                    double (*key)(int, int); };
    const Expect lists[] = {
        {shapes->TPAIRS, {{0,1},{1,0},{1,1},{0,2},{2,0},{1,2},{2,1},{2,2},{0,3},{3,0},{1,3},{3,1}},
         {{8,1},{2,8},{8,2},{6,6}}, {3,8}, [](int m, int n) { return m * m + n * n + 0.001 * m; }},
        {shapes->MPAIRS, {{0,1},{2,1},{4,1},{6,1},{8,1},{10,1},{1,2},{3,2},{5,2},{12,1},{7,2},{9,2}},
         {{26,3},{21,4},{12,5},{32,1}}, {14,5}, [](int m, int n) { return n * n + m * m / 36.0; }},
    };
    for (const Expect& e : lists) {
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(e.list[i][0], e.first[i][0]) << i;
            EXPECT_EQ(e.list[i][1], e.first[i][1]) << i;
        }
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(e.list[60 + i][0], e.last[i][0]) << i;
            EXPECT_EQ(e.list[60 + i][1], e.last[i][1]) << i;
        }
        // The first entry left out sorts right after the last kept one.
        const double lastKey = e.key(e.list[63][0], e.list[63][1]);
        const double outKey = e.key(e.leftOut[0], e.leftOut[1]);
        EXPECT_GE(outKey, lastKey);
        for (int i = 0; i < 64; ++i) EXPECT_FALSE(e.list[i][0] == e.leftOut[0] && e.list[i][1] == e.leftOut[1]);
    }
    // Equal Mobius keys keep the smaller m first: (6,3) before (18,1).
    int i63 = -1, i181 = -1;
    for (int i = 0; i < 64; ++i) {
        if (shapes->MPAIRS[i][0] == 6 && shapes->MPAIRS[i][1] == 3) i63 = i;
        if (shapes->MPAIRS[i][0] == 18 && shapes->MPAIRS[i][1] == 1) i181 = i;
    }
    ASSERT_GE(i63, 0);
    EXPECT_EQ(i181, i63 + 1);
}

// A simple eigenvalue sounds through one sub-partial carrying the whole kernel,
// all three gains with the sign of ra[4d]; a double one leaves slots 2 and 3 silent.
TEST_F(ShapesTest, DegreeSpreadsTheKernelSums) {
    quor::Shapes& s = *shapes;
    s.degree(5, 2.0, 4.0, 1.0, 0.5, 0.3, 0.2, 0.4, -0.1);
    const double Ain = std::sqrt(0.5), AL = std::sqrt(0.3), AR = std::sqrt(0.4);
    const double sign = s.ra[20] < 0 ? -1.0 : 1.0;
    EXPECT_NEAR(s.W.gi[20], sign * Ain, 1e-15);
    EXPECT_NEAR(s.W.gl[20], sign * AL * (0.2 / (Ain * AL)), 1e-15);
    EXPECT_NEAR(s.W.gr[20], sign * AR * (-0.1 / (Ain * AR)), 1e-15);
    for (int k = 21; k < 24; ++k) {
        EXPECT_EQ(s.W.ok[k], 1);
        EXPECT_EQ(s.W.gi[k], 0.0);
        EXPECT_EQ(s.W.gl[k], 0.0);
    }

    s.degree(6, 2.0, 4.0, 2.0, 0.5, 0.3, 0.2, 0.4, -0.1);
    double ii = 0, ll = 0, il = 0, rr = 0, ir = 0;
    for (int k = 24; k < 28; ++k) {
        ii += s.W.gi[k] * s.W.gi[k]; ll += s.W.gl[k] * s.W.gl[k]; il += s.W.gi[k] * s.W.gl[k];
        rr += s.W.gr[k] * s.W.gr[k]; ir += s.W.gi[k] * s.W.gr[k];
    }
    EXPECT_NEAR(ii, 0.5, 1e-14);
    EXPECT_NEAR(ll, 0.3, 1e-14);
    EXPECT_NEAR(il, 0.2, 1e-14);
    EXPECT_NEAR(rr, 0.4, 1e-14);
    EXPECT_NEAR(ir, -0.1, 1e-14);
    EXPECT_EQ(s.W.gi[26], 0.0);
    EXPECT_EQ(s.W.gi[27], 0.0);

    s.degree(7, 2.0, 4.0, std::nan(""), 1, 1, 1, 1, 1); // not a number: not in use
    EXPECT_EQ(s.W.ok[28], 0);
    s.degree(7, 2.0, 4.0, 3.0, 1e-15, 1, 1, 1, 1); // in use, silent
    EXPECT_EQ(s.W.ok[28], 1);
    EXPECT_EQ(s.W.gi[28], 0.0);
}

TEST_F(ShapesTest, NSphereExamples) {
    // Knob 0, a circle: harmonic when tuned, l / sqrt 2 when free.
    quor::ModeTable t = plain(0, 0.0, 0.3, true);
    for (int d = 0; d < 64; ++d) EXPECT_NEAR(t.ratio[4 * d], d + 1.0, 2e-6 * (d + 1)) << d;
    t = plain(0, 0.0, 0.3, false);
    EXPECT_NEAR(t.pitch, 1.0 / std::sqrt(2.0), 1e-15);
    // n = 2: 1, sqrt 3, sqrt 6 in both tunings, pitch 1.
    for (bool tune : {true, false}) {
        t = plain(0, 1.0 / 9.0, 0.3, tune);
        EXPECT_NEAR(t.ratio[0], 1.0, 1e-6);
        EXPECT_NEAR(t.ratio[4], std::sqrt(3.0), 1e-6);
        EXPECT_NEAR(t.ratio[8], std::sqrt(6.0), 1e-6);
        EXPECT_NEAR(t.pitch, 1.0, 1e-14);
    }
    // n = 3, free: pitch sqrt(3/2), second degree at 2.
    t = plain(0, 2.0 / 9.0, 0.3, false);
    EXPECT_NEAR(t.pitch, std::sqrt(1.5), 1e-14);
    EXPECT_NEAR(t.ratio[4], 2.0, 1e-6);
    // Any knob: degree d at sqrt((d+1)(d+n)).
    for (double g : {0.0, 0.37, 1.0}) {
        t = plain(0, g, 0.6, false);
        const double n = 1.0 + 9.0 * g;
        for (int d = 0; d < 64; ++d)
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(t.ratio[4 * d + j], std::sqrt((d + 1) * (d + n)) / std::sqrt(2.0), 1e-6 * (d + 1)) << g << " " << d;
    }
    // n = 10, l = 1: multiplicity 11, so all four sub-partials carry strike gain.
    t = plain(0, 1.0, 0.3, true);
    for (int j = 0; j < 4; ++j) EXPECT_NE(t.gi[j], 0.0f) << j;
    // p = 1 clamps the right pickup to pi - 0.02.
    plain(0, 0.5, 1.0, true);
    double rg2[66];
    quor::gegenbauerNorm(5.5, std::cos(pi - 0.02), rg2, 66);
    for (int l = 0; l < 66; ++l) EXPECT_NEAR(shapes->RG2[l], rg2[l], 1e-9) << l;
}

TEST_F(ShapesTest, DefaultObjectSpreadsItsFirstDegree) {
    quor::BuildOptions o; // N-Sphere at its default knob, mallet at default hardness, Bronze
    o.shape = 0; o.geo = quor::shapeInfo(0).def; o.pos = 0.3; o.tune = true; o.imperf = 0.15;
    o.rho = 0.45 - 0.37 * 0.6; o.bright = 0.2; o.grain = 4.0;
    const quor::ModeTable t = shapes->build(o);
    for (int k = 0; k < 4; ++k) {
        EXPECT_GT(t.ratio[k], 0.99685f) << k;
        EXPECT_LT(t.ratio[k], 0.99825f) << k;
    }
    EXPECT_NE(t.ratio[0], t.ratio[2]);
}

TEST_F(ShapesTest, TorusKleinMobiusExamples) {
    // Torus, aspect 1: (0,1) and (1,0) stay two degrees at the same frequency.
    quor::ModeTable t = plain(2, 0.0, 0.3, false);
    EXPECT_EQ(t.ratio[0], 1.0f);
    EXPECT_EQ(t.ratio[4], 1.0f);
    EXPECT_NE(t.gi[0], 0.0f);
    EXPECT_NE(t.gi[4], 0.0f);
    // Torus, aspect 1.5 tuned: degree 1 (1,0) is the lowest, degree 0 sits at 1.5.
    t = plain(2, 0.25, 0.3, true);
    EXPECT_NEAR(t.ratio[0], 1.5, 1e-7);
    EXPECT_NEAR(t.ratio[4], 1.0, 1e-7);
    // Klein, free: pitch 1.5; degree 1 (1,0) out of use between used slots.
    t = plain(3, 0.25, 0.3, false);
    EXPECT_NEAR(t.pitch, 1.5, 1e-15);
    for (int k = 4; k < 8; ++k) {
        EXPECT_EQ(t.ratio[k], 1.0f);
        EXPECT_TRUE(silent(t, k));
    }
    EXPECT_NE(t.gi[0], 0.0f);
    // Mobius: degree 0 (0,1) at frequency 1 with multiplicity 1 whatever the length.
    for (double g : {0.0, 0.4, 1.0}) {
        t = plain(4, g, 0.5, false);
        EXPECT_EQ(t.ratio[0], 1.0f);
        EXPECT_NE(t.gi[0], 0.0f);
        for (int k = 1; k < 4; ++k) EXPECT_TRUE(silent(t, k)) << k;
    }
    t = plain(4, 0.4, 0.5, false);
    EXPECT_NEAR(t.ratio[4], std::sqrt(1.0 + 4.0 / 36.0), 1e-7);
}

TEST_F(ShapesTest, BesselZeros) {
    struct Case { double nu; std::vector<double> zeros; };
    const Case cases[] = {
        {0.5, {pi, 2 * pi, 3 * pi, 4 * pi, 5 * pi, 6 * pi, 7 * pi, 8 * pi}},
        {-0.5, {0.5 * pi, 1.5 * pi, 2.5 * pi, 3.5 * pi, 4.5 * pi}},
        {0.0, {2.404825557695773, 5.520078110286311, 8.653727912911013, 11.791534439014281}},
        {1.0, {3.8317059702075125, 7.015586669815619, 10.173468135062722, 13.323691936314223}},
        {18.0, {23.256776085110037, 27.697898350855272}},
    };
    for (const Case& c : cases) {
        shapes->besselTable(c.nu);
        ASSERT_GE(shapes->bessel.count, int(c.zeros.size())) << c.nu;
        for (std::size_t k = 0; k < c.zeros.size(); ++k)
            EXPECT_NEAR(shapes->bessel.zeros[k], c.zeros[k], 1e-5) << c.nu << " zero " << k;
    }
    EXPECT_EQ(shapes->bessel.x0, 8.0);
    EXPECT_EQ(shapes->bessel.y.size(), 3601u);
    EXPECT_GE(shapes->bessel.count, 4);
    // The slope is taken at the end of the step holding the zero: J_{1/2}'(pi) =
    // -sqrt 2 / pi, off by about 1e-3 at 3.15. Table reads interpolate between
    // samples; below x0 they come from the series.
    shapes->besselTable(0.5);
    EXPECT_NEAR(shapes->bessel.dz[0], -std::sqrt(2.0) / pi, 2e-3);
    EXPECT_NEAR(shapes->besselAt(2.345), std::sqrt(2.0 / (pi * 2.345)) * std::sin(2.345), 5e-6);
    EXPECT_NEAR(shapes->besselAt(0.2), std::sqrt(2.0 / (pi * 0.2)) * std::sin(0.2), 1e-12);
    EXPECT_EQ(shapes->besselAt(100.0), shapes->bessel.y.back());
    EXPECT_EQ(quor::Shapes::besselSeries(0.0, 0.0), 1.0);
    EXPECT_EQ(quor::Shapes::besselSeries(0.7, 0.0), 0.0);
}

TEST_F(ShapesTest, NBallExamples) {
    // D = 1: orders 0 and 1 only, 32 slots in use, 8 sounding, harmonic.
    quor::ModeTable t = plain(1, 0.0, 0.3, true);
    int sounding = 0;
    for (int k = 0; k < 256; ++k) sounding += !silent(t, k);
    EXPECT_EQ(sounding, 8);
    for (int k = 32; k < 256; ++k) EXPECT_TRUE(t.ratio[k] == 1.0f && silent(t, k)) << k;
    std::vector<double> sounded;
    for (int k = 0; k < 32; ++k)
        if (!silent(t, k)) sounded.push_back(t.ratio[k]);
    std::sort(sounded.begin(), sounded.end());
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(sounded[i], i + 1.0, 2e-6 * (i + 1)) << i;
    EXPECT_NEAR(plain(1, 0.0, 0.3, false).pitch, 0.5, 1e-6);
    // D = 3: the lowest is pi (the in-step interpolation leaves 2.1e-6), then the
    // first zeros of J_{3/2} and J_{5/2}.
    EXPECT_EQ(plain(1, 2.0 / 7.0, 0.3, true).pitch, 1.0);
    EXPECT_NEAR(plain(1, 2.0 / 7.0, 0.3, false).pitch * pi, pi, 2.5e-6);
    t = plain(1, 2.0 / 7.0, 0.3, false);
    EXPECT_NEAR(t.ratio[16] * pi, 4.493409457909064, 1e-5);
    EXPECT_NEAR(t.ratio[32] * pi, 5.763459196894405, 1e-5);
    // D = 8: the lowest is the first zero of J_3.
    EXPECT_NEAR(plain(1, 1.0, 0.3, false).pitch, 6.380161895923984 / pi, 2e-6);
    // p = 0: strike radius 0.05, a large factor that normalises away.
    t = plain(1, 1.0, 0.0, true);
    double e = 0;
    for (int k = 0; k < 256; ++k) e += double(t.gi[k]) * t.gi[k];
    EXPECT_NEAR(e, 1.0, 1e-5);
}

// Invariants of every built table, over all shapes and the knob range.
TEST_F(ShapesTest, BuiltTableInvariants) {
    for (int shape = 0; shape < 8; ++shape)
        for (double g : {0.0, 0.13, 0.5, 0.87, 1.0})
            for (double p : {0.0, 0.21, 0.5, 1.0})
                for (double imperf : {0.0, 1.0}) {
                    quor::BuildOptions o;
                    o.shape = shape; o.geo = g; o.pos = p; o.tune = (shape % 2) == 0; o.imperf = imperf;
                    o.rho = 0.3; o.bright = 0.35; o.grain = imperf * 20.0;
                    const quor::ModeTable t = shapes->build(o);
                    SCOPED_TRACE(testing::Message() << "shape " << shape << " g " << g << " p " << p << " imperf " << imperf);
                    double e = 0, eo = 0;
                    for (int k = 0; k < 256; ++k) {
                        ASSERT_TRUE(std::isfinite(t.ratio[k]) && std::isfinite(t.gi[k]) && std::isfinite(t.gl[k]) && std::isfinite(t.gr[k]));
                        e += double(t.gi[k]) * t.gi[k];
                        eo += 0.5 * double(t.gi[k]) * t.gi[k] * (double(t.gl[k]) * t.gl[k] + double(t.gr[k]) * t.gr[k]);
                    }
                    EXPECT_EQ(t.strange, quor::Shapes::strangeness(shape, g));
                    // The tabulated shapes (a Koch drum struck on its held edge is
                    // silent) have their own checks in shapes_tabulated_test.cpp.
                    if (shape >= 5) continue;
                    EXPECT_NEAR(e, 1.0, 1e-5);
                    EXPECT_NEAR(eo, 0.0256, 0.0256 * 1e-5);
                    if (o.tune) EXPECT_EQ(t.pitch, 1.0);
                    // With no detune the four slots of a degree share one ratio.
                    if (imperf == 0.0)
                        for (int d = 0; d < 64; ++d)
                            for (int j = 1; j < 4; ++j) ASSERT_EQ(t.ratio[4 * d + j], t.ratio[4 * d]) << d;
                }
}

TEST_F(ShapesTest, StrikePointMovesOnlyGains) {
    for (int shape = 0; shape < 5; ++shape) {
        const quor::ModeTable a = plain(shape, 0.4, 0.1, false), b = plain(shape, 0.4, 0.8, false);
        bool gainsDiffer = false;
        for (int k = 0; k < 256; ++k) {
            ASSERT_EQ(a.ratio[k], b.ratio[k]) << shape << " " << k;
            gainsDiffer |= a.gi[k] != b.gi[k] || a.gl[k] != b.gl[k] || a.gr[k] != b.gr[k];
        }
        EXPECT_TRUE(gainsDiffer) << shape;
    }
}

TEST_F(ShapesTest, SilentSlotsStillSetTheLowestFrequency) {
    // Klein at es = 0: the lowest surviving degree (0,1) is a cos family and
    // sounds, but the sin family (1,1) is silent there; with no strike gain at
    // all the table is silent and the ratios still follow the natural frequencies.
    const quor::ModeTable t = plain(3, 0.0, 0.0, true);
    EXPECT_EQ(t.pitch, 1.0);
    for (int k = 8; k < 12; ++k) {
        EXPECT_TRUE(silent(t, k)) << k; // (1,1), sin(n * 0) = 0
        EXPECT_NEAR(t.ratio[k], std::sqrt(2.0), 1e-6);
    }
}

TEST_F(ShapesTest, BuildsAllocateNothingAndLeaveNoState) {
    quor::BuildOptions o;
    o.imperf = 0.3; o.rho = 0.2; o.bright = 0.3; o.grain = 7;
    o.shape = 1; o.geo = 0.0;
    const quor::ModeTable first = shapes->build(o);
    quor::ModeTable t;
    {
        quortest::AllocScope scope;
        for (int shape = 0; shape < 8; ++shape)
            for (double g : {0.0, 0.5, 1.0}) {
                o.shape = shape; o.geo = g;
                shapes->build(o, t);
            }
        EXPECT_EQ(scope.count(), 0u);
    }
    o.shape = 1; o.geo = 0.0;
    shapes->build(o, t);
    for (int k = 0; k < 256; ++k) {
        ASSERT_EQ(t.ratio[k], first.ratio[k]);
        ASSERT_EQ(t.gi[k], first.gi[k]);
        ASSERT_EQ(t.gl[k], first.gl[k]);
        ASSERT_EQ(t.gr[k], first.gr[k]);
    }
    EXPECT_EQ(t.pitch, first.pitch);
}

TEST_F(ShapesTest, OutOfRangeKnobsAreClamped) {
    const quor::ModeTable a = plain(0, -0.5, 1.7, false), b = plain(0, 0.0, 1.0, false);
    for (int k = 0; k < 256; ++k) {
        ASSERT_EQ(a.ratio[k], b.ratio[k]);
        ASSERT_EQ(a.gi[k], b.gi[k]);
    }
    EXPECT_EQ(a.strange, b.strange);
}

} // namespace
