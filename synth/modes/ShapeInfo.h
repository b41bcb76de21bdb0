#pragma once
// The object record: everything that belongs to one of the eight objects
// rather than to its spectrum - its id and display name, what the geometry
// knob is called and how its 0..1 travel maps to the geometry value the
// builder uses (and is shown as), whether the knob is stepped, the knob's
// default, how far the mod wheel moves it and what the strike-point knob is
// called. The builders, the host's value texts, the learn map and the tools all
// read it from here; the page keeps the same records in its shapes script.
// Adding an object means a row here (and in the page), a builder and its
// strangeness.

#include <string>

namespace quor {

// The "shape" parameter's choices, in their order.
enum class Shape : int { Sphere, Ball, Torus, Klein, Mobius, Koch, Bolza, Cantor };

struct ShapeInfo {
    const char* id;
    const char* name;
    const char* pname;  // the geometry knob's label
    const char* sname;  // the strike-point knob's label
    double def;         // default geometry knob, 0..1
    double mod;         // knob travel at full mod wheel
    int steps;          // steps of a stepped knob (0: continuous)
    double geoBase;     // geometry value = geoBase + geoScale * (quantised) knob
    double geoScale;

    // A stepped knob snaps to the nearest of its steps + 1 positions.
    double quantise(double g) const;
    float quantise(float g) const;
    // The geometry value the builder uses for knob g (0..1).
    double geometry(double g) const;
    // The geometry value as shown: a whole number for a stepped knob, else two
    // decimals.
    std::string geometryText(double g) const;
};

constexpr int numShapes = 8;

// Index 0..7; callers clamp.
const ShapeInfo& shapeInfo(int index);
inline const ShapeInfo& shapeInfo(Shape s) { return shapeInfo(static_cast<int>(s)); }

// The "exciter" parameter's choices, in their order.
enum class Exciter : int { Mallet, Pluck, Bow };

struct ExciterInfo {
    const char* name;
    double rhoSoft;  // contact size at hardness 0
    double rhoHard;  // how much of it hardness 1 takes away
};

constexpr int numExciters = 3;

// Index 0..2; callers clamp.
const ExciterInfo& exciterInfo(int index);

// Contact size of the exciter at hardness hard (any index above the last
// plays as the bow).
double contactSize(int exciter, double hard);

} // namespace quor
