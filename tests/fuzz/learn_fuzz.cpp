// "MidiLearn.json": any text loads without harm into entries 0..127 that name
// real rows, and the map saved from it loads back to the same map.
#include <cstdint>

#include "UserData.h"

namespace {
const char* const ids[] = {"shape", "geo", "pos", "hard", "decay", "vol", "bendRange"};
int rowOf(const juce::String& id) {
    for (int i = 0; i < (int) std::size(ids); ++i)
        if (id == ids[i]) return i;
    return -1;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // As the file is read: the framework picks the encoding and repairs bad UTF-8.
    const auto text = juce::String::createStringFromData(data, (int) std::min<size_t>(size, 1 << 20));
    userdata::LearnRows rows;
    rows.fill(-1);
    if (!userdata::readLearnMap(text, rowOf, rows)) return 0;
    for (int r : rows)
        if (r < -1 || r >= (int) std::size(ids)) __builtin_trap();

    const auto saved = userdata::fileText(userdata::learnMapObject(rows, [](int r) { return juce::String(ids[r]); }));
    userdata::LearnRows again;
    again.fill(-1);
    if (!userdata::readLearnMap(saved, rowOf, again) || again != rows) __builtin_trap();
    return 0;
}
