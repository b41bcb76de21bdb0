/*
 * Holds fixed per-object and per-exciter records and the knob arithmetic those records drive.
 * Builders and display code use it to snap a stepped knob, map 0..1 knob travel to a geometry
 * value, format that value, and turn exciter hardness into a contact size.
 */
#include "ShapeInfo.h"

#include <cmath>
#include <cstdio>

#include "CoreMath.h"

QUOR_NO_FP_CONTRACT

namespace quor {

// Nothing checks the range here, so index must already be 0..numShapes-1. The function-local
// static array is built on the first call.
const ShapeInfo& shapeInfo(int index) {
    static const ShapeInfo table[numShapes] = {
        {"sphere", "N-Sphere", "Dimensions", "Strike angle", 1.0 / 9.0, 4.0 / 9.0, 0, 1.0, 9.0},
        {"ball", "N-Ball", "Dimensions", "Strike depth", 2.0 / 7.0, 3.0 / 7.0, 0, 1.0, 7.0},
        {"torus", "Flat Torus", "Aspect", "Strike point", 0.25, 0.5, 0, 1.0, 2.0},
        {"klein", "Klein Bottle", "Aspect", "Seam distance", 0.25, 0.5, 0, 1.0, 2.0},
        {"mobius", "Mobius Strip", "Length", "Edge to middle", 0.4, 0.4, 0, 2.0, 10.0},
        {"koch", "Koch Drum", "Iterations", "Centre to tip", 1.0, 0.0, 3, 0.0, 3.0},
        {"bolza", "Hyperbolic", "Curvature term", "Centre to edge", 0.0, 1.0, 0, 0.0, 1.0},
        {"cantor", "Fractal String", "Dimension", "End to middle", 0.6, -0.4, 0, 0.5, 0.5},
    };
    return table[index];
}

double ShapeInfo::quantise(double g) const {
    // Example: with steps 3, g 0.6 gives floor(2.3) / 3 = 2/3. A continuous knob (steps 0) passes
    // through unchanged.
    return steps != 0 ? std::floor(steps * g + 0.5) / steps : g;
}

float ShapeInfo::quantise(float g) const {
    return steps != 0 ? std::floor((float) steps * g + 0.5f) / (float) steps : g;
}

// Koch row (base 0, scale 3, steps 3) at g 0.6 gives 0 + 3 / 3 * floor(2.3) = 2 iterations.
double ShapeInfo::geometry(double g) const {
    // Stepped knobs land on whole numbers: steps * g rounded, not scaled back.
    if (steps != 0) return geoBase + geoScale / steps * std::floor(steps * g + 0.5);
    return geoBase + geoScale * g;
}

std::string ShapeInfo::geometryText(double g) const {
    const double v = geometry(g);
    char buf[48];
    // The int cast truncates, so the whole number shown relies on geometry() already landing on
    // one.
    if (steps != 0)
        std::snprintf(buf, sizeof buf, "%d", (int) v);
    else
        std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

const ExciterInfo& exciterInfo(int index) {
    static const ExciterInfo table[numExciters] = {
        {"Mallet", 0.45, 0.37},
        {"Pluck", 0.22, 0.16},
        {"Bow", 0.25, 0.0},
    };
    return table[index];
}

// Example: Mallet at hardness 1 gives 0.45 - 0.37 = 0.08. Any index other than Mallet or Pluck,
// negative ones included, gets the bow's fixed 0.25.
double contactSize(int exciter, double hard) {
    if (exciter == static_cast<int>(Exciter::Mallet) || exciter == static_cast<int>(Exciter::Pluck)) {
        const ExciterInfo& e = exciterInfo(exciter);
        return e.rhoSoft - e.rhoHard * hard;
    }
    return exciterInfo(static_cast<int>(Exciter::Bow)).rhoSoft;  // the bow's contact does not follow hardness
}

} // namespace quor
