// Costs of the audio path after the engine: the body bank per sample for each
// body, the impulse-response synthesis for each microphone with the longest
// hall, and the limiter and clipper per sample. Figures are printed as
// counters (per_sample, CPU time per sample) or as the benchmark time (makeIR, in ms).

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "BodyBank.h"
#include "MicIR.h"
#include "OutputStage.h"

namespace {

constexpr double fs = 48000;
constexpr int chunk = 512;

std::vector<double> noise(int n, unsigned seed) {
    std::vector<double> v(n);
    for (double& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = seed / 4294967296.0 - 0.5;
    }
    return v;
}

void perSample(benchmark::State& state, int samplesPerIteration) {
    state.counters["per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * samplesPerIteration,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BodyBank(benchmark::State& state) {
    const int body = static_cast<int>(state.range(0));
    quor::BodyBank bank;
    bank.setup(body, fs);
    const std::vector<double> inL = noise(chunk, 1), inR = noise(chunk, 2);
    std::vector<double> outL(chunk), outR(chunk);
    for (auto _ : state) {
        std::fill(outL.begin(), outL.end(), 0.0);
        std::fill(outR.begin(), outR.end(), 0.0);
        bank.process(inL.data(), inR.data(), outL.data(), outR.data(), chunk);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    }
    perSample(state, chunk);
    state.SetLabel(quor::bodyDef(body).name);
    state.counters["resonators"] = bank.count;
}
BENCHMARK(BM_BodyBank)->DenseRange(1, 6);

void BM_BodySetup(benchmark::State& state) {
    quor::BodyBank bank;
    int body = 1;
    for (auto _ : state) {
        bank.setup(body, fs);
        body = body % 6 + 1;
        benchmark::DoNotOptimize(bank.resonators);
    }
}
BENCHMARK(BM_BodySetup);

void BM_MakeIR(benchmark::State& state) {
    const int mic = static_cast<int>(state.range(0));
    // The worker keeps its response arrays between remakes, so they are
    // reused here as well.
    std::vector<float> left, right;
    for (auto _ : state) {
        quor::makeIR(quor::micDef(mic), fs, 0.3 * std::pow(40.0, 1.0), 0.5, left, right, 1000 + mic);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetLabel(mic == 0 ? "mic2m" : mic == 1 ? "micAud" : "micAmb");
    state.counters["samples"] = static_cast<double>(left.size());
    perSample(state, static_cast<int>(left.size()));
}
BENCHMARK(BM_MakeIR)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Limiter and clipper on a signal whose level sweeps through the quiet range,
// the knee and the 6:1 line.
void BM_LimiterClip(benchmark::State& state) {
    quor::Limiter lim;
    lim.prepare(fs);
    std::vector<double> x = noise(4096, 3);
    for (size_t i = 0; i < x.size(); ++i) x[i] *= 4 * (0.5 + 0.5 * std::sin(i * 0.003));
    double sink = 0;
    for (auto _ : state) {
        for (double v : x) {
            const double g = lim.next(std::abs(v));
            sink += quor::softClip(v * g);
        }
        benchmark::DoNotOptimize(sink);
    }
    perSample(state, static_cast<int>(x.size()));
}
BENCHMARK(BM_LimiterClip);

// The whole after-room step (close, limiter, clipper, width, pan, peak) at a
// quiet level (limiter idle) and a loud one (limiter working).
void BM_OutputFinish(benchmark::State& state) {
    const float level = state.range(0) ? 1.5f : 0.05f;
    quor::OutputStage stage;
    quor::OutputTargets t;
    t.vol = 0.7;
    t.micClose = 0.707;
    t.width = 0.6;
    t.pan = 0.4;
    stage.prepare(fs, t);
    std::vector<float> mixL(chunk), mixR(chunk), room(chunk), outL(chunk), outR(chunk);
    const std::vector<double> n1 = noise(chunk, 4), n2 = noise(chunk, 5), n3 = noise(chunk, 6);
    for (int i = 0; i < chunk; ++i) {
        mixL[i] = static_cast<float>(level * n1[i]);
        mixR[i] = static_cast<float>(level * n2[i]);
        room[i] = static_cast<float>(0.1 * level * n3[i]);
    }
    for (auto _ : state) {
        float peak = stage.finish(mixL.data(), mixR.data(), room.data(), room.data(), outL.data(), outR.data(), chunk, 0);
        benchmark::DoNotOptimize(peak);
    }
    perSample(state, chunk);
    state.SetLabel(state.range(0) ? "loud" : "quiet");
}
BENCHMARK(BM_OutputFinish)->Arg(0)->Arg(1);

// The before-room step with the largest body (the bank dominates).
void BM_OutputMix(benchmark::State& state) {
    const int body = static_cast<int>(state.range(0));
    quor::BodyBank bank;
    bank.setup(body, fs);
    quor::OutputStage stage;
    quor::OutputTargets t;
    t.body = body;
    t.bodyMix = 0.3;
    t.vol = 0.7;
    stage.prepare(fs, t);
    const std::vector<double> inL = noise(chunk, 7), inR = noise(chunk, 8);
    std::vector<double> bodyL(chunk), bodyR(chunk);
    std::vector<float> mixL(chunk), mixR(chunk);
    for (auto _ : state) {
        stage.mix(bank, inL.data(), inR.data(), bodyL.data(), bodyR.data(), mixL.data(), mixR.data(), chunk);
        benchmark::DoNotOptimize(mixL.data());
    }
    perSample(state, chunk);
    state.SetLabel(quor::bodyDef(body).name);
}
BENCHMARK(BM_OutputMix)->Arg(0)->Arg(4);

} // namespace

BENCHMARK_MAIN();
