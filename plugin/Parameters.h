#pragma once
// The one table of the instrument's 34 parameters, with their choice names
// and value texts. Everything else (the host layout, page identifiers,
// presets, state, learn map, the index into the processor's live values, the
// records the page is checked against) is derived from it. The choice names
// come from the synth's own records (objects, materials, exciters, bodies);
// the laws behind the value texts from ValueLaws.h. The layout reads live
// values through LiveValues, a view it does not own, so nothing here depends
// on the processor.

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <string>
#include <vector>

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

// The "mono" choice, in the engine's order.
inline constexpr std::array<const char*, 3> voiceModeNames{"Polyphonic", "Mono (retrigger)", "Legato"};

// Every parameter's live real value, readable from any thread without a lock.
// Its owner fills `raw` once the parameters exist; until then every row reads 0.
struct LiveValues {
    std::array<std::atomic<float>*, numParams> raw{};

    float operator[](int row) const noexcept {
        auto* p = (row >= 0 && row < numParams) ? raw[(size_t) row] : nullptr;
        return p != nullptr ? p->load(std::memory_order_relaxed) : 0.0f;
    }
};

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
// The same, reading the object and the material from `live`.
juce::String floatValueText(int row, float v, const LiveValues& live);

// The unit of row's value text ("s", "dB", "%", "st"), or "" when the text has
// none (choices, switches, "geo", "pan", "dark"). Hosts get it as the
// parameter's label.
const char* paramUnit(int row);

// The host's parameters. Their value texts read `live` whenever a host asks,
// so it must outlive them (nullptr: as if every value were 0).
juce::AudioProcessorValueTreeState::ParameterLayout createLayout(const LiveValues* live);
