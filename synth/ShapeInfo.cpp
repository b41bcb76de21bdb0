/*
 * Returns the fixed facts of each shape from one read-only table, looked up by index.
 */
#include "ShapeInfo.h"

namespace quor {

const ShapeInfo& shapeInfo(int index) {
    // Built once, on the first call; entry order fixes each shape's index, from 0 sphere to 7
    // cantor.
    static const ShapeInfo table[numShapes] = {
        {"sphere", "N-Sphere", "Dimensions", 1.0 / 9.0, 4.0 / 9.0, 0},
        {"ball", "N-Ball", "Dimensions", 2.0 / 7.0, 3.0 / 7.0, 0},
        {"torus", "Flat Torus", "Aspect", 0.25, 0.5, 0},
        {"klein", "Klein Bottle", "Aspect", 0.25, 0.5, 0},
        {"mobius", "Mobius Strip", "Length", 0.4, 0.4, 0},
        {"koch", "Koch Drum", "Iterations", 1.0, 0.0, 3},
        {"bolza", "Hyperbolic", "Curvature term", 0.0, 1.0, 0},
        {"cantor", "Fractal String", "Dimension", 0.6, -0.4, 0},
    };
    // Unchecked: index must be within 0..numShapes-1.
    return table[index];
}

} // namespace quor
