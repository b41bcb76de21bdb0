// Build time of one mode table per shape (the N-Ball integrates 16 Bessel
// orders; the others are closed forms or table reads). Goals on the
// development machine: N-Ball at most 2 ms, every other shape at most 0.1 ms,
// the tabulated shapes (Koch Drum, Hyperbolic, Fractal String) at every knob
// setting and strike position included.
#include "ShapeInfo.h"
#include "Shapes.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

void buildShape(benchmark::State& state) {
    static auto shapes = std::make_unique<quor::Shapes>();
    quor::BuildOptions o;
    o.shape = int(state.range(0));
    o.geo = quor::shapeInfo(o.shape).def;
    o.pos = 0.3;
    o.tune = true;
    o.imperf = 0.15;
    o.rho = 0.228;
    o.bright = 0.2;
    o.grain = 4.0;
    quor::ModeTable t;
    double g = 0.0;
    for (auto _ : state) {
        // Move the knob a little each time so nothing can be reused between builds.
        g += 1e-7;
        o.geo = quor::shapeInfo(o.shape).def + (g > 0.01 ? g = 0.0 : g);
        shapes->build(o, t);
        benchmark::DoNotOptimize(t);
    }
    state.SetLabel(quor::shapeInfo(o.shape).name);
}

BENCHMARK(buildShape)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

void buildBallAcrossDimensions(benchmark::State& state) {
    static auto shapes = std::make_unique<quor::Shapes>();
    quor::BuildOptions o;
    o.shape = 1;
    o.geo = double(state.range(0)) / 7.0;
    quor::ModeTable t;
    for (auto _ : state) {
        shapes->build(o, t);
        benchmark::DoNotOptimize(t);
    }
    state.SetLabel("D = " + std::to_string(1 + state.range(0)));
}

BENCHMARK(buildBallAcrossDimensions)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

// The tabulated shapes across their knobs: each Koch iteration, the Hyperbolic
// curvature term at both ends, Fractal String dimensions on and between the
// stored sets; strike positions on a stored sample and between two.
void buildTabulated(benchmark::State& state) {
    static auto shapes = std::make_unique<quor::Shapes>();
    struct Case { int shape; double geo; const char* label; };
    static const Case cases[] = {
        {5, 0.0, "Koch Drum, iteration 0"}, {5, 1.0 / 3.0, "Koch Drum, iteration 1"},
        {5, 2.0 / 3.0, "Koch Drum, iteration 2"}, {5, 1.0, "Koch Drum, iteration 3"},
        {6, 0.0, "Hyperbolic, curvature term 0"}, {6, 1.0, "Hyperbolic, curvature term 1"},
        {7, 0.0, "Fractal String, dimension 0.5"}, {7, 0.55, "Fractal String, dimension 0.775"},
        {7, 1.0, "Fractal String, dimension 1"},
    };
    const Case& c = cases[state.range(0)];
    quor::BuildOptions o;
    o.shape = c.shape;
    o.geo = c.geo;
    o.tune = false;
    o.imperf = 0.15;
    o.rho = 0.228;
    o.bright = 0.2;
    o.grain = 4.0;
    quor::ModeTable t;
    int i = 0;
    for (auto _ : state) {
        o.pos = (i++ & 1) ? 0.5 : 0.3;
        shapes->build(o, t);
        benchmark::DoNotOptimize(t);
    }
    state.SetLabel(c.label);
}

BENCHMARK(buildTabulated)->DenseRange(0, 8)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
