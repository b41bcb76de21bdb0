#pragma once
// Tunings: what frequency each of the 128 MIDI keys plays. A tuning is a
// Scala scale (.scl: a description and a list of pitches above the implicit
// 1/1, the last one the period) laid on the keys by a keyboard map (.kbm:
// which scale degree each key plays, and which key sounds at what frequency).
// Both readers are strict: a file they do not fully understand is refused
// with the line that stopped them, and the caller keeps its old tuning. They
// allocate, so they run on the message thread or in tools, never on the
// audio thread, which receives only the finished KeyTable.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

constexpr int numKeys = 128;

// Each key's frequency in Hz; 0 for a key that plays nothing.
using KeyTable = std::array<double, numKeys>;

// A key whose tuned frequency falls outside this range plays nothing.
constexpr double minKeyHz = 1.0;
constexpr double maxKeyHz = 20000.0;

// Larger files are refused before they are read.
constexpr std::size_t maxTuningFileBytes = 1 << 20;
// The most pitches a scale and the most entries a map may have.
constexpr int maxScaleSize = 4096;
constexpr int maxMapSize = 4096;

struct TuningError {
    int line = 0;  // 1-based; 0 when no single line is to blame
    std::string message;
    // "line 7: ..." (or the message alone).
    std::string text() const;
};

struct Scale {
    std::string description;
    std::vector<double> cents;  // degrees 1..n above 1/1; the last is the period
};

struct KeyboardMap {
    int size = 0;         // 0: every key plays the next degree
    int first = 0, last = 127;
    int middle = 60;      // the key that plays degree 0
    int reference = 69;   // the key tuned to referenceHz
    double referenceHz = 440.0;
    int octaveDegree = 0; // the degree one repeat of the map spans; 0: the period
    std::vector<int> degrees;  // per map position; -1 for an unmapped key ("x")
    int referenceLine = 0;     // where the reference key was given, for errors
};

// The 12-TET key table: 440 Hz at key 69, twelve equal steps to the octave.
KeyTable equalTemperament();
// Twelve steps of 100 cents, and the map a scale without a .kbm gets: every
// key the next degree, degree 0 on key 60, key 69 at 440 Hz.
Scale equalScale();
KeyboardMap linearMap();

// The file's bytes as UTF-8 text: kept as they are when they already are
// valid UTF-8 (leading byte-order marks dropped), otherwise read as
// Latin-1; control characters other than tab and line ends become spaces.
std::string tuningText(std::string_view bytes);

bool parseScale(std::string_view text, Scale& out, TuningError& error);
bool parseKeyboardMap(std::string_view text, KeyboardMap& out, TuningError& error);

// The keys' frequencies for a scale laid out by a map. Fails only when the
// map's reference key falls on an unmapped entry.
bool keyTable(const Scale& scale, const KeyboardMap& map, KeyTable& out, TuningError& error);

// A whole tuning from the texts of its two files, either of which may be
// empty (no scale: 12 equal steps; no map: the linear map above). On failure
// `error` says which file and line, and `out` is unchanged.
struct Tuning {
    std::string sclText, kbmText;
    Scale scale = equalScale();
    KeyboardMap map = linearMap();
    KeyTable keys = equalTemperament();

    bool isDefault() const { return sclText.empty() && kbmText.empty(); }
};
struct TuningFailure {
    bool inMap = false;  // the .kbm (or the two together) rather than the .scl
    TuningError error;
};
bool makeTuning(std::string_view scl, std::string_view kbm, Tuning& out, TuningFailure& failure);

} // namespace quor
