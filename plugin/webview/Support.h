#pragma once
// Pieces of the web view layer that tests reach on their own: the JSON writer
// for events, where the page's storage lives, and the reaper of helpers; and
// the layer's one line of log.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

namespace quor::webview {

// Appends value as JSON. Numbers that are not finite are written as 0, so the
// page never receives text that is not JSON; objects nested deeper than 64
// levels (or cyclic) are written as null.
void appendJson(std::string& out, const juce::var& value);

// One number as appendJson writes it, at `at`, which has room for at least
// maxJsonNumberChars; returns the end. A double that is a float widened is
// written as the float's shortest text (the float overload writes exactly what
// the widened double would give), any other double with every digit it needs.
// For text written without a juce::var, such as the tick.
inline constexpr std::size_t maxJsonNumberChars = 32;
char* writeJsonNumber(char* at, double value);
char* writeJsonNumber(char* at, float value);

// The page's local storage: "webview" in the per-user data folder
// ($XDG_DATA_HOME/Quorvane Dazurovuvaz One, ~/.local/share by default).
juce::File storageFolder();

// One line on stderr, named as the web view's.
void logLine(const juce::String& text);

// Collects ended helpers on a thread of its own, so the message thread never
// waits; one that has not quit a few seconds after its socket closed is killed.
class Reaper {
public:
    static Reaper& instance();
    void collect(int pid);
    // Helpers not yet collected (for tests).
    int pending();
    ~Reaper();

private:
    Reaper() = default;
    void run();
    struct State;
    State* state = nullptr;
};

}  // namespace quor::webview
