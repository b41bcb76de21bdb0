// Voice allocation, stealing, mono and legato, pedal, damper, portamento, panic.

#include <gtest/gtest.h>

#include <algorithm>
#include <numbers>

#include "engine_fixture.h"

using quor::Engine;
using namespace quortest;

namespace {

double freqOf(int n) { return 440.0 * std::pow(2.0, (n - 69) / 12.0); }

int voiceOf(const Engine& e, int note) {
    for (int i = 0; i < quor::NV; ++i)
        if (e.voices[i].active && e.voices[i].note == note) return i;
    return -1;
}

} // namespace

// Sixteen notes sound, the voices are then put into the states of each case
// and a 17th note must take the expected voice.
TEST(EngineNotes, StealingOrder) {
    struct VoiceState { int idx; bool held; bool sust; double E; };
    struct Case { const char* name; std::vector<VoiceState> states; int expect; };
    const std::vector<Case> cases = {
        {"released before pedalled and held", {{5, false, true, 0.01}, {9, false, false, 0.05}}, 9},
        {"pedalled before held", {{3, false, true, 0.2}}, 3},
        {"all held: quietest", {{7, true, false, 0.001}}, 7},
        {"equal scores: lowest index", {}, 0},
        {"released quietest first", {{2, false, false, 0.3}, {12, false, false, 0.1}}, 12},
        {"unusually loud released voice loses to a quiet held one",
         {{4, false, false, 12.0}, {8, true, false, 0.0}}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = makeEngine(harmonicTable(8));
        for (int i = 0; i < quor::NV; ++i) e->noteOn(40 + i, 0.8);
        for (auto& v : e->voices) { v.held = true; v.sust = false; v.E = 0.05; }
        for (const auto& s : c.states) {
            e->voices[s.idx].held = s.held;
            e->voices[s.idx].sust = s.sust;
            e->voices[s.idx].E = s.E;
        }
        e->noteOn(100, 0.8);
        EXPECT_EQ(voiceOf(*e, 100), c.expect);
    }
}

TEST(EngineNotes, SameNoteReusesItsVoiceWithoutClearing) {
    auto e = makeEngine(harmonicTable(8));
    e->noteOn(60, 0.8);
    run(*e, 0.05);
    const double before = e->voices[0].E;
    ASSERT_GT(before, 0);
    const double x1 = e->voices[0].x[1];
    e->noteOn(60, 0.8);
    EXPECT_EQ(activeCount(*e), 1);
    EXPECT_EQ(e->voices[0].x[1], x1);  // nothing cleared
    EXPECT_EQ(e->voices[0].ex, 1);     // struck again
    e->noteOn(62, 0.8);
    EXPECT_EQ(voiceOf(*e, 62), 1);
}

TEST(EngineNotes, MonoRetriggerFallsBackToHeldKey) {
    auto e = makeEngine(harmonicTable(8));
    e->p[Engine::pMono] = 1;
    e->p[Engine::pGlideTime] = 0.2;
    e->noteOn(60, 0.9);
    run(*e, 0.02);
    e->noteOn(64, 0.6);
    quor::Voice& v = e->voices[0];
    EXPECT_EQ(v.note, 64);
    EXPECT_EQ(v.ex, 1);
    EXPECT_EQ(v.mt, 0);  // struck again
    run(*e, 1.0);
    EXPECT_DOUBLE_EQ(v.f0, freqOf(64));
    run(*e, 0.05);
    e->noteOff(64, 0.5);
    EXPECT_EQ(v.note, 60);
    EXPECT_TRUE(v.held);
    EXPECT_DOUBLE_EQ(v.vel, 0.85 * 0.6);  // struck with 0.85 of E's velocity
    EXPECT_EQ(v.mt, 0);
    EXPECT_DOUBLE_EQ(v.f0, freqOf(64));   // glides back rather than jumps
    run(*e, 0.01);
    EXPECT_LT(v.f0, freqOf(64));
    EXPECT_GT(v.f0, freqOf(60));
    run(*e, 1.5);
    EXPECT_DOUBLE_EQ(v.f0, freqOf(60));
    EXPECT_EQ(activeCount(*e), 1);
}

TEST(EngineNotes, LegatoMovesPitchWithoutStriking) {
    auto e = makeEngine(harmonicTable(8));
    e->p[Engine::pMono] = 2;
    quor::Voice& v = e->voices[0];
    e->noteOn(60, 0.9);
    run(*e, 0.01);
    const int mt = v.mt;
    ASSERT_GT(mt, 0);
    e->noteOn(64, 0.5);
    EXPECT_EQ(v.mt, mt);  // no new strike
    EXPECT_DOUBLE_EQ(v.f0, freqOf(64));  // glide 0: jump
    EXPECT_DOUBLE_EQ(v.vel, 0.9);
    // Releasing a key that is not on top changes nothing.
    e->noteOff(60, 0.5);
    EXPECT_EQ(v.note, 64);
    EXPECT_TRUE(v.held);
    EXPECT_EQ(v.dT, 0);
    e->noteOff(64, 0.5);
    EXPECT_FALSE(v.held);
    EXPECT_EQ(v.dT, 1);
    // A lone key is struck even in legato, since the stack holds only it.
    run(*e, 0.01);
    e->noteOn(67, 0.7);
    EXPECT_EQ(v.mt, 0);
    EXPECT_DOUBLE_EQ(v.vel, 0.7);
}

TEST(EngineNotes, MonoStackForgetsThe33rdKey) {
    auto e = makeEngine(harmonicTable(4));
    e->p[Engine::pMono] = 1;
    for (int i = 0; i < 33; ++i) e->noteOn(30 + i, 0.5);
    EXPECT_EQ(e->monoN, 32);
    EXPECT_EQ(e->voices[0].note, 62);
    e->noteOff(62, 0.5);  // not on the stack: nothing happens
    EXPECT_EQ(e->voices[0].note, 62);
    EXPECT_EQ(e->monoN, 32);
    e->noteOff(61, 0.5);  // top key up: falls back to 60
    EXPECT_EQ(e->voices[0].note, 60);
}

TEST(EngineNotes, ReleasePedalAndRing) {
    auto e = makeEngine(harmonicTable(8));
    quor::Voice& v = e->voices[0];
    // Ring on: note-off never damps; a pedal catch is damped on pedal up.
    e->p[Engine::pRing] = 1;
    e->noteOn(60, 0.8);
    e->noteOff(60, 0.5);
    EXPECT_FALSE(v.held);
    EXPECT_EQ(v.dT, 0);
    EXPECT_FALSE(v.sust);
    e->sustain(true);
    EXPECT_TRUE(v.sust);
    e->sustain(true);  // second press does nothing
    EXPECT_TRUE(v.sust);
    e->sustain(false);
    EXPECT_FALSE(v.sust);
    EXPECT_EQ(v.dT, 1);
    EXPECT_DOUBLE_EQ(v.dRate, 1.0 / (48000 * 0.06 * std::pow(0.1, 0.4)));

    // Ring off: a released key with pedal down is kept by the pedal.
    e->p[Engine::pRing] = 0;
    e->noteOn(62, 0.8);
    quor::Voice& w = e->voices[voiceOf(*e, 62)];
    e->sustain(true);
    e->noteOff(62, 0.5);
    EXPECT_TRUE(w.sust);
    EXPECT_EQ(w.dT, 0);
    e->noteOff(99, 0.5);  // nobody plays it
    EXPECT_TRUE(w.sust);
}

TEST(EngineNotes, PedalCatchesFallingDamper) {
    auto e = makeEngine(harmonicTable(8));
    quor::Voice& v = e->voices[0];
    e->p[Engine::pDecay] = 1;
    e->noteOn(60, 0.8);
    run(*e, 0.1);
    e->noteOff(60, 0.05);  // slow damper: 53 ms
    run(*e, 128 * 5 / 48000.0);
    ASSERT_GT(v.d, 0);
    ASSERT_LT(v.d, 1);
    const double d = v.d;
    e->sustain(true);
    EXPECT_EQ(v.dT, 0);
    EXPECT_DOUBLE_EQ(v.dRate, 1.0 / 480.0);
    run(*e, 128 / 48000.0);
    EXPECT_NEAR(v.d, std::max(0.0, d - 128 / 480.0), 1e-12);
    run(*e, 0.011);
    EXPECT_EQ(v.d, 0);
    run(*e, 0.5);
    EXPECT_TRUE(v.active);
    EXPECT_GT(v.E, 1e-6);
}

// Damper travel time follows the release velocity; portamento reaches ~95 % in 2 g^2 s.
TEST(EngineNotes, DamperAndPortamentoTiming) {
    for (double rv : {0.05, 0.5, 1.0}) {
        SCOPED_TRACE(rv);
        auto e = makeEngine(harmonicTable(8));
        e->noteOn(60, 0.8);
        run(*e, 0.01);
        e->noteOff(60, rv);
        const double travel = 0.06 * std::pow(0.1, rv);
        int calls = 0;
        double l[128], r[128];
        while (e->voices[0].d < 1 && calls < 1000) { e->process(l, r, 128); ++calls; }
        EXPECT_EQ(calls, static_cast<int>(std::ceil(travel * 48000 / 128 - 1e-9)));
        run(*e, 0.1);  // a lowered damper silences within ~60 ms
        EXPECT_FALSE(e->voices[0].active);
    }
    auto e = makeEngine(harmonicTable(8));
    e->p[Engine::pMono] = 1;
    const double g = 0.3;
    e->p[Engine::pGlideTime] = g;
    e->noteOn(48, 0.8);
    e->noteOn(60, 0.8);
    run(*e, 2 * g * g);
    const double frac = std::log(e->voices[0].f0 / freqOf(48)) / std::log(freqOf(60) / freqOf(48));
    EXPECT_NEAR(frac, 0.95, 0.01);
}

TEST(EngineNotes, PanicSilencesEverything) {
    auto e = makeEngine(harmonicTable(8));
    e->p[Engine::pMono] = 0;
    for (int n : {50, 55, 60}) e->noteOn(n, 1);
    run(*e, 0.01);
    e->panic();
    EXPECT_EQ(activeCount(*e), 0);
    for (const auto& v : e->voices) EXPECT_EQ(v.ex, 0);
    e->noteOff(55, 0.5);
    Render out = render(*e, 256);
    for (double s : out.l) EXPECT_LT(std::fabs(s), 1e-3);  // only the mount's tail
    EXPECT_EQ(e->nModes, 0);
    // Mono stack emptied too.
    e->p[Engine::pMono] = 1;
    e->noteOn(60, 1);
    e->panic();
    EXPECT_EQ(e->monoN, 0);
}

TEST(EngineNotes, PerHitVariation) {
    auto e = makeEngine(harmonicTable(8));
    e->p[Engine::pVary] = 1;
    e->noteOn(60, 0.8);
    double lo = 9, hi = -9;
    for (double g : e->voices[0].vg) { lo = std::min(lo, g); hi = std::max(hi, g); }
    EXPECT_GE(lo, 0.3 - 1e-9);
    EXPECT_LE(hi, 1.7 + 1e-9);
    EXPECT_LT(lo, 0.6);
    EXPECT_GT(hi, 1.4);
    EXPECT_NE(e->voices[0].vel, 0.8);
    e->p[Engine::pVary] = 0;
    const std::uint32_t seed = e->seed;
    e->p[Engine::pMount] = 0;
    e->noteOn(60, 0.8);
    for (double g : e->voices[0].vg) EXPECT_EQ(g, 1.0);
    EXPECT_EQ(e->voices[0].vel, 0.8);
    // No variation draws: only the mount's ten and the knock draw.
    std::uint32_t s = seed;
    for (int i = 0; i < 11; ++i) s = s * 1664525u + 1013904223u;
    EXPECT_EQ(e->seed, s);
}

// The generator's draws at a hit, in order: four for the variation's shape,
// hardness, velocity, then detune and input gain for each mount mode, then
// the knock-train draw (and its count draw when a train starts).
TEST(EngineNotes, DrawOrderOfAHit) {
    auto e = makeEngine(harmonicTable(8));
    e->p[Engine::pVary] = 0.6;
    e->p[Engine::pMount] = 1;
    e->p[Engine::pHard] = 0.5;
    e->p[Engine::pExciter] = 1;  // pluck: its ramp shows the varied velocity
    std::uint32_t s = e->seed;
    auto u = [&] {
        s = s * 1664525u + 1013904223u;
        return s / 4294967296.0;
    };
    const double u1 = u(), u2 = u(), u3 = u(), u4 = u(), u5 = u(), u6 = u();
    const double hard = std::clamp(0.5 + 0.2 * 0.6 * (2 * u5 - 1), 0.0, 1.0);
    const double f1 = 0.12 + 0.5 * u1, f2 = 0.7 + 1.3 * u2, p1 = 6.283 * u3, p2 = 6.283 * u4;
    const double vel = std::clamp(0.8 * (1 + 0.15 * 0.6 * (2 * u6 - 1)), 0.01, 1.0);
    double detune[5], ig[5];
    for (int k = 0; k < 5; ++k) { detune[k] = u(); ig[k] = 0.55 + 0.9 * u(); }
    const double knock = u();
    const bool starts = knock < 0.1 * 4 * vel;
    if (starts) u();

    e->noteOn(60, 0.8);
    const quor::Voice& v = e->voices[0];
    for (int k = 0; k < quor::M; ++k)
        ASSERT_NEAR(v.vg[k], 1 + 0.7 * 0.6 * (0.6 * std::cos(k * f1 + p1) + 0.4 * std::cos(k * f2 + p2)), 1e-13);
    EXPECT_DOUBLE_EQ(v.vel, vel);
    EXPECT_EQ(v.pTb, std::max(8L, std::lround(48000 * 0.03 * std::pow(0.15, vel))));
    EXPECT_DOUBLE_EQ(v.pTau, 48000 * 0.0015 * std::pow(0.05, hard));
    for (int k = 0; k < 5; ++k) {
        EXPECT_DOUBLE_EQ(e->mount.inGain[k], ig[k]);
        const double w = 2 * std::numbers::pi * quor::Mount::freq[k] * (1 + 0.08 * (detune[k] - 0.5)) / 48000;
        EXPECT_NEAR(e->mount.b[k], std::exp(-quor::Mount::decay[k] / 48000) * std::sin(w), 1e-15);
    }
    EXPECT_EQ(e->mount.trains[0].on, starts);
    EXPECT_EQ(e->seed, s);
}
