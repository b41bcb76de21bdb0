#pragma once
// One quor::Shapes for a whole test suite (it is large and slow to build) and
// a plain build: no detune, no contact filter, no tilt, so ratio = natural
// frequency / reference and the workspace keeps the raw strike values.
#include <gtest/gtest.h>

#include <memory>

#include "Shapes.h"

class ShapesFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shapes = std::make_unique<quor::Shapes>(); }
    static void TearDownTestSuite() { shapes.reset(); }

    static quor::ModeTable plain(int shape, double geo, double pos, bool tune) {
        quor::BuildOptions o;
        o.shape = shape; o.geo = geo; o.pos = pos; o.tune = tune;
        o.imperf = 0.0; o.rho = 0.0; o.bright = 0.0; o.grain = 0.0;
        return shapes->build(o);
    }
    static bool silent(const quor::ModeTable& t, int k) {
        return t.gi[k] == 0.0f && t.gl[k] == 0.0f && t.gr[k] == 0.0f;
    }

    static inline std::unique_ptr<quor::Shapes> shapes;
};
