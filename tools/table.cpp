// quorvane-table: prints the mode table for one object description as JSON.
//   quorvane-table --shape 1 --geo 0.3 --pos 0.5 --tune 1 --imperf 0.1 --rho 0.2 --bright 0.2 --grain 4
// With no arguments it reads one JSON object with those keys per line from
// standard input and writes one table per line (the fast path for many cases).
// Keys left out take the default object (N-Sphere, mallet, Bronze).
#include "ShapeInfo.h"
#include "Shapes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

namespace {

const char* const kKeys[] = {"shape", "geo", "pos", "tune", "imperf", "rho", "bright", "grain"};

struct Input {
    double v[8];
    bool given[8] = {};
};

int keyIndex(const std::string& k) {
    for (int i = 0; i < 8; ++i)
        if (k == kKeys[i]) return i;
    return -1;
}

// A number written as JSON writes it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(const char* s) {
    auto digits = [&s] { const char* b = s; while (*s >= '0' && *s <= '9') ++s; return s > b; };
    if (*s == '-') ++s;
    if (*s == '0') ++s;
    else if (!digits()) return false;
    if (*s == '.' && (++s, !digits())) return false;
    if (*s == 'e' || *s == 'E') {
        ++s;
        if (*s == '+' || *s == '-') ++s;
        if (!digits()) return false;
    }
    return *s == '\0';
}

bool parseNumber(const char* s, double& out) {
    if (!isJsonNumber(s)) return false;
    char* end = nullptr;
    out = std::strtod(s, &end);
    return *end == '\0' && std::isfinite(out); // underflow to 0 is fine, overflow is not
}

// Checks the values and turns them into build options; false with a message on error.
bool toOptions(const Input& in, quor::BuildOptions& o, std::string& err) {
    double shape = in.given[0] ? in.v[0] : 0.0;
    if (shape != std::floor(shape) || shape < 0 || shape > 7) {
        err = "shape must be a whole number from 0 to 7";
        return false;
    }
    o.shape = int(shape);
    o.geo = in.given[1] ? in.v[1] : quor::shapeInfo(o.shape).def;
    o.pos = in.given[2] ? in.v[2] : 0.3;
    o.tune = in.given[3] ? in.v[3] >= 0.5 : true;
    o.imperf = in.given[4] ? in.v[4] : 0.15;
    o.rho = in.given[5] ? in.v[5] : quor::contactSize(static_cast<int>(quor::Exciter::Mallet), 0.6);
    o.bright = in.given[6] ? in.v[6] : 0.2;
    o.grain = in.given[7] ? in.v[7] : 4.0;
    return true;
}

void printArray(std::string& s, const char* name, const float* a) {
    char buf[32];
    s += '"';
    s += name;
    s += "\":[";
    for (int k = 0; k < quor::M; ++k) {
        std::snprintf(buf, sizeof buf, k ? ",%.9g" : "%.9g", double(a[k]));
        s += buf;
    }
    s += ']';
}

std::string toJson(const quor::ModeTable& t) {
    std::string s;
    s.reserve(16384);
    s += '{';
    printArray(s, "ratio", t.ratio);
    s += ',';
    printArray(s, "gi", t.gi);
    s += ',';
    printArray(s, "gl", t.gl);
    s += ',';
    printArray(s, "gr", t.gr);
    char buf[96];
    std::snprintf(buf, sizeof buf, ",\"pitch\":%.17g,\"strange\":%.17g}", t.pitch, t.strange);
    s += buf;
    return s;
}

// A flat JSON object whose values are numbers or true/false.
class LineParser {
public:
    explicit LineParser(const std::string& s) : s_(s) {}

    bool parse(Input& in, std::string& err) {
        ws();
        if (!eat('{')) return fail(err, "expected '{'");
        ws();
        if (eat('}')) return end(err);
        for (;;) {
            ws();
            std::string key;
            if (!string(key)) return fail(err, "expected a quoted key");
            ws();
            if (!eat(':')) return fail(err, "expected ':' after \"" + key + "\"");
            ws();
            const int idx = keyIndex(key);
            if (idx < 0) return fail(err, "unknown key \"" + key + "\"");
            double v;
            if (!value(v)) return fail(err, "value of \"" + key + "\" must be a finite number or true/false");
            in.v[idx] = v;
            in.given[idx] = true;
            ws();
            if (eat(',')) continue;
            if (eat('}')) return end(err);
            return fail(err, "expected ',' or '}'");
        }
    }

private:
    const std::string& s_;
    std::size_t i_ = 0;

    void ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
    }
    bool eat(char c) {
        if (i_ < s_.size() && s_[i_] == c) { ++i_; return true; }
        return false;
    }
    bool string(std::string& out) {
        if (!eat('"')) return false;
        while (i_ < s_.size() && s_[i_] != '"') {
            if (s_[i_] == '\\') return false; // no key needs an escape
            out += s_[i_++];
        }
        return eat('"');
    }
    bool value(double& v) {
        if (s_.compare(i_, 4, "true") == 0) { i_ += 4; v = 1.0; return true; }
        if (s_.compare(i_, 5, "false") == 0) { i_ += 5; v = 0.0; return true; }
        const std::size_t start = i_;
        while (i_ < s_.size() && std::strchr("+-0123456789.eE", s_[i_])) ++i_;
        return parseNumber(s_.substr(start, i_ - start).c_str(), v);
    }
    bool end(std::string& err) {
        ws();
        return i_ == s_.size() ? true : fail(err, "text after the closing '}'");
    }
    bool fail(std::string& err, const std::string& what) {
        err = what + " at column " + std::to_string(i_ + 1);
        return false;
    }
};

int usage() {
    std::fprintf(stderr,
                 "usage: quorvane-table [--shape N] [--geo X] [--pos X] [--tune 0|1] [--imperf X] "
                 "[--rho X] [--bright X] [--grain X]\n"
                 "       quorvane-table < options.jsonl   (one JSON object of those keys per line)\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    auto shapes = std::make_unique<quor::Shapes>();
    quor::ModeTable table;
    quor::BuildOptions o;
    std::string err;

    if (argc > 1) {
        Input in;
        for (int a = 1; a < argc; ++a) {
            const char* arg = argv[a];
            if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) return usage(), 0;
            if (std::strncmp(arg, "--", 2) != 0 || keyIndex(arg + 2) < 0) {
                std::fprintf(stderr, "quorvane-table: unknown option '%s'\n", arg);
                return usage();
            }
            const int idx = keyIndex(arg + 2);
            if (a + 1 >= argc) {
                std::fprintf(stderr, "quorvane-table: option '%s' needs a value\n", arg);
                return 2;
            }
            const char* val = argv[++a];
            double v;
            if (std::strcmp(val, "true") == 0) v = 1.0;
            else if (std::strcmp(val, "false") == 0) v = 0.0;
            else if (!parseNumber(val, v)) {
                std::fprintf(stderr, "quorvane-table: '%s' is not a finite number for %s\n", val, arg);
                return 2;
            }
            in.v[idx] = v;
            in.given[idx] = true;
        }
        if (!toOptions(in, o, err)) {
            std::fprintf(stderr, "quorvane-table: %s\n", err.c_str());
            return 2;
        }
        shapes->build(o, table);
        std::puts(toJson(table).c_str());
        return 0;
    }

    std::ios::sync_with_stdio(false);
    std::string line;
    long lineNo = 0;
    while (std::getline(std::cin, line)) {
        ++lineNo;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        Input in;
        if (!LineParser(line).parse(in, err) || !toOptions(in, o, err)) {
            std::fflush(stdout);
            std::fprintf(stderr, "quorvane-table: line %ld: %s\n", lineNo, err.c_str());
            return 1;
        }
        shapes->build(o, table);
        const std::string out = toJson(table);
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fputc('\n', stdout);
    }
    return 0;
}
