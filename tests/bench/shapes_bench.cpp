// Build time of one mode table per shape (the N-Ball integrates 16 Bessel
// orders; the others are closed forms or table reads). Goals on the
// development machine: N-Ball at most 2 ms, every other shape at most 0.1 ms.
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

} // namespace

BENCHMARK_MAIN();
