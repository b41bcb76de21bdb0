/*
 * Checks that the static material and shape tables keep a fixed order, comparing every name and
 * every material decay against expected arrays, then spot-checking single fields of one material
 * and two shapes.
 */
#include <gtest/gtest.h>

#include <string>

#include "Material.h"
#include "ShapeInfo.h"

TEST(StaticTables, MaterialsAndShapesInTableOrder) {
    const char* materials[] = {"Rosewood", "Steel", "Bronze", "Brass", "Aluminum", "Glass", "Porcelain",
                               "Slate", "Ice", "Gut & Nylon", "Hide", "Aether", "Inverse"};
    const double decay[] = {0.9, 5, 8, 4, 9, 3.5, 1.8, 1.2, 1.5, 3, 0.6, 40, 6};
    for (int i = 0; i < quor::numMaterials; ++i) {
        EXPECT_EQ(std::string(quor::material(i).name), materials[i]);
        EXPECT_EQ(quor::material(i).decay, decay[i]);
    }
    // Index 12 is the last material, "Inverse", whose hf field is negative.
    EXPECT_EQ(quor::material(12).hf, -0.9);

    const char* shapes[] = {"N-Sphere", "N-Ball", "Flat Torus", "Klein Bottle",
                            "Mobius Strip", "Koch Drum", "Hyperbolic", "Fractal String"};
    for (int i = 0; i < quor::numShapes; ++i) EXPECT_EQ(std::string(quor::shapeInfo(i).name), shapes[i]);
    EXPECT_EQ(quor::shapeInfo(5).steps, 3);
    EXPECT_EQ(quor::shapeInfo(7).mod, -0.4);
}
