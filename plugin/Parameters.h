#pragma once
// The one table of the instrument's 34 parameters. Everything else (the host
// layout, value texts, page identifiers, presets, state, learn map, the index
// into the processor's live values) is derived from it.

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>
#include <vector>

class QuorProcessor;

struct PDef {
    enum Kind : int { Float = 0, Choice = 1, Bool = 2, Int = 3 };

    const char* id;
    const char* name;
    int kind;
    float min;
    float max;
    float def;
    std::vector<std::string> choices;
    bool global;
};

constexpr int numParams = 34;

// Built once under a thread-safe static initialisation; any thread may call it.
const std::vector<PDef>& paramDefs();

// Row index of an identifier (exact, case-sensitive), or -1.
int paramIndex(const char* id);
inline int paramIndex(const juce::String& id) { return paramIndex(id.toRawUTF8()); }

// A real value as parameter `row` keeps it: within its range and, for a
// choice, a switch or an integer, on the nearest step (a half goes up, as the
// framework snaps them). Setting stepped values through this keeps hosts from
// being told of a value between two steps.
float onStep(int row, float v);

// The text the host shows for a float parameter's real value v. `shape` and
// `material` are the live values of those parameters (only "geo" and "decay"
// read them).
juce::String floatValueText(int row, float v, float shape, float material);

// The unit of row's value text ("s", "dB", "%", "st"), or "" when the text has
// none (choices, switches, "geo", "pan", "dark"). Hosts get it as the
// parameter's label.
const char* paramUnit(int row);

juce::AudioProcessorValueTreeState::ParameterLayout createLayout(QuorProcessor* processor);
