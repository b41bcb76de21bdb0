// Koch Drum, Hyperbolic and Fractal String: the tidying of the eigen data, the
// strike interpolation and the three builders.
//
// Exact checks compare the built tables with the eigen data held by the Shapes
// object (so they follow the data if it is regenerated). The published figures
// (first eigenvalues, Free-tuning pitches) came from an older, coarser solve;
// the builders keep their constant free references, so those figures are checked
// with a 0.3 % tolerance (the current data is within 0.2 % of them).
#include "EigenTables.h"
#include "Shapes.h"
#include "shapes_fixture.h"
#include "counters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double pi = 3.141592653589793;
constexpr double figureTol = 0.003; // relative, for the published figures

#define EXPECT_FIGURE(actual, figure) EXPECT_NEAR((actual), (figure), figureTol * std::fabs(figure))

using TabulatedTest = ShapesFixture;

quor::Shapes::Set fixture(std::vector<double> lam) {
    quor::Shapes::Set set;
    set.lam = lam;
    const std::size_t n = lam.size();
    for (std::size_t j = 0; j < n; ++j) {
        for (int i = 0; i < 9; ++i) set.s.push_back(double(j + 1) * (i + 1));
        set.l.push_back(0.5 + double(j));
        set.r.push_back(-0.25 - double(j));
    }
    return set;
}

TEST(TabulatedPrep, SignMakesEveryEigenfunctionPositiveAtTheStart) {
    quor::Shapes::Set set = fixture({1, 2, 3, 4});
    for (int i = 0; i < 9; ++i) set.s[9 + i] = -set.s[9 + i]; // eigenfunction 1 starts negative
    set.s[18] = 0.0;                                           // eigenfunction 2 starts at 0
    set.s[27] = -1.0;                                          // eigenfunction 3: outside n
    const quor::Shapes::Set before = set;
    quor::Shapes::prep(set, 3, 0.0);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(set.s[9 + i], -before.s[9 + i]) << i;
        EXPECT_EQ(set.s[i], before.s[i]) << i;
        EXPECT_EQ(set.s[18 + i], before.s[18 + i]) << i; // zero is left alone
        EXPECT_EQ(set.s[27 + i], before.s[27 + i]) << i;
    }
    EXPECT_EQ(set.l[1], -before.l[1]);
    EXPECT_EQ(set.r[1], -before.r[1]);
    EXPECT_EQ(set.l[0], before.l[0]);
    EXPECT_EQ(set.lam, before.lam); // no tolerance, no merge, however close
}

TEST(TabulatedPrep, MergeGroupsCloseEigenvalues) {
    // 1.0 / 1.003 / 1.0059: each step under 0.4 %, so one group of three although
    // the ends differ by 0.59 %. 2.0 .. 2.0025: five in a chain, cut at four.
    // 3.0 / 3.0121: 0.4033 %, just over. 7 / 7.02: the last pair of the set.
    quor::Shapes::Set set = fixture({1.0, 1.003, 1.0059, 2.0, 2.0005, 2.001, 2.0015, 2.0025, 3.0, 3.0121, 7.0, 7.02});
    quor::Shapes::prep(set, 12, 0.004);
    const double a = (1.0 + 1.003 + 1.0059) / 3.0;
    const double b = (((2.0 + 2.0005) + 2.001) + 2.0015) / 4.0;
    const std::vector<double> want = {a, a, a, b, b, b, b, 2.0025, 3.0, 3.0121, 7.01, 7.01};
    ASSERT_EQ(set.lam.size(), want.size());
    for (std::size_t j = 0; j < want.size(); ++j) EXPECT_DOUBLE_EQ(set.lam[j], want[j]) << j;

    // n limits the merge: the pair 5 / 5.001 lies partly outside.
    set = fixture({1.0, 1.001, 5.0, 5.001});
    quor::Shapes::prep(set, 3, 0.004);
    EXPECT_EQ(set.lam[0], set.lam[1]);
    EXPECT_EQ(set.lam[2], 5.0);
    EXPECT_EQ(set.lam[3], 5.001);
}

TEST(TabulatedPrep, StrikeAtInterpolatesTheNineSamples) {
    quor::Shapes::Set set = fixture({1, 2});
    for (int i = 0; i < 9; ++i) set.s[9 + i] = i * i + 0.5; // eigenfunction 1
    struct Case { double p, want; };
    const Case cases[] = {
        {0.0, 0.5}, {1.0, 64.5}, {0.5, 16.5}, {0.125, 1.5},
        {0.3, 0.6 * 4.5 + 0.4 * 9.5},  // u = 2.4
        {0.95, 0.4 * 49.5 + 0.6 * 64.5}, // u = 7.6, last interval
        {-0.2, 0.5}, {1.7, 64.5},
    };
    for (const Case& c : cases) EXPECT_NEAR(quor::Shapes::strikeAt(set, 1, c.p), c.want, 1e-12) << c.p;
    // The ends are the end samples exactly.
    EXPECT_EQ(quor::Shapes::strikeAt(set, 1, 0.0), set.s[9]);
    EXPECT_EQ(quor::Shapes::strikeAt(set, 1, 1.0), set.s[17]);
}

TEST_F(TabulatedTest, NumericFloorsEigenvaluesAtOrBelowTheShift) {
    quor::Shapes::Set set = fixture({0.1, 0.25, 1.0});
    shapes->numeric(set, 3, 2.0, 0.25);
    EXPECT_EQ(shapes->W.nat[0], std::sqrt(1e-6));
    EXPECT_EQ(shapes->W.nat[1], std::sqrt(1e-6));
    EXPECT_EQ(shapes->W.nat[2], std::sqrt(0.75));
    EXPECT_EQ(shapes->W.lam[2], 2.0);
    EXPECT_EQ(shapes->W.ok[0], 1);
    EXPECT_EQ(shapes->W.gl[1], 1.5);
    EXPECT_EQ(shapes->W.gr[1], -1.25);
}

TEST_F(TabulatedTest, TidiedSets) {
    const quor::Shapes& s = *shapes;
    ASSERT_EQ(s.bolza.lam.size(), 256u);
    for (const auto& set : s.koch) ASSERT_EQ(set.lam.size(), 256u);
    for (const auto& set : s.cantor) {
        ASSERT_EQ(set.lam.size(), 128u);
        ASSERT_EQ(set.s.size(), 9u * 128u);
        for (int j = 0; j < 128; ++j) ASSERT_GE(set.s[9 * j], 0.0) << j;
    }
    for (int j = 0; j < 256; ++j) ASSERT_GE(s.bolza.s[9 * j], 0.0) << j;
    // Bolza: ascending, the first triple merged, groups of at most four.
    for (int j = 1; j < 256; ++j) ASSERT_LE(s.bolza.lam[j - 1], s.bolza.lam[j]) << j;
    EXPECT_EQ(s.bolza.lam[0], s.bolza.lam[1]);
    EXPECT_EQ(s.bolza.lam[1], s.bolza.lam[2]);
    EXPECT_LT(s.bolza.lam[2], s.bolza.lam[3]);
    EXPECT_EQ(s.bolza.lam[7], s.bolza.lam[8]);
    // The construction tidies with exactly these settings: Koch as stored, the
    // Cantor strings by sign only, the Bolza surface merged at 0.4 %.
    auto raw = [](const quor::tables::SetRef& r) {
        quor::Shapes::Set set;
        set.lam.assign(r.lam, r.lam + r.n);
        set.s.assign(r.s, r.s + 9 * r.n);
        set.l.assign(r.l, r.l + r.n);
        set.r.assign(r.r, r.r + r.n);
        return set;
    };
    auto same = [](const quor::Shapes::Set& a, const quor::Shapes::Set& b) {
        return a.lam == b.lam && a.s == b.s && a.l == b.l && a.r == b.r;
    };
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(same(s.koch[i], raw(quor::tables::koch[i]))) << i;
    for (int i = 0; i < 11; ++i) {
        quor::Shapes::Set c = raw(quor::tables::cantor[i]);
        quor::Shapes::prep(c, 128, 0.0);
        EXPECT_TRUE(same(s.cantor[i], c)) << i;
    }
    quor::Shapes::Set b = raw(quor::tables::bolza);
    quor::Shapes::prep(b, 256, 0.004);
    EXPECT_TRUE(same(s.bolza, b));
    EXPECT_NE(s.bolza.lam, raw(quor::tables::bolza).lam);

    // The merge makes groups of up to four; longer runs of equal values can only
    // come from the stored data itself (two clusters that round to the same four
    // digits).
    auto longestRun = [](const double* lam) {
        int run = 1, longest = 1;
        for (int j = 1; j < 256; ++j) {
            run = lam[j] == lam[j - 1] ? run + 1 : 1;
            longest = std::max(longest, run);
        }
        return longest;
    };
    EXPECT_EQ(longestRun(s.bolza.lam.data()), std::max(4, longestRun(quor::tables::bolza.lam)));
    for (int j = 0; j < 256; ++j) ASSERT_NEAR(s.bolza.lam[j], quor::tables::bolza.lam[j], 0.012 * quor::tables::bolza.lam[j]) << j;

    // The published first eigenvalues (after tidying).
    struct Scale { const quor::Shapes::Set* set; std::vector<double> lam; };
    const Scale scales[] = {
        {&s.koch[0], {52.62, 122.7, 122.7, 210.3}}, {&s.koch[1], {40.25, 100.2, 100.2}},
        {&s.koch[2], {39.86, 98.71, 98.71}}, {&s.koch[3], {39.57, 97.97, 97.97}},
        {&s.bolza, {3.844667, 3.844667, 3.844667, 5.359, 5.359}},
        {&s.cantor[10], {pi * pi, 4 * pi * pi, 9 * pi * pi, 16 * pi * pi}},
        {&s.cantor[0], {18.66, 34.76, 209.0, 212.6, 445.3}},
    };
    for (const Scale& c : scales)
        for (std::size_t j = 0; j < c.lam.size(); ++j) EXPECT_FIGURE(c.set->lam[j], c.lam[j]) << j;
    EXPECT_FIGURE(s.bolza.lam[7], 8.2635);
}

TEST_F(TabulatedTest, KochIterationFromTheKnob) {
    struct Case { double g; int it; double pitch; };
    const Case cases[] = {
        {0.0, 0, 1.153168}, {1.0 / 6.0 - 1e-9, 0, 1.153168},
        {1.0 / 6.0, 1, 1.008556}, {0.5 - 1e-9, 1, 1.008556},
        {0.5, 2, 1.003658}, {5.0 / 6.0 - 1e-9, 2, 1.003658},
        {5.0 / 6.0, 3, 1.0}, {1.0, 3, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "g " << c.g);
        const quor::Shapes::Set& set = shapes->koch[c.it];
        const quor::ModeTable t = plain(5, c.g, 0.3, false);
        EXPECT_EQ(t.strange, 0.25 * c.it);
        EXPECT_DOUBLE_EQ(t.pitch, std::sqrt(set.lam[0]) / std::sqrt(39.57));
        EXPECT_FIGURE(t.pitch, c.pitch);
        for (int j = 0; j < 256; ++j) {
            ASSERT_EQ(shapes->W.lam[j], set.lam[j] * 0.06) << j;
            ASSERT_EQ(t.ratio[j], float(std::sqrt(set.lam[j]) / std::sqrt(39.57))) << j;
        }
        EXPECT_EQ(plain(5, c.g, 0.3, true).pitch, 1.0);
    }
}

// Strike position 0 reads exactly the first sample, 1 exactly the ninth. The
// Koch drum's ninth sample lies on its held edge: struck there it is silent.
TEST_F(TabulatedTest, StrikeAtTheEndsOfThePath) {
    struct Case { int shape; double g; const quor::Shapes::Set* set; };
    const Case cases[] = {
        {5, 0.0, &shapes->koch[0]}, {5, 1.0, &shapes->koch[3]},
        {6, 0.4, &shapes->bolza}, {7, 1.0, &shapes->cantor[10]}, {7, 0.0, &shapes->cantor[0]},
    };
    for (const Case& c : cases)
        for (int end : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "shape " << c.shape << " g " << c.g << " p " << end);
            const quor::ModeTable t = plain(c.shape, c.g, end, true);
            const int n = c.shape == 7 ? 128 : 256;
            for (int j = 0; j < n; ++j) ASSERT_EQ(shapes->W.gi[j], c.set->s[9 * j + 8 * end]) << j;
            if (c.shape == 5 && end == 1)
                for (int k = 0; k < 256; ++k) ASSERT_TRUE(silent(t, k)) << k;
        }
    // Just inside the edge the drum sounds again, with unit strike energy.
    const quor::ModeTable t = plain(5, 1.0, 0.98, true);
    double e = 0;
    for (int k = 0; k < 256; ++k) e += double(t.gi[k]) * t.gi[k];
    EXPECT_NEAR(e, 1.0, 1e-5);
}

TEST_F(TabulatedTest, HyperbolicCurvatureTerm) {
    const quor::Shapes::Set& b = shapes->bolza;
    for (double c : {0.0, 0.37, 1.0}) {
        SCOPED_TRACE(testing::Message() << "c " << c);
        const quor::ModeTable t = plain(6, c, 0.3, false);
        EXPECT_DOUBLE_EQ(t.pitch, std::sqrt(b.lam[0] - 0.25 * c) / std::sqrt(3.84));
        for (int j = 0; j < 256; ++j) {
            ASSERT_EQ(t.ratio[j], float(std::sqrt(b.lam[j] - 0.25 * c) / std::sqrt(3.84))) << j;
            ASSERT_EQ(shapes->W.lam[j], b.lam[j]) << j; // the contact low-pass keeps lambda
        }
        // The merged triple sounds as one frequency.
        EXPECT_EQ(t.ratio[0], t.ratio[1]);
        EXPECT_EQ(t.ratio[0], t.ratio[2]);
        EXPECT_EQ(t.strange, 1.0);
    }
    EXPECT_FIGURE(plain(6, 0.0, 0.3, false).pitch, 1.000607);
    EXPECT_FIGURE(plain(6, 1.0, 0.3, false).pitch, 0.967528);
}

TEST_F(TabulatedTest, FractalStringDimensions) {
    // Dimension 1: an ordinary string.
    quor::ModeTable t = plain(7, 1.0, 0.3, true);
    const double harmonic[] = {1, 2, 3.0001, 3.9998, 4.9996, 6.0};
    for (int j = 0; j < 6; ++j) EXPECT_FIGURE(t.ratio[j], harmonic[j]) << j;
    const quor::Shapes::Set& top = shapes->cantor[10];
    for (int j = 0; j < 128; ++j) ASSERT_EQ(t.ratio[j], float(std::sqrt(top.lam[j]) / std::sqrt(top.lam[0]))) << j;
    EXPECT_EQ(t.strange, 0.0);
    EXPECT_FIGURE(plain(7, 1.0, 0.3, false).pitch, 1.0);

    // Dimension 0.5, Free.
    t = plain(7, 0.0, 0.3, false);
    EXPECT_FIGURE(t.pitch, 1.37501);
    EXPECT_DOUBLE_EQ(t.pitch, std::sqrt(shapes->cantor[0].lam[0]) / pi);
    EXPECT_EQ(t.strange, 1.0);

    // Between sets 5 and 6, halfway: interpolated in frequency, not eigenvalue.
    t = plain(7, 0.55, 0.3, false);
    const quor::Shapes::Set &A = shapes->cantor[5], &B = shapes->cantor[6];
    EXPECT_FIGURE(t.pitch * pi, 3.463062);
    for (int j = 0; j < 128; ++j) {
        const double nat = 0.5 * std::sqrt(A.lam[j]) + 0.5 * std::sqrt(B.lam[j]);
        ASSERT_NEAR(shapes->W.nat[j], nat, 1e-12 * nat) << j;
        ASSERT_NEAR(shapes->W.lam[j], 0.1 * nat * nat, 1e-12 * nat * nat) << j;
        ASSERT_NEAR(shapes->W.gl[j], 0.5 * A.l[j] + 0.5 * B.l[j], 1e-12) << j;
        ASSERT_NEAR(shapes->W.gr[j], 0.5 * A.r[j] + 0.5 * B.r[j], 1e-12) << j;
    }
    EXPECT_NEAR(t.pitch * pi, 0.5 * std::sqrt(A.lam[0]) + 0.5 * std::sqrt(B.lam[0]), 1e-12);

    // Every stored dimension is reached at its knob value, and at the end
    // of the path nearest the string's end every mode is struck with a positive
    // gain: without the sign fix, modes stored with opposite signs in
    // neighbouring sets would cancel between them.
    for (int i = 0; i <= 10; ++i) {
        plain(7, i / 10.0, 0.3, true);
        for (int j = 0; j < 128; ++j) {
            const double nat = std::sqrt(shapes->cantor[i].lam[j]);
            ASSERT_NEAR(shapes->W.nat[j], nat, 1e-13 * nat) << i << " " << j;
        }
    }
    for (double g = 0.0; g <= 1.0; g += 0.025) {
        plain(7, g, 0.0, true);
        for (int j = 0; j < 128; ++j) ASSERT_GT(shapes->W.gi[j], 0.0) << g << " " << j;
    }
}

// Invariants of every tabulated table across the knob range, with the
// allocation probe around the builds.
TEST_F(TabulatedTest, BuiltTableInvariants) {
    const double knobs[] = {0.0, 0.1, 1.0 / 6.0, 0.3, 0.5, 0.55, 0.72, 5.0 / 6.0, 0.95, 1.0};
    const double positions[] = {0.0, 0.13, 0.5, 0.87, 1.0};
    const double freeRef[] = {std::sqrt(39.57), std::sqrt(3.84), pi};
    quor::ModeTable t;
    for (int shape = 5; shape < 8; ++shape)
        for (double g : knobs)
            for (double p : positions)
                for (int variant = 0; variant < 2; ++variant) {
                    quor::BuildOptions o;
                    o.shape = shape; o.geo = g; o.pos = p; o.tune = variant == 0; o.imperf = variant;
                    o.rho = 0.3; o.bright = 0.35; o.grain = 20.0 * variant;
                    {
                        quortest::AllocScope scope;
                        shapes->build(o, t);
                        ASSERT_EQ(scope.count(), 0u);
                    }
                    SCOPED_TRACE(testing::Message() << "shape " << shape << " g " << g << " p " << p << " variant " << variant);
                    const int used = shape == 7 ? 128 : 256;
                    double e = 0, eo = 0, lo = 1e300;
                    for (int k = 0; k < 256; ++k) {
                        ASSERT_TRUE(std::isfinite(t.ratio[k]) && std::isfinite(t.gi[k]) && std::isfinite(t.gl[k]) && std::isfinite(t.gr[k]));
                        e += double(t.gi[k]) * t.gi[k];
                        eo += 0.5 * double(t.gi[k]) * t.gi[k] * (double(t.gl[k]) * t.gl[k] + double(t.gr[k]) * t.gr[k]);
                        ASSERT_EQ(shapes->W.ok[k], k < used ? 1 : 0) << k;
                        if (k < used) {
                            ASSERT_GT(t.ratio[k], 0.0f) << k;
                            lo = std::min(lo, shapes->W.nat[k]);
                        } else {
                            ASSERT_TRUE(t.ratio[k] == 1.0f && silent(t, k)) << k;
                        }
                    }
                    EXPECT_EQ(t.strange, quor::Shapes::strangeness(shape, g));
                    EXPECT_DOUBLE_EQ(t.pitch, o.tune ? 1.0 : lo / freeRef[shape - 5]);
                    if (shape == 5 && p == 1.0) {
                        EXPECT_EQ(e, 0.0);
                        EXPECT_EQ(eo, 0.0);
                        continue;
                    }
                    EXPECT_NEAR(e, 1.0, 1e-5);
                    EXPECT_NEAR(eo, 0.0256, 0.0256 * 1e-5);
                }
}

TEST_F(TabulatedTest, StrikePointMovesOnlyGains) {
    for (int shape = 5; shape < 8; ++shape) {
        const quor::ModeTable a = plain(shape, 0.4, 0.1, false), b = plain(shape, 0.4, 0.8, false);
        bool gainsDiffer = false;
        for (int k = 0; k < 256; ++k) {
            ASSERT_EQ(a.ratio[k], b.ratio[k]) << shape << " " << k;
            gainsDiffer |= a.gi[k] != b.gi[k];
        }
        EXPECT_TRUE(gainsDiffer) << shape;
    }
}

} // namespace
