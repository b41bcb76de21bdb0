#pragma once
// Reading a processor's live values and the name of its current sound, for
// tests that compare instances before and after programs and state.
#include <vector>

#include "PluginProcessor.h"

inline std::vector<float> liveValues(const QuorProcessor& p) {
    std::vector<float> v;
    for (int row = 0; row < numParams; ++row) v.push_back(p.liveValue(row));
    return v;
}

inline juce::String nameOf(QuorProcessor& p) { return p.presetName(); }
