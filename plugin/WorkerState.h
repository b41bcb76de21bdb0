#pragma once
// What the worker thread keeps between its turns and no other thread reads:
// the scratch table a build goes into before it is copied to the hand-off
// slot, the build options of the last table, and the room state (the
// microphone responses last made, the hall settings they were made with, the
// weights and the response last loaded). Times are the worker's millisecond clock.

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

#include "ModeTable.h"
#include "Shapes.h"

struct WorkerState {
    quor::ModeTable scratch;
    quor::BuildOptions lastKey;  // valid once the hand-off has delivered a table

    std::array<std::vector<float>, 3> micL, micR;
    double pendingHall = -1, pendingDark = -1;
    juce::uint32 roomChangedAt = 0;
    double builtHall = -1, builtDark = -1;
    double builtRate = 0;
    std::array<float, 3> lastMicWeights{-1.0f, -1.0f, -1.0f};
    juce::uint32 lastLoadAt = 0;
    std::vector<float> roomL, roomR;  // the response last loaded
    int roomLoads = 0;
};

inline bool sameBuildOptions(const quor::BuildOptions& a, const quor::BuildOptions& b) {
    return a.shape == b.shape && a.geo == b.geo && a.pos == b.pos && a.tune == b.tune && a.imperf == b.imperf &&
           a.rho == b.rho && a.bright == b.bright && a.grain == b.grain;
}
