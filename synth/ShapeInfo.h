#pragma once
// Fixed per-object facts: the id, display name, geometry-knob label, the knob's
// default, how far the mod wheel moves it and whether it is stepped.

namespace quor {

struct ShapeInfo {
    const char* id;
    const char* name;
    const char* pname;
    double def;
    double mod;
    int steps;
};

constexpr int numShapes = 8;

// Index 0..7; callers clamp.
const ShapeInfo& shapeInfo(int index);

} // namespace quor
