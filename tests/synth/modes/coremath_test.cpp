/*
 * Tests the deterministic math in quor::dmath and the CoreMath helpers against the C library,
 * closed forms and a case file. Random sampling measures each function's distance from its std
 * counterpart in units in the last place, special values pin the edge behaviour, and the last test
 * demands bit-exact agreement with hex bit patterns read from coremath_cases.txt.
 */
#include "CoreMath.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Reinterprets both doubles as 64-bit integers and returns their distance; for finite values of
// one sign, neighbouring doubles differ by exactly 1.
int64_t ulps(double a, double b) {
    const int64_t ia = std::bit_cast<int64_t>(a), ib = std::bit_cast<int64_t>(b);
    return ia > ib ? ia - ib : ib - ia;
}

// The deterministic functions stand in for the C library's; they must be as
// accurate (within one unit in the last place of glibc's nearly exact results).
TEST(DMath, WithinOneUlpOfTheCLibrary) {
    // Seed 7 makes every run draw the same arguments, so a failure reproduces.
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    struct Range { const char* name; double (*ours)(double); double (*ref)(double); double lo, hi; };
    // Each captureless lambda converts to a plain function pointer, which taking the address of
    // the overloaded std function would not give; the narrow ranges put all samples near 0 or 1,
    // where the wide draws rarely land.
    const Range ranges[] = {
        {"exp", quor::dmath::exp, [](double x) { return std::exp(x); }, -745.0, 709.0},
        {"exp small", quor::dmath::exp, [](double x) { return std::exp(x); }, -1.0, 1.0},
        {"log", quor::dmath::log, [](double x) { return std::log(x); }, 1e-3, 1e3},
        {"log near 1", quor::dmath::log, [](double x) { return std::log(x); }, 0.9, 1.1},
        {"sin", quor::dmath::sin, [](double x) { return std::sin(x); }, -200.0, 200.0},
        {"cos", quor::dmath::cos, [](double x) { return std::cos(x); }, -200.0, 200.0},
        {"sin small", quor::dmath::sin, [](double x) { return std::sin(x); }, -0.8, 0.8},
        {"cos small", quor::dmath::cos, [](double x) { return std::cos(x); }, -0.8, 0.8},
    };
    for (const Range& r : ranges) {
        int64_t worst = 0;
        for (int i = 0; i < 200000; ++i) {
            const double x = r.lo + (r.hi - r.lo) * u(gen);
            worst = std::max(worst, ulps(r.ours(x), r.ref(x)));
        }
        // The worst case over 200000 samples may be at most one ulp; the range name identifies a
        // failure.
        EXPECT_LE(worst, 1) << r.name;
    }
    // Near multiples of pi/2 the reduction must not lose the result.
    for (int k = 1; k <= 64; ++k) {
        // The literal is the double nearest pi/2, so k times it falls close to a zero of sin or
        // cos, where argument reduction must keep enough bits.
        const double x = k * 1.5707963267948966;
        EXPECT_LE(ulps(quor::dmath::sin(x), std::sin(x)), 1) << k;
        EXPECT_LE(ulps(quor::dmath::cos(x), std::cos(x)), 1) << k;
    }
    double worstPow = 0.0;
    for (int i = 0; i < 200000; ++i) {
        const double x = 0.01 + 100.0 * u(gen), y = -6.0 + 12.0 * u(gen);
        // pow is judged by relative error rather than ulps, over bases 0.01 to 100.01 and
        // exponents -6 to 6.
        worstPow = std::max(worstPow, std::fabs(quor::dmath::pow(x, y) / std::pow(x, y) - 1.0));
    }
    EXPECT_LT(worstPow, 2e-14);
}

TEST(DMath, SpecialValues) {
    namespace dm = quor::dmath;
    constexpr double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(dm::exp(0.0), 1.0);
    EXPECT_EQ(dm::exp(-inf), 0.0);
    EXPECT_EQ(dm::exp(inf), inf);
    EXPECT_EQ(dm::exp(710.0), inf);
    EXPECT_GT(dm::exp(-745.0), 0.0); // subnormal, not flushed
    EXPECT_EQ(dm::log(1.0), 0.0);
    EXPECT_EQ(dm::log(0.0), -inf);
    EXPECT_EQ(dm::log(inf), inf);
    EXPECT_TRUE(std::isnan(dm::log(-1.0)));
    // This is the smallest positive subnormal; log must match std::log bit for bit there.
    EXPECT_EQ(dm::log(4.9406564584124654e-324), std::log(4.9406564584124654e-324));
    EXPECT_EQ(dm::sin(0.0), 0.0);
    EXPECT_EQ(dm::cos(0.0), 1.0);
    EXPECT_TRUE(std::isnan(dm::sin(inf)));
    EXPECT_EQ(dm::pow(0.3, 0.0), 1.0);
    EXPECT_EQ(dm::pow(0.0, 2.0), 0.0);
    EXPECT_EQ(dm::pow(0.0, -2.0), inf);
    EXPECT_DOUBLE_EQ(dm::pow(2.0, 10.0), 1024.0);
}

TEST(CoreMath, LogGamma) {
    // Besides closed values, such as ln sqrt(pi) at 0.5 and ln 24 at 5, the results are held to
    // std::lgamma with a tolerance scaled by the result's size.
    EXPECT_NEAR(quor::lgammaJS(1.0), 0.0, 1e-15);
    EXPECT_NEAR(quor::lgammaJS(2.0), 0.0, 1e-15);
    EXPECT_NEAR(quor::lgammaJS(0.5), 0.5723649429, 1e-10);
    EXPECT_NEAR(quor::lgammaJS(5.0), 3.1780538303, 1e-10);
    EXPECT_NEAR(quor::lgammaJS(0.25), 1.2880225247, 1e-10); // reflection branch
    EXPECT_EQ(quor::lgammaJS(0.0), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isfinite(quor::lgammaJS(-3.0))); // sin(-3 pi) is not exactly 0
    for (double x : {0.1, 0.7, 1.5, 3.3, 10.25, 40.0})
        EXPECT_NEAR(quor::lgammaJS(x), std::lgamma(x), 1e-12 * std::max(1.0, std::fabs(std::lgamma(x)))) << x;
}

TEST(CoreMath, SphereEigenvalueAndMultiplicity) {
    // Both cases fit l(l+n-1): 3·4 = 12 and 2·2.5 = 5.
    EXPECT_EQ(quor::sphereEigen(3, 2.0), 12.0);
    EXPECT_EQ(quor::sphereEigen(2, 1.5), 5.0);
    struct Case { int l; double n; double mult; };
    // The integer-n rows give 2l+1 at n=2 (7 for l=3), 2 for every l>0 at n=1, 1 at l=0 for any n,
    // and (l+1)^2 at n=3 (25 for l=4); fractional n exercises the general form.
    const Case cases[] = {{0, 0.3, 1.0},  {0, 7.0, 1.0},  {3, 2.0, 7.0},     {2, 4.0, 14.0},
                          {2, 1.0, 2.0},  {5, 1.0, 2.0},  {1, 1.5, 2.5},     {2, 1.5, 3.375},
                          {3, 1.5, 4.0625}, {4, 3.0, 25.0}, {1, 10.0, 11.0}, {2, 0.0, 0.0}};
    // The tiny absolute term lets the exact-zero case at n=0 pass a relative tolerance.
    for (const Case& c : cases) EXPECT_NEAR(quor::sphereMult(c.l, c.n), c.mult, 1e-12 * c.mult + 1e-300) << c.l << " " << c.n;
    EXPECT_TRUE(std::isnan(quor::sphereMult(1, 0.0)));
    EXPECT_NEAR(quor::sphereRatio(2, 3.0, true), std::sqrt(8.0 / 3.0), 1e-15);
    EXPECT_NEAR(quor::sphereRatio(1, 2.0, false), 1.0, 1e-15);
}

TEST(CoreMath, GegenbauerRows) {
    double out[66];
    // At parameter 1 the normalised rows equal cos(l·0.7), the Chebyshev values.
    quor::gegenbauerNorm(1.0, std::cos(0.7), out, 66);
    for (int l = 0; l < 66; ++l) EXPECT_NEAR(out[l], std::cos(l * 0.7), 1e-12) << l; // Chebyshev
    // Legendre values at 0.3, e.g. P2 = (3·0.09-1)/2 = -0.365.
    const double legendre[5] = {1, 0.3, -0.365, -0.3825, 0.0729375};
    quor::gegenbauerNorm(2.0, 0.3, out, 5);
    for (int l = 0; l < 5; ++l) EXPECT_NEAR(out[l], legendre[l], 1e-15) << l;
    // Every normalised row is 1 at x = 1, whatever the dimension.
    quor::gegenbauerNorm(6.3, 1.0, out, 66);
    for (int l = 0; l < 66; ++l) EXPECT_NEAR(out[l], 1.0, 1e-12) << l;
    double one[1] = {7.0};
    // With count 1 only entry 0 is written, and it becomes 1 whatever it held before.
    quor::gegenbauerNorm(3.0, 0.2, one, 1);
    EXPECT_EQ(one[0], 1.0);
}

TEST(CoreMath, MulberryDraws) {
    // A seeded generator must reproduce a fixed sequence to 5e-11, and seed 0 must give values in
    // [0, 1).
    quor::Mulberry32 rnd(20261110u);
    const double want[6] = {0.4758552480, 0.4372278384, 0.7736968538, 0.2937412660, 0.3471537437, 0.0854153440};
    for (double w : want) EXPECT_NEAR(rnd(), w, 5e-11);
    quor::Mulberry32 r2(0u);
    for (int i = 0; i < 10000; ++i) {
        const double v = r2();
        ASSERT_GE(v, 0.0);
        ASSERT_LT(v, 1.0);
        ASSERT_EQ(v * 4294967296.0, std::floor(v * 4294967296.0)); // k / 2^32 exactly
    }
}

} // namespace

namespace {

// The page script computed these bits; the plug-in must match every one, which
// is what lets the two copies of the table builder agree exactly.
TEST(DMath, SameBitsAsThePageScript) {
    std::ifstream in(std::string(QUOR_SOURCE_DIR) + "/tests/synth/modes/coremath_cases.txt");
    ASSERT_TRUE(in) << "missing coremath_cases.txt";
    // Parses hex into 64 bits reinterpreted as a double, so inputs and expected results avoid any
    // decimal rounding.
    auto bits = [](const std::string& h) { return std::bit_cast<double>(uint64_t(std::stoull(h, nullptr, 16))); };
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ss(line);
        std::string f, a, b, c;
        ss >> f >> a >> b;
        // A fourth token marks a two-argument case; then the fourth token holds the expected bits.
        const bool two = bool(ss >> c);
        double got;
        // sphereMult's integer l also arrives as double bits and is truncated by int(); an unknown
        // name, or pow or sphereMult without a fourth token, fails that line and is not counted.
        if (f == "exp") got = quor::dmath::exp(bits(a));
        else if (f == "log") got = quor::dmath::log(bits(a));
        else if (f == "sin") got = quor::dmath::sin(bits(a));
        else if (f == "cos") got = quor::dmath::cos(bits(a));
        else if (f == "lgamma") got = quor::lgammaJS(bits(a));
        else if (f == "pow" && two) got = quor::dmath::pow(bits(a), bits(b));
        else if (f == "sphereMult" && two) got = quor::sphereMult(int(bits(a)), bits(b));
        else { ADD_FAILURE() << "bad line: " << line; continue; }
        const double want = bits(two ? c : b);
        // Comparing raw bits means +0 against -0, or NaNs with different payloads, also fail.
        EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want)) << line << " got " << got << " want " << want;
        ++checked;
    }
    // Over 600 checked lines keeps a truncated or mostly commented file from passing with few
    // checks.
    EXPECT_GT(checked, 600);
}

} // namespace
