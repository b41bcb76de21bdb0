/*
 * Holds the thirteen materials in a function-local static table, built on first call, and returns
 * a reference by index; each row gives name, decay, hf, bright and grain in that order.
 */
#include "Material.h"

namespace quor {

const Material& material(int index) {
    static const Material table[numMaterials] = {
        {"Rosewood", 0.9, 1.1, 0.35, 12},
        {"Steel", 5, 0.55, 0.15, 3},
        {"Bronze", 8, 0.45, 0.2, 4},
        {"Brass", 4, 0.7, 0.25, 5},
        {"Aluminum", 9, 0.4, 0.3, 2},
        {"Glass", 3.5, 0.6, 0.2, 2},
        {"Porcelain", 1.8, 0.75, 0.3, 6},
        {"Slate", 1.2, 0.9, 0.35, 15},
        {"Ice", 1.5, 0.5, 0.1, 20},
        {"Gut & Nylon", 3, 1.3, 0.5, 1},
        {"Hide", 0.6, 1.0, 0.6, 8},
        {"Aether", 40, 0.05, 0.15, 0},
        {"Inverse", 6, -0.9, 0, 3},
    };
    return table[index];
}

} // namespace quor
