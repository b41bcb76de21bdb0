// quor::tables must hold exactly the numbers of the canonical data file it is
// generated from (read here at test time), and the data must be what it claims
// to be: the closed-form triangle and ordinary-string spectra, the Bolza
// surface's known lowest eigenvalues, unit-norm samples along the right paths.
#include "EigenTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Just enough JSON for the data file: objects, arrays, numbers, strings.
struct Json {
    std::map<std::string, Json> obj;
    std::vector<Json> arr;
    double num = 0;
    bool isNum = false;

    const Json& operator[](const std::string& k) const { return obj.at(k); }
    const Json& operator[](size_t i) const { return arr.at(i); }
};

class Parser {
public:
    explicit Parser(std::string text) : s(std::move(text)) {}
    Json parse() {
        Json v = value();
        ws();
        if (p != s.size()) throw std::runtime_error("trailing text");
        return v;
    }

private:
    std::string s;
    size_t p = 0;
    void ws() { while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) ++p; }
    void expect(char c) {
        ws();
        if (p >= s.size() || s[p] != c) throw std::runtime_error(std::string("expected ") + c);
        ++p;
    }
    std::string str() {
        expect('"');
        size_t e = s.find('"', p);
        std::string r = s.substr(p, e - p);
        p = e + 1;
        return r;
    }
    Json value() {
        ws();
        Json v;
        if (s[p] == '{') {
            ++p;
            ws();
            if (s[p] == '}') { ++p; return v; }
            for (;;) {
                std::string k = str();
                expect(':');
                v.obj[k] = value();
                ws();
                if (s[p] == ',') { ++p; continue; }
                expect('}');
                return v;
            }
        }
        if (s[p] == '[') {
            ++p;
            ws();
            if (s[p] == ']') { ++p; return v; }
            for (;;) {
                v.arr.push_back(value());
                ws();
                if (s[p] == ',') { ++p; continue; }
                expect(']');
                return v;
            }
        }
        if (s[p] == '"') { str(); return v; }
        char* end = nullptr;
        v.num = std::strtod(s.c_str() + p, &end);  // correctly rounded, as the compiler's literals
        if (end == s.c_str() + p) throw std::runtime_error("bad number");
        p = static_cast<size_t>(end - s.c_str());
        v.isNum = true;
        return v;
    }
};

const Json& canonical() {
    static const Json data = [] {
        std::ifstream f(std::string(QUOR_SOURCE_DIR) + "/tools/eigen/eigen_data.json");
        std::stringstream ss;
        ss << f.rdbuf();
        return Parser(ss.str()).parse();
    }();
    return data;
}

struct Named {
    std::string name;
    const quor::tables::SetRef* set;
    const Json* json;
};

std::vector<Named> allSets() {
    const Json& d = canonical();
    std::vector<Named> out;
    for (int i = 0; i < 4; ++i) out.push_back({"koch" + std::to_string(i), &quor::tables::koch[i], &d["koch"][i]});
    out.push_back({"bolza", &quor::tables::bolza, &d["bolza"]});
    for (int i = 0; i < quor::tables::cantorSets; ++i)
        out.push_back({"cantor" + std::to_string(i), &quor::tables::cantor[i], &d["cantor"]["sets"][i]});
    return out;
}

TEST(EigenTables, SameNumbersAsTheCanonicalFile) {
    const Json& d = canonical();
    EXPECT_EQ(d["ns"].num, quor::tables::ns);
    EXPECT_EQ(quor::tables::ns, 9);
    auto sets = allSets();
    ASSERT_EQ(sets.size(), 16u);
    size_t total = 0;
    for (const auto& [name, set, json] : sets) {
        const int n = set->n;
        EXPECT_EQ(n, name.rfind("cantor", 0) == 0 ? 128 : 256) << name;
        const std::pair<const char*, std::pair<const double*, int>> fields[] = {
            {"lam", {set->lam, n}}, {"s", {set->s, 9 * n}}, {"l", {set->l, n}}, {"r", {set->r, n}}};
        for (const auto& [fld, arr] : fields) {
            const Json& j = (*json)[fld];
            ASSERT_EQ(j.arr.size(), static_cast<size_t>(arr.second)) << name << "." << fld;
            for (int k = 0; k < arr.second; ++k)
                ASSERT_EQ(arr.first[k], j[k].num) << name << "." << fld << "[" << k << "]";
            total += j.arr.size();
        }
    }
    EXPECT_EQ(total, 32256u);
    // the per-set names reach the same arrays as the set table
    EXPECT_EQ(quor::tables::koch[2].s, quor::tables::koch2_s);
    EXPECT_EQ(quor::tables::bolza.r, quor::tables::bolza_r);
    EXPECT_EQ(quor::tables::cantor[10].lam, quor::tables::cantor10_lam);
    EXPECT_EQ(quor::tables::cantorD[0], 0.5);
    EXPECT_EQ(quor::tables::cantorD[10], 1.0);
}

TEST(EigenTables, EigenvaluesAscendingAndPositive) {
    for (const auto& [name, set, json] : allSets()) {
        EXPECT_GT(set->lam[0], 0.0) << name;
        for (int j = 1; j < set->n; ++j) ASSERT_LE(set->lam[j - 1], set->lam[j]) << name << " at " << j;
    }
}

double round4(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", x);
    return std::strtod(buf, nullptr);
}

TEST(EigenTables, KnownSpectra) {
    using namespace quor::tables;
    const double pi = 3.141592653589793;
    // unit equilateral triangle: (16 pi^2 / 9)(m^2 + mn + n^2), m, n >= 1
    std::vector<double> tri;
    for (int m = 1; m < 40; ++m)
        for (int n = 1; n < 40; ++n) tri.push_back(16 * pi * pi / 9 * (m * m + m * n + n * n));
    std::sort(tri.begin(), tri.end());
    for (int j = 0; j < 64; ++j) EXPECT_NEAR(koch0_lam[j], tri[j], 6e-4 * tri[j]) << j;
    // the ordinary string: (k pi)^2 to four digits, sqrt2 sin(k pi x) from 0.03 to 0.5
    for (int k = 1; k <= 128; ++k) EXPECT_EQ(cantor10_lam[k - 1], round4(k * k * pi * pi)) << k;
    for (int i = 0; i < 9; ++i) {
        const double x = 0.03 + 0.47 * i / 8;
        EXPECT_NEAR(cantor10_s[i], std::sqrt(2.0) * std::sin(pi * x), 6e-4) << i;
        EXPECT_NEAR(std::fabs(cantor10_s[9 * 2 + i]), std::fabs(std::sqrt(2.0) * std::sin(3 * pi * x)), 6e-4) << i;
    }
    // Bolza: 3.8388872588 three times, then 5.3536013412 four times
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(bolza_lam[j], 3.8388872588, 5e-4 * 3.84) << j;
    for (int j = 3; j < 7; ++j) EXPECT_NEAR(bolza_lam[j], 5.3536013412, 5e-4 * 5.35) << j;
    // the Koch drums' lowest eigenvalues fall with each iteration (the domain grows)
    EXPECT_GT(koch0_lam[0], koch1_lam[0]);
    EXPECT_GT(koch1_lam[0], koch2_lam[0]);
    EXPECT_GT(koch2_lam[0], koch3_lam[0]);
}

// Both pickups lie inside the triangle that every iteration keeps, so the two
// hear the drum alike, and the lowest mode (simple, and growing only a little
// with each iteration's added area) is much the same at every strike and
// pickup point. Data sampled from a mesh in the wrong place fails both.
TEST(EigenTables, KochPickupsHearTheDrumAlike) {
    const auto& k = quor::tables::koch;
    for (int i = 0; i < 4; ++i) {
        for (int count : {32, 256}) {
            double sl = 0, sr = 0;
            for (int j = 0; j < count; ++j) {
                sl += k[i].l[j] * k[i].l[j];
                sr += k[i].r[j] * k[i].r[j];
            }
            EXPECT_NEAR(10 * std::log10(sl / sr), 0.0, 1.0) << "iteration " << i << ", first " << count << " modes";
        }
        auto lowest = [&](int set, int point) { return point < 9 ? k[set].s[point] : point == 9 ? k[set].l[0] : k[set].r[0]; };
        for (int point = 0; point < 11; ++point)
            EXPECT_NEAR(lowest(i, point), lowest(0, point), 0.15 * lowest(0, 0)) << "iteration " << i << ", point " << point;
    }
}

TEST(EigenTables, KochStrikePathEndsOnTheBoundary) {
    // the last strike sample is the tip, where the drum is held
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 256; ++j) ASSERT_EQ(quor::tables::koch[i].s[9 * j + 8], 0.0) << i << " " << j;
}

} // namespace
