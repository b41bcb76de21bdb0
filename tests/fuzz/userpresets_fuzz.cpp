// "UserPresets.json": any text loads without harm, and a list that loads is
// saved as text that loads again to the same list.
#include <cstdint>

#include "UserData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // As the file is read: the framework picks the encoding and repairs bad UTF-8.
    const auto text = juce::String::createStringFromData(data, (int) std::min<size_t>(size, 1 << 20));
    juce::Array<juce::var> list;
    if (!userdata::readUserPresets(text, list)) {
        if (!list.isEmpty()) __builtin_trap();
        return 0;
    }
    const auto saved = userdata::fileText(juce::var(list));
    if (saved.replace("\r\n", "").containsChar('\n')) __builtin_trap();
    juce::Array<juce::var> again;
    if (!userdata::readUserPresets(saved, again) || again.size() != list.size()) __builtin_trap();
    if (userdata::fileText(juce::var(again)) != saved) __builtin_trap();
    return 0;
}
