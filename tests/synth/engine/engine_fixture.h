/*
 * Supplies the engine tests with hand-built mode tables and helpers for building, running and
 * counting. A Table holds one value per slot: the frequency ratio, the strike gain gi, and the
 * left and right output gains gl and gr. makeEngine prepares an engine at a rate, loads a table
 * into it and sets pVary to zero. render keeps the stereo output, processed in fixed slices. run
 * only advances the engine in time, and activeCount reports how many voices are active.
 */
#pragma once
// Small hand-built mode tables and helpers shared by the engine tests.

#include <cmath>
#include <memory>
#include <vector>

#include "Engine.h"

namespace quortest {

struct Table {
    double ratio[quor::M], gi[quor::M], gl[quor::M], gr[quor::M];
    Table() {
        // A slot left alone has ratio 1 and all gains zero, so the reference update gives it no
        // force and it adds nothing to the output sums.
        for (int k = 0; k < quor::M; ++k) { ratio[k] = 1; gi[k] = gl[k] = gr[k] = 0; }
    }
    void apply(quor::Engine& e) const { e.setTable(ratio, gi, gl, gr); }
};

// n harmonic-ish slots, gains falling with slot index.
inline Table harmonicTable(int n, double stretch = 0.0) {
    Table t;
    for (int k = 0; k < n; ++k) {
        const double h = 1 + k;
        // With stretch, higher slots are pushed sharp. For example, stretch 0.01 at k = 2 gives h
        // = 3 and a ratio of 3 × 1.03 = 3.09.
        t.ratio[k] = h * (1 + stretch * h);
        t.gi[k] = 1.0 / h;
        t.gl[k] = 0.6 / h;
        t.gr[k] = 0.4 / h;
    }
    return t;
}

// Dense inharmonic object using all 256 slots (4 sub-partials per degree),
// strike gains normalised to a unit sum of squares like the builder's tables.
inline Table denseTable() {
    Table t;
    double g2 = 0;
    for (int k = 0; k < quor::M; ++k) {
        const int l = k / 4, j = k % 4;
        // l is the degree and j the sub-partial within it. For k = 9, l = 2 and j = 1, so the
        // ratio is sqrt(1 + 2·4.3·0.8) · 1.0031 ≈ 2.816. The four sub-partials of a degree sit
        // 0.31% apart.
        t.ratio[k] = std::sqrt(1.0 + l * (l + 2.3) * 0.8) * (1 + 0.0031 * j);
        t.gi[k] = 0.8 / (1 + 0.15 * l);
        // Odd sub-partials get a positive left gain and even ones a negative left gain, so the
        // left and right channels differ in sign pattern.
        t.gl[k] = 0.5 / (1 + 0.1 * l) * (j % 2 ? 1 : -1);
        t.gr[k] = 0.5 / (1 + 0.1 * l);
        g2 += t.gi[k] * t.gi[k];
    }
    // Only the strike gains are normalised to a sum of squares of 1. gl and gr keep their raw
    // values.
    for (double& g : t.gi) g /= std::sqrt(g2);
    return t;
}

inline Table singleMode(double ratio) {
    Table t;
    t.ratio[0] = ratio;
    t.gi[0] = 1;
    t.gl[0] = t.gr[0] = 1;
    return t;
}

inline std::unique_ptr<quor::Engine> makeEngine(const Table& t, double fs = 48000) {
    auto e = std::make_unique<quor::Engine>();
    e->prepare(fs);
    t.apply(*e);
    e->p[quor::Engine::pVary] = 0;
    return e;
}

struct Render {
    std::vector<double> l, r;
};

inline Render render(quor::Engine& e, int samples, int slice = 128) {
    Render out;
    out.l.resize(samples);
    out.r.resize(samples);
    // The last call takes whatever remains. For example, 300 samples in slices of 128 run as 128,
    // 128 and 44.
    for (int s = 0; s < samples; s += slice) {
        const int n = std::min(slice, samples - s);
        e.process(out.l.data() + s, out.r.data() + s, n);
    }
    return out;
}

inline void run(quor::Engine& e, double seconds) {
    double l[128], r[128];
    // The sample count is rounded, so 0.05 s at 48 kHz is 2400 samples. The output goes into
    // scratch buffers and is thrown away.
    const long total = std::lround(seconds * e.fs);
    for (long s = 0; s < total; s += 128) e.process(l, r, static_cast<int>(std::min<long>(128, total - s)));
}

inline int activeCount(const quor::Engine& e) {
    int n = 0;
    for (const auto& v : e.voices) n += v.active;
    return n;
}

} // namespace quortest
