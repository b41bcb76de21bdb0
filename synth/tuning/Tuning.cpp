#include "Tuning.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace quor {
namespace {

// Lines as the files come: LF, CR LF or a lone CR ends one.
class Lines {
public:
    explicit Lines(std::string_view t) : text(t) {}

    // The next line that is neither a comment nor (when skipBlank) blank.
    bool next(std::string_view& line, bool skipBlank = true) {
        while (pos < text.size()) {
            const std::size_t start = pos;
            std::size_t end = start;
            while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
            pos = end;
            if (pos < text.size()) {
                if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ++pos;
                ++pos;
            }
            ++number;
            const std::string_view l = text.substr(start, end - start);
            const std::string_view t = trim(l);
            if (!t.empty() && t.front() == '!') continue;
            if (skipBlank && t.empty()) continue;
            line = t;
            return true;
        }
        return false;
    }

    int lineNumber() const { return number; }
    // Where a missing line would have been.
    int endLine() const { return number + 1; }

    static std::string_view trim(std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
        return s;
    }

private:
    std::string_view text;
    std::size_t pos = 0;
    int number = 0;
};

// What stands before the first space: the value; the rest of a line is free text.
std::string_view firstWord(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && line[n] != ' ' && line[n] != '\t') ++n;
    return line.substr(0, n);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Shown in messages: a bad value quoted, cut short when long.
std::string quoted(std::string_view word) {
    std::string s(word.substr(0, 40));
    if (word.size() > 40) s += "...";
    return "\"" + s + "\"";
}

// A whole number, optionally signed.
bool readInteger(std::string_view w, long long& out) {
    bool negative = false;
    if (!w.empty() && (w.front() == '+' || w.front() == '-')) {
        negative = w.front() == '-';
        w.remove_prefix(1);
    }
    if (w.empty() || w.size() > 15) return false;
    long long v = 0;
    for (char c : w) {
        if (!isDigit(c)) return false;
        v = v * 10 + (c - '0');
    }
    out = negative ? -v : v;
    return true;
}

// Digits with one point somewhere and at least one digit, optionally signed.
bool readDecimal(std::string_view w, double& out) {
    bool negative = false;
    if (!w.empty() && (w.front() == '+' || w.front() == '-')) {
        negative = w.front() == '-';
        w.remove_prefix(1);
    }
    int points = 0, digits = 0;
    for (char c : w) {
        if (c == '.') ++points;
        else if (isDigit(c)) ++digits;
        else return false;
    }
    if (points != 1 || digits == 0 || w.size() > 64) return false;
    double v = 0;
    const auto [ptr, ec] = std::from_chars(w.data(), w.data() + w.size(), v, std::chars_format::fixed);
    if (ec != std::errc() || ptr != w.data() + w.size() || !std::isfinite(v)) return false;
    out = negative ? -v : v;
    return true;
}

// One pitch of a scale, in cents above 1/1.
bool readPitch(std::string_view w, double& cents, std::string& why) {
    if (w.find('.') != std::string_view::npos) {
        if (!readDecimal(w, cents)) {
            why = quoted(w) + " is not a number of cents";
            return false;
        }
        if (std::fabs(cents) > 1e6) {
            why = quoted(w) + " cents is out of range (at most a million either way)";
            return false;
        }
        return true;
    }
    const std::size_t slash = w.find('/');
    const std::string_view num = w.substr(0, slash);
    const std::string_view den = slash == std::string_view::npos ? std::string_view("1") : w.substr(slash + 1);
    const bool negative = !w.empty() && w.front() == '-';
    long long a = 0, b = 0;
    const bool plain = !num.empty() && !den.empty() && isDigit(num.front()) && isDigit(den.front());
    if (negative && readInteger(num, a) && readInteger(den, b)) {
        why = quoted(w) + " is a negative ratio";
        return false;
    }
    if (!plain || !readInteger(num, a) || !readInteger(den, b)) {
        why = quoted(w) + " is not a pitch: cents need a point (700.0), ratios a slash (3/2) or a whole number (2)";
        return false;
    }
    if (a > 2147483647 || b > 2147483647) {
        why = quoted(w) + ": numerator and denominator go up to 2147483647";
        return false;
    }
    if (a == 0 || b == 0) {
        why = quoted(w) + " is a ratio with a zero in it";
        return false;
    }
    cents = 1200.0 * std::log2(static_cast<double>(a) / static_cast<double>(b));
    return true;
}

long long floorDiv(long long a, long long b) {
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Cents of scale degree d above degree 0, for any d: whole periods plus a
// step within one.
double degreeCents(const Scale& s, long long d) {
    const long long n = static_cast<long long>(s.cents.size());
    const long long q = floorDiv(d, n), r = d - q * n;
    return static_cast<double>(q) * s.cents.back() + (r == 0 ? 0.0 : s.cents[static_cast<std::size_t>(r - 1)]);
}

// The key's cents above the middle key, false when the map leaves it out
// (the first/last range aside, which only the caller applies).
bool keyCents(const Scale& s, const KeyboardMap& m, int key, double& cents) {
    const long long off = key - m.middle;
    if (m.size == 0) {
        cents = degreeCents(s, off);
        return true;
    }
    const long long q = floorDiv(off, m.size), i = off - q * m.size;
    const int degree = i < static_cast<long long>(m.degrees.size()) ? m.degrees[static_cast<std::size_t>(i)] : -1;
    if (degree < 0) return false;
    const long long octave = m.octaveDegree == 0 ? static_cast<long long>(s.cents.size()) : m.octaveDegree;
    cents = static_cast<double>(q) * degreeCents(s, octave) + degreeCents(s, degree);
    return true;
}

// Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool validUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const int more = c < 0x80 ? 0 : (c >= 0xc2 && c <= 0xdf) ? 1 : (c >= 0xe0 && c <= 0xef) ? 2 : (c >= 0xf0 && c <= 0xf4) ? 3 : -1;
        if (more < 0 || s.size() - i <= static_cast<std::size_t>(more)) return false;
        for (int k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0xc0) != 0x80) return false;
        if (more >= 2) {
            const auto c1 = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xe0 && c1 < 0xa0) || (c == 0xed && c1 >= 0xa0) || (c == 0xf0 && c1 < 0x90) ||
                (c == 0xf4 && c1 >= 0x90))
                return false;
        }
        i += static_cast<std::size_t>(more) + 1;
    }
    return true;
}

bool fail(TuningError& e, int line, std::string message) {
    e.line = line;
    e.message = std::move(message);
    return false;
}

} // namespace

std::string TuningError::text() const {
    return line > 0 ? "line " + std::to_string(line) + ": " + message : message;
}

KeyTable equalTemperament() {
    KeyTable t{};
    for (int n = 0; n < numKeys; ++n) t[static_cast<std::size_t>(n)] = 440.0 * std::pow(2.0, (n - 69) / 12.0);
    return t;
}

Scale equalScale() {
    Scale s;
    s.description = "12-TET";
    for (int i = 1; i <= 12; ++i) s.cents.push_back(100.0 * i);
    return s;
}

KeyboardMap linearMap() { return KeyboardMap{}; }

std::string tuningText(std::string_view bytes) {
    while (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xef &&
        static_cast<unsigned char>(bytes[1]) == 0xbb && static_cast<unsigned char>(bytes[2]) == 0xbf)
        bytes.remove_prefix(3);
    const bool utf8 = validUtf8(bytes);
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) {
            out += ' ';
        } else if (c < 0x80 || utf8) {
            out += ch;
        } else {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

bool parseScale(std::string_view text, Scale& out, TuningError& error) {
    Lines lines(text);
    std::string_view line;
    Scale s;
    if (!lines.next(line, false)) return fail(error, lines.endLine(), "the file ends before the description line");
    s.description = std::string(line);
    if (!lines.next(line)) return fail(error, lines.endLine(), "the file ends before the number of pitches");
    long long count = 0;
    const std::string_view word = firstWord(line);
    if (!readInteger(word, count) || count < 0)
        return fail(error, lines.lineNumber(), quoted(word) + " is not a number of pitches");
    if (count == 0) return fail(error, lines.lineNumber(), "a scale needs at least one pitch (the last is its period)");
    if (count > maxScaleSize)
        return fail(error, lines.lineNumber(),
                    std::to_string(count) + " pitches is more than the " + std::to_string(maxScaleSize) + " allowed");
    for (long long i = 0; i < count; ++i) {
        if (!lines.next(line))
            return fail(error, lines.endLine(),
                        "the file ends after " + std::to_string(i) + " of " + std::to_string(count) + " pitches");
        double cents = 0;
        std::string why;
        if (!readPitch(firstWord(line), cents, why)) return fail(error, lines.lineNumber(), why);
        s.cents.push_back(cents);
    }
    if (lines.next(line))
        return fail(error, lines.lineNumber(),
                    "more pitches than the " + std::to_string(count) + " the file announces");
    out = std::move(s);
    return true;
}

bool parseKeyboardMap(std::string_view text, KeyboardMap& out, TuningError& error) {
    Lines lines(text);
    std::string_view line;
    KeyboardMap m;
    // The seven numbers before the entries, in file order.
    struct Field {
        const char* name;
        int* value;
        long long lo, hi;
    };
    const Field head[] = {{"map size", &m.size, 0, maxMapSize},
                          {"first note", &m.first, 0, 127},
                          {"last note", &m.last, 0, 127},
                          {"middle note", &m.middle, 0, 127},
                          {"reference note", &m.reference, 0, 127}};
    int lastLine = 0;
    for (const Field& f : head) {
        if (!lines.next(line)) return fail(error, lines.endLine(), std::string("the file ends before the ") + f.name);
        long long v = 0;
        const std::string_view word = firstWord(line);
        if (!readInteger(word, v))
            return fail(error, lines.lineNumber(), std::string("the ") + f.name + " " + quoted(word) + " is not a whole number");
        if (v < f.lo || v > f.hi)
            return fail(error, lines.lineNumber(),
                        std::string("the ") + f.name + " " + std::to_string(v) + " is outside " + std::to_string(f.lo) +
                            ".." + std::to_string(f.hi));
        *f.value = static_cast<int>(v);
        if (f.value == &m.reference) m.referenceLine = lines.lineNumber();
        if (f.value == &m.last) lastLine = lines.lineNumber();
    }
    if (m.last < m.first)
        return fail(error, lastLine, "the last note " + std::to_string(m.last) + " is below the first note " +
                                                       std::to_string(m.first));

    if (!lines.next(line)) return fail(error, lines.endLine(), "the file ends before the reference frequency");
    {
        const std::string_view word = firstWord(line);
        long long whole = 0;
        double hz = 0;
        if (readInteger(word, whole)) hz = static_cast<double>(whole);
        else if (!readDecimal(word, hz))
            return fail(error, lines.lineNumber(), "the reference frequency " + quoted(word) + " is not a number");
        if (!(hz >= minKeyHz && hz <= maxKeyHz))
            return fail(error, lines.lineNumber(), "the reference frequency " + std::string(word) + " Hz is outside 1..20000 Hz");
        m.referenceHz = hz;
    }

    if (!lines.next(line)) return fail(error, lines.endLine(), "the file ends before the octave degree");
    {
        long long v = 0;
        const std::string_view word = firstWord(line);
        if (!readInteger(word, v) || v < 0 || v > 1000000)
            return fail(error, lines.lineNumber(), "the octave degree " + quoted(word) + " is not a whole number from 0 on");
        m.octaveDegree = static_cast<int>(v);
    }

    while (lines.next(line)) {
        const std::string_view word = firstWord(line);
        if (static_cast<int>(m.degrees.size()) >= m.size)
            return fail(error, lines.lineNumber(),
                        m.size == 0 ? std::string("a map of size 0 (linear) has no entries")
                                    : "more entries than the map size " + std::to_string(m.size));
        long long v = 0;
        if (word == "x" || word == "X") {
            m.degrees.push_back(-1);
        } else if (readInteger(word, v) && v >= 0 && v <= 1000000) {
            m.degrees.push_back(static_cast<int>(v));
        } else {
            return fail(error, lines.lineNumber(), quoted(word) + " is neither a scale degree (0 on) nor x");
        }
    }
    out = std::move(m);
    return true;
}

bool keyTable(const Scale& scale, const KeyboardMap& map, KeyTable& out, TuningError& error) {
    if (scale.cents.empty()) return fail(error, 0, "the scale has no pitches");
    double refCents = 0;
    if (!keyCents(scale, map, map.reference, refCents))
        return fail(error, map.referenceLine,
                    "the reference note " + std::to_string(map.reference) + " falls on an unmapped key");
    KeyTable t{};
    for (int key = 0; key < numKeys; ++key) {
        double cents = 0;
        if (key < map.first || key > map.last || !keyCents(scale, map, key, cents)) continue;
        const double hz = map.referenceHz * std::exp2((cents - refCents) / 1200.0);
        if (hz >= minKeyHz && hz <= maxKeyHz) t[static_cast<std::size_t>(key)] = hz;
    }
    out = t;
    return true;
}

bool makeTuning(std::string_view scl, std::string_view kbm, Tuning& out, TuningFailure& failure) {
    Tuning t;
    t.sclText = std::string(scl);
    t.kbmText = std::string(kbm);
    if (!scl.empty() && !parseScale(scl, t.scale, failure.error)) {
        failure.inMap = false;
        return false;
    }
    failure.inMap = true;
    if (!kbm.empty() && !parseKeyboardMap(kbm, t.map, failure.error)) return false;
    if (t.isDefault()) t.keys = equalTemperament();
    else if (!keyTable(t.scale, t.map, t.keys, failure.error)) return false;
    out = std::move(t);
    return true;
}

} // namespace quor
