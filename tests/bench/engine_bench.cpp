// Engine speed, from thread CPU time: the resonator bank per mode-sample on
// the best kernel set against the baseline set, the coefficient update on
// both, and the whole engine at full polyphony as a fraction of one core.
// Run without arguments it prints the figures; with Google Benchmark
// arguments it also runs the registered micro-benchmarks.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string_view>

#include "../synth/engine/engine_fixture.h"
#include "Shapes.h"

using quor::Engine;
using namespace quortest;

namespace {

// Tables from the table builder: the N-Sphere (all 256 slots in use) and the
// flat torus for the morph.
const quor::ModeTable& builtTable(int shape) {
    static quor::Shapes shapes;
    static quor::ModeTable tables[8];
    static bool made[8] = {};
    if (!made[shape]) {
        quor::BuildOptions o;
        o.shape = shape;
        o.geo = 0.3;
        shapes.build(o, tables[shape]);
        made[shape] = true;
    }
    return tables[shape];
}

std::unique_ptr<Engine> builtEngine(int shape, const quor::KernelSet* k) {
    auto e = std::make_unique<Engine>();
    e->setKernels(k);
    e->setTable(builtTable(shape));
    e->p[Engine::pVary] = 0;
    return e;
}

double threadSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// 16 bowed voices held, all 256 slots below 0.45 fs, so every mode stays active.
std::unique_ptr<Engine> bowedEngine(const quor::KernelSet* k) {
    auto e = builtEngine(0, k);
    e->p[Engine::pExciter] = 2;
    for (int i = 0; i < quor::NV; ++i) e->noteOn(30 + i, 0.8);
    run(*e, 0.3);
    return e;
}

// The machine is shared, so each figure is the best of several short trials.
template <class F>
double bestOf(int trials, F trial) {
    double best = 1e300;
    for (int i = 0; i < trials; ++i) best = std::min(best, trial());
    return best;
}

double resonatorNs(const quor::KernelSet* k, double seconds) {
    auto e = bowedEngine(k);
    double l[128], r[128];
    return bestOf(10, [&] {
        long modeSamples = 0;
        const double t0 = threadSeconds();
        double t = t0;
        while (t - t0 < seconds / 10) {
            for (int i = 0; i < 20; ++i) {
                e->process(l, r, 128);
                modeSamples += static_cast<long>(e->nModes) * 128;
            }
            t = threadSeconds();
        }
        return (t - t0) * 1e9 / modeSamples;
    });
}

// The mode update alone, on one voice's worth of 256 modes with a force every sample.
double kernelNs(const quor::KernelSet* k, double seconds) {
    alignas(64) static double x[quor::M], y[quor::M], a[quor::M], b[quor::M], vgi[quor::M],
        gi[quor::M], gl[quor::M], gr[quor::M], gd[quor::M];
    for (int i = 0; i < quor::M; ++i) {
        a[i] = 0.9999 * std::cos(0.01 * i);
        b[i] = 0.9999 * std::sin(0.01 * i);
        x[i] = y[i] = 0.001;
        vgi[i] = gi[i] = gl[i] = gr[i] = gd[i] = 0.5 / (i + 1);
    }
    double fe = 1e-3, sink = 0;
    const double ns = bestOf(10, [&] {
        long n = 0;
        const double t0 = threadSeconds();
        double t = t0;
        while (t - t0 < seconds / 10) {
            for (int i = 0; i < 1000; ++i, ++n) {
                const quor::ModeSums s = k->modeStep(x, y, a, b, vgi, gi, gl, gr, gd, fe, 0, quor::M);
                fe = 1e-3 + 1e-6 * s.vs;
                sink += s.oL;
            }
            t = threadSeconds();
        }
        return (t - t0) * 1e9 / (n * double(quor::M));
    });
    benchmark::DoNotOptimize(sink);
    return ns;
}

double lastModesPerCall = 0;

// Whole process at 48 kHz: 16 mallet voices retriggered, every incidental up.
double fullPolyphonyTrialImpl(const quor::KernelSet* k, double seconds, bool morphing);
double fullPolyphonyTrial(const quor::KernelSet* k, double seconds, bool morphing) {
    return fullPolyphonyTrialImpl(k, seconds, morphing);
}
double fullPolyphonyFraction(const quor::KernelSet* k, double seconds, bool morphing) {
    return bestOf(5, [&] { return fullPolyphonyTrial(k, seconds / 5, morphing); });
}

double fullPolyphonyTrialImpl(const quor::KernelSet* k, double seconds, bool morphing) {
    auto e = builtEngine(0, k);
    for (int i = Engine::pContact; i <= Engine::pSlice; ++i) e->p[i] = 1;
    e->p[Engine::pStrange] = 0.5;
    e->p[Engine::pVary] = 0.15;
    e->p[Engine::pHard] = 0.8;
    const quor::ModeTable& a = builtTable(0);
    const quor::ModeTable& b = builtTable(2);
    double l[128], r[128];
    long samples = 0, calls = 0, modes = 0;
    const double t0 = threadSeconds();
    double t = t0;
    while (t - t0 < seconds) {
        for (int i = 0; i < 25; ++i, ++calls) {
            // A hit every 16 calls per voice: each voice is struck every ~43 ms.
            e->noteOn(36 + static_cast<int>(calls % 16) * 2, 0.9);
            if (morphing && calls % 100 == 0) e->setTable((calls / 100) % 2 ? b : a);
            e->process(l, r, 128);
            samples += 128;
            modes += e->nModes;
        }
        t = threadSeconds();
    }
    lastModesPerCall = static_cast<double>(modes) / calls;
    return (t - t0) / (samples / 48000.0);
}

// 16 struck voices, one struck again every call as in the full-polyphony
// trial; with expression each voice is a finger on a channel of its own whose
// bend, pressure and timbre all move before every call of 128 samples.
double expressionTrial(bool expression, double seconds) {
    auto e = builtEngine(0, quor::bestKernels());
    e->p[Engine::pHard] = 0.8;
    e->setPerNote(expression);
    double l[128], r[128];
    long samples = 0, calls = 0;
    const double t0 = threadSeconds();
    double t = t0;
    while (t - t0 < seconds) {
        for (int i = 0; i < 25; ++i, ++calls) {
            const int v = static_cast<int>(calls % 16);
            e->noteOn(36 + 2 * v, 0.9, v);
            if (expression)
                for (int c = 0; c < quor::NV; ++c) {
                    const double ph = 0.05 * static_cast<double>(calls) + c;
                    e->channelBend(c, 0.5 * std::sin(ph));
                    e->channelPressure(c, 0.5 + 0.5 * std::sin(1.3 * ph));
                    e->channelTimbre(c, 0.5 + 0.5 * std::cos(0.7 * ph));
                }
            e->process(l, r, 128);
            samples += 128;
        }
        t = threadSeconds();
    }
    return (t - t0) / (samples / 48000.0);
}

// Whole process at a host rate with 16 bowed voices held (notes 36 to 66, the
// plain sphere, no incidentals), as a fraction of one core.
double bowedTrial(double rate, double seconds) {
    auto e = std::make_unique<Engine>();
    e->prepare(rate);
    e->setKernels(quor::bestKernels());
    e->setTable(builtTable(0));
    e->p[Engine::pVary] = 0;
    e->p[Engine::pExciter] = 2;
    for (int i = 0; i < quor::NV; ++i) e->noteOn(36 + 2 * i, 0.8);
    run(*e, 0.2);
    double l[128], r[128];
    long samples = 0;
    const double t0 = threadSeconds();
    double t = t0;
    while (t - t0 < seconds) {
        for (int i = 0; i < 25; ++i, samples += 128) e->process(l, r, 128);
        t = threadSeconds();
    }
    return (t - t0) / (samples / rate);
}

double updateVoiceUs(const quor::KernelSet* k, double seconds) {
    auto e = builtEngine(0, k);
    e->noteOn(40, 1);
    return bestOf(5, [&] {
        long n = 0;
        const double t0 = threadSeconds();
        double t = t0;
        while (t - t0 < seconds / 5) {
            for (int i = 0; i < 200; ++i, ++n) {
                e->voices[0].f0 = 80 + (n % 7);
                e->updateVoice(e->voices[0]);
            }
            t = threadSeconds();
        }
        return (t - t0) * 1e6 / n;
    });
}

void BM_ProcessFullPolyphony(benchmark::State& state) {
    auto e = builtEngine(0, quor::bestKernels());
    for (int i = Engine::pContact; i <= Engine::pSlice; ++i) e->p[i] = 1;
    double l[128], r[128];
    long calls = 0;
    for (auto _ : state) {
        e->noteOn(36 + static_cast<int>(calls++ % 16) * 2, 0.9);
        e->process(l, r, 128);
        benchmark::DoNotOptimize(l[0]);
    }
}
BENCHMARK(BM_ProcessFullPolyphony);

void BM_UpdateVoice(benchmark::State& state) {
    const quor::KernelSet* k = state.range(0) ? quor::bestKernels() : quor::scalarKernels();
    auto e = builtEngine(0, k);
    e->noteOn(40, 1);
    for (auto _ : state) e->updateVoice(e->voices[0]);
    state.SetLabel(k->name);
}
BENCHMARK(BM_UpdateVoice)->Arg(0)->Arg(1);

// The two cases in alternating pairs, so both see the same machine: a load
// that comes and goes moves each pair's ratio far less than it moves either
// case alone. The figure is the median of the pairs' ratios; the best of
// each case is printed beside it.
void printExpressionCost() {
    constexpr int pairs = 11;
    double plain[pairs], expr[pairs], ratio[pairs];
    for (int i = 0; i < pairs; ++i) {
        // Half the pairs start with each case, so neither always runs on a cache the other warmed.
        if (i % 2) {
            expr[i] = expressionTrial(true, 0.3);
            plain[i] = expressionTrial(false, 0.3);
        } else {
            plain[i] = expressionTrial(false, 0.3);
            expr[i] = expressionTrial(true, 0.3);
        }
        ratio[i] = expr[i] / plain[i];
    }
    std::nth_element(ratio, ratio + pairs / 2, ratio + pairs);
    const double bestPlain = *std::min_element(plain, plain + pairs);
    const double bestExpr = *std::min_element(expr, expr + pairs);
    std::printf("engine_core_fraction_16_voices_plain %.4f\n", bestPlain);
    std::printf("engine_core_fraction_16_voices_own_bend_pressure_timbre_every_128 %.4f\n", bestExpr);
    std::printf("per_note_expression_extra_cost_percent_of_best %.1f\n", 100.0 * (bestExpr / bestPlain - 1.0));
    std::printf("per_note_expression_extra_cost_percent %.1f\n", 100.0 * (ratio[pairs / 2] - 1.0));
}

} // namespace

int main(int argc, char** argv) {
    // "--expression" prints the per-note expression figures alone.
    if (argc > 1 && std::string_view(argv[1]) == "--expression") {
        printExpressionCost();
        return 0;
    }
    const quor::KernelSet* best = quor::bestKernels();
    const quor::KernelSet* base = quor::scalarKernels();
    const double fast = resonatorNs(best, 2.0);
    const double ref = resonatorNs(base, 2.0);
    std::printf("kernel_set %s\n", best->name);
    for (const quor::KernelSet* k : {quor::avx2Kernels(), quor::avx512Kernels()})
        if (quor::kernelsSupported(k) && k != best) {
            std::printf("resonator_ns_per_mode_sample_%s %.3f\n", k->name, resonatorNs(k, 2.0));
            std::printf("mode_kernel_only_ns_per_mode_sample_%s %.3f\n", k->name, kernelNs(k, 1.0));
        }
    std::printf("mode_kernel_only_ns_per_mode_sample %.3f\n", kernelNs(best, 1.0));
    std::printf("mode_kernel_only_ns_per_mode_sample_baseline %.3f\n", kernelNs(base, 1.0));
    std::printf("resonator_ns_per_mode_sample %.3f\n", fast);
    std::printf("scalar_reference_ns_per_mode_sample %.3f\n", ref);
    std::printf("resonator_to_scalar_ratio %.3f\n", fast / ref);
    std::printf("update_voice_us_baseline %.2f\n", updateVoiceUs(base, 0.5));
    std::printf("update_voice_us_vector %.2f\n", updateVoiceUs(best, 0.5));
    std::printf("engine_core_fraction_full_polyphony %.4f\n", fullPolyphonyFraction(best, 3.0, false));
    std::printf("modes_per_call_full_polyphony %.0f\n", lastModesPerCall);
    std::printf("engine_core_fraction_full_polyphony_morphing %.4f\n", fullPolyphonyFraction(best, 3.0, true));
    std::printf("engine_core_fraction_full_polyphony_baseline %.4f\n", fullPolyphonyFraction(base, 3.0, false));
    printExpressionCost();
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
        std::printf("engine_core_fraction_16_bowed_%.0f_hz %.4f\n", rate,
                    bestOf(5, [&] { return bowedTrial(rate, 0.4); }));
    std::fflush(stdout);
    if (argc > 1) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    return 0;
}
