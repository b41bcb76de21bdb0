// Mode table hand-over and morph, coefficients, ring times, housekeeping and
// safety limits, determinism and whole-engine property sweeps.

#include <gtest/gtest.h>

#include <cstring>

#include "counters.h"
#include "engine_fixture.h"

using quor::Engine;
using namespace quortest;

// A fresh engine installs its first table at once. A second table starts a morph that moves each
// ratio toward its new value block by block.
TEST(EngineBank, FirstTableTakenAtOnceThenMorphs) {
    auto e = std::make_unique<Engine>();
    Table a = harmonicTable(8);
    a.apply(*e);
    EXPECT_TRUE(e->hasTable);
    EXPECT_FALSE(e->morph);
    EXPECT_EQ(e->nSlots, 8);
    EXPECT_EQ(e->ratio[3], 4.0);
    EXPECT_EQ(e->gd[3], 0.25 / 4.0);

    Table b = harmonicTable(8, 0.01);
    b.apply(*e);
    EXPECT_TRUE(e->morph);
    EXPECT_EQ(e->ratio[3], 4.0);
    run(*e, 128 / 48000.0);
    // After one 128-sample block at 48 kHz, the ratio is expected to have covered a fifth of the
    // distance from 4 to b's value.
    EXPECT_NEAR(e->ratio[3], 4.0 + 0.2 * (b.ratio[3] - 4.0), 1e-12);
    int calls = 1;
    double l[128], r[128];
    // Counts further blocks until the morph ends, capped at 500 so a morph that never ends fails
    // the bounds below instead of hanging. 40 to 120 blocks of 128 samples is about 0.11 to 0.32 s
    // at 48 kHz.
    while (e->morph && calls < 500) { e->process(l, r, 128); ++calls; }
    EXPECT_GT(calls, 40);
    EXPECT_LT(calls, 120);
    EXPECT_EQ(e->ratio[3], b.ratio[3]);

    // A reset forgets the table: the next one is taken at once again.
    e->prepare(44100);
    EXPECT_FALSE(e->hasTable);
    b.apply(*e);
    EXPECT_FALSE(e->morph);
}

// nSlots must cover every slot that still sounds. It grows at once when a larger table arrives and
// only drops once the morph has finished.
TEST(EngineBank, SlotCountGrowsDuringMorphAndShrinksAfter) {
    auto e = makeEngine(harmonicTable(40));
    EXPECT_EQ(e->nSlots, 40);
    e->noteOn(48, 1);
    run(*e, 0.02);
    harmonicTable(60).apply(*e);
    EXPECT_EQ(e->nSlots, 60);
    harmonicTable(12).apply(*e);
    EXPECT_EQ(e->nSlots, 60);  // fading slots keep sounding
    EXPECT_EQ(e->tSlots, 40);  // the current gains still count
    run(*e, 128 / 48000.0);
    // The held voice processes all 60 slots after the next block, so kmax follows nSlots.
    EXPECT_EQ(e->voices[0].kmax, 60);
    run(*e, 1.0);
    EXPECT_FALSE(e->morph);
    // After the morph the count falls to 40, the tSlots value, not to the 12 slots of the last
    // table applied.
    EXPECT_EQ(e->nSlots, 40);
    // Once the old gains have gone, a table counts only its own slots.
    harmonicTable(12).apply(*e);
    EXPECT_EQ(e->tSlots, 12);
    run(*e, 128 / 48000.0);
    EXPECT_FALSE(e->morph);
    EXPECT_EQ(e->nSlots, 12);
    EXPECT_EQ(e->voices[0].kmax, 12);
    // Slots from 12 up hold no state once the count has shrunk, while slot 3 keeps ringing.
    for (int k = 12; k < quor::M; ++k) ASSERT_EQ(e->voices[0].x[k], 0.0);
    EXPECT_NE(e->voices[0].x[3], 0.0);
}

// Slots at or above 0.45 fs and below 10 Hz are mute; a bend back restores them.
TEST(EngineBank, SlotsMutedOutOfRangeAndRestored) {
    // The ratios are 0.0005 times powers of 5. At note 69 (440 Hz) they put slots 0 to 2 below 10
    // Hz and the rest between 27.5 Hz and 17187.5 Hz.
    Table t;
    for (int k = 0; k < 8; ++k) { t.ratio[k] = 0.0005 * std::pow(5.0, k); t.gi[k] = t.gl[k] = t.gr[k] = 1; }
    // Note 10 kHz-ish with ratios up to 5 at 44.1 kHz.
    Table hi = harmonicTable(5);
    auto e = makeEngine(hi, 44100);
    const int note = 123;  // 9956 Hz
    e->noteOn(note, 1);
    run(*e, 0.01);
    const double f = e->soundingFreq(0);
    for (int k = 0; k < 5; ++k) {
        const bool mute = f * hi.ratio[k] >= 0.45 * 44100;
        EXPECT_EQ(e->voices[0].a[k] == 0 && e->voices[0].b[k] == 0, mute) << k;
        if (mute) EXPECT_EQ(e->voices[0].x[k], 0.0);
    }
    EXPECT_NE(e->voices[0].x[0], 0.0);
    EXPECT_EQ(e->voices[0].a[1], 0.0);  // 19.9 kHz is above 19845 Hz

    auto g = makeEngine(t);
    g->noteOn(69, 1);  // slots: 0.22, 1.1, 5.5, 27.5, 137.5 ... Hz
    run(*g, 0.01);
    for (int k = 0; k < 8; ++k) {
        const double fk = 440 * t.ratio[k];
        // The upper limit here is 21600 Hz, which is 0.45 of 48 kHz, so only slots 0, 1 and 2 are
        // expected to be mute.
        EXPECT_EQ(g->voices[0].a[k] == 0, fk < 10 || fk >= 21600) << k;
    }
    // Bend up an octave: slot 6 (3437 Hz * ...) stays, the top one crosses the limit.
    Table u = harmonicTable(10);
    auto b = makeEngine(u);
    b->p[Engine::pDecay] = 1;
    // Slot 5, ratio 6, sits at 21120 Hz, just under the limit. The octave bend lifts it to 42240
    // Hz, while slot 1 goes to 14080 Hz and keeps sounding.
    b->noteOn(105, 1);  // 3520 Hz: slots up to 6 below 21.6 kHz
    run(*b, 0.02);
    EXPECT_NE(b->voices[0].a[5], 0.0);
    EXPECT_NE(b->voices[0].x[5], 0.0);
    b->bend(12);
    run(*b, 128 / 48000.0);
    EXPECT_EQ(b->voices[0].a[5], 0.0);
    EXPECT_EQ(b->voices[0].x[5], 0.0);
    EXPECT_NE(b->voices[0].x[1], 0.0);
    b->bend(0);
    run(*b, 128 / 48000.0);
    EXPECT_NE(b->voices[0].a[5], 0.0);
    EXPECT_EQ(b->voices[0].x[5], 0.0);  // restored, with no ringing state
}

// Ring time measured from the decay of a rendered single mode.
TEST(EngineBank, MaterialRingTimes) {
    struct Case { int material; double decay; double freq; double t60; double fs; };
    const Case cases[] = {
        {0, 0.5, 100, 2.014, 48000},  {0, 0.5, 2000, 0.265, 48000}, {1, 0.5, 500, 5.0, 48000},
        {1, 0.5, 8000, 1.472, 48000}, {2, 0.5, 100, 12.187, 48000}, {11, 0.5, 2000, 38.173, 48000},
        {12, 0.5, 100, 1.892, 48000}, {12, 0.5, 8000, 15.451, 48000},
        {12, 1.0, 8000, 61.8, 48000},   // four times the table value
        {11, 1.0, 500, 160.0, 48000},   // Aether at decay 1
        {10, 0.0, 8000, 0.013636, 48000}, // Hide at decay 0: about 14 ms
        {10, 0.0, 40000, 0.004, 96000}, // held at the 4 ms floor
        {2, 0.0, 500, 2.0, 44100},      // decay 0 divides by 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "material " << c.material << " decay " << c.decay
                                        << " f " << c.freq << " fs " << c.fs);
        auto e = makeEngine(singleMode(c.freq / 440.0), c.fs);
        e->p[Engine::pMaterial] = c.material;
        e->p[Engine::pDecay] = c.decay;
        e->p[Engine::pRing] = 1;
        e->noteOn(69, 1);
        e->noteOff(69, 1);
        quor::Voice& v = e->voices[0];
        v.ex = 0;  // no exciter: the mode rings freely from a set state
        v.x[0] = 0.1;
        double l[128], r[128];
        e->process(l, r, 128);
        // kmax of 1 confirms the single-mode table gives the voice exactly one slot to process.
        ASSERT_EQ(v.kmax, 1);
        // The test measures over a sixth of the ring time, with at least one block. For 2.014 s at
        // 48 kHz that is 2.014 / 6 * 48000 / 128 ≈ 125.9, so 126 blocks.
        const int calls = std::max(1L, std::lround(c.t60 / 6 * c.fs / 128));
        // This is the squared magnitude of the mode's state, which falls as exp(-2 sigma t) when
        // the amplitude decays at rate sigma.
        const double e1 = v.x[0] * v.x[0] + v.y[0] * v.y[0];
        for (int i = 0; i < calls; ++i) e->process(l, r, 128);
        const double e2 = v.x[0] * v.x[0] + v.y[0] * v.y[0];
        ASSERT_GT(e2, 0);
        const double sigma = std::log(e1 / e2) / (2 * calls * 128 / c.fs);
        // A 60 dB amplitude drop takes ln(1000) / sigma = 6.908 / sigma seconds, which must match
        // the table's ring time within 0.3 percent.
        EXPECT_NEAR(6.908 / sigma / c.t60, 1.0, 0.003);
    }
}

TEST(EngineBank, EnergyClampAndRunawayReset) {
    auto e = makeEngine(harmonicTable(16));
    e->p[Engine::pRing] = 1;
    e->noteOn(60, 1);
    e->noteOn(67, 1);
    run(*e, 38 * 128 / 48000.0);  // the limits act at the end of a grid slice
    quor::Voice& v = e->voices[0];
    ASSERT_EQ(v.ex, 0);
    // An energy of about 100 is far above the limit. One block later the slots are expected to be
    // scaled so their summed energy is exactly 30, checked through v.E and by summing up to hi.
    v.x[2] = 10;  // energy ~100
    run(*e, 128 / 48000.0);
    EXPECT_DOUBLE_EQ(v.E, 30.0);
    double E = 0;
    for (int k = 0; k < v.hi; ++k) E += v.x[k] * v.x[k] + v.y[k] * v.y[k];
    EXPECT_NEAR(E, 30.0, 1e-9);

    // An energy of 1e12 is treated as a runaway: the voice is cleared entirely rather than scaled,
    // and the second voice must keep sounding.
    v.x[1] = 1e6;  // energy 1e12
    Render out = render(*e, 128);
    EXPECT_EQ(v.E, 0);
    for (double s : v.x) ASSERT_EQ(s, 0);
    for (double s : out.l) ASSERT_TRUE(std::isfinite(s));
    EXPECT_TRUE(e->voices[1].active);
    EXPECT_GT(e->voices[1].E, 0);

    v.x[1] = std::nan("");  // not a number counts as a runaway too
    e->noteOn(60, 1);
    out = render(*e, 256);
    for (double s : out.l) ASSERT_TRUE(std::isfinite(s));
    for (double s : out.r) ASSERT_TRUE(std::isfinite(s));
    for (double s : v.x) ASSERT_TRUE(std::isfinite(s));
    EXPECT_EQ(v.ex, 0);
    EXPECT_GT(e->voices[1].E, 0);
    out = render(*e, 128);
    for (double s : out.l) ASSERT_TRUE(std::isfinite(s));
}

TEST(EngineBank, SilentVoiceLeavesProcessingAndIsDeactivatedOnRelease) {
    auto e = makeEngine(harmonicTable(16));
    e->noteOn(60, 1);
    run(*e, 0.4);  // mallet gone
    quor::Voice& v = e->voices[0];
    ASSERT_EQ(v.ex, 0);
    ASSERT_GT(v.hi, 0);
    // Scaling both components by 1e-6 cuts each slot's energy by a factor of 1e12, enough for the
    // voice to drop out of processing (hi becomes 0).
    for (int k = 0; k < quor::M; ++k) { v.x[k] *= 1e-6; v.y[k] *= 1e-6; }
    run(*e, 128 / 48000.0);
    EXPECT_EQ(v.hi, 0);
    EXPECT_TRUE(v.active);  // still held
    run(*e, 128 / 48000.0);
    EXPECT_EQ(e->nModes, 0);
    e->noteOff(60, 0.5);
    run(*e, 128 / 48000.0);
    // Releasing a voice that is already silent deactivates it within one block.
    EXPECT_FALSE(v.active);
}

TEST(EngineBank, PictureOfTheVoices) {
    auto e = makeEngine(harmonicTable(16));
    e->noteOn(69, 1);
    e->bend(2);
    run(*e, 0.05);
    // The sounding frequency combines the note's 440 Hz, the 2-semitone bend and the voice's glide
    // factor.
    EXPECT_DOUBLE_EQ(e->soundingFreq(0), 440 * std::pow(2.0, 2 / 12.0) * e->voices[0].glide);
    float amps[quor::L];
    e->degreeAmps(0, amps);
    const quor::Voice& v = e->voices[0];
    // Degree 1 of the picture is expected to be the square root of the summed squared magnitudes
    // of slots 4 to 7.
    EXPECT_FLOAT_EQ(amps[1], std::sqrt(v.x[4] * v.x[4] + v.y[4] * v.y[4] + v.x[5] * v.x[5] +
                                       v.y[5] * v.y[5] + v.x[6] * v.x[6] + v.y[6] * v.y[6] +
                                       v.x[7] * v.x[7] + v.y[7] * v.y[7]));
    EXPECT_GT(amps[0], 0);
    EXPECT_EQ(amps[10], 0);
    EXPECT_EQ(e->nModes, 16);
    EXPECT_EQ(e->lastNote, 69);
}

namespace {

// A busy script of notes, pedal, bends and table changes.
Render playScript(Engine& e, int calls) {
    // Each call plays 100 samples. The script starts notes every 7 calls, releases every 11,
    // toggles sustain every 13 and bends every 5. It swaps between the two tables every 40 calls,
    // starting with the dense one.
    Render out;
    out.l.resize(calls * 100);
    out.r.resize(calls * 100);
    Table a = denseTable(), b = harmonicTable(30, 0.002);
    for (int c = 0; c < calls; ++c) {
        if (c % 7 == 0) e.noteOn(36 + (c * 5) % 60, 0.3 + 0.1 * (c % 7));
        if (c % 11 == 0) e.noteOff(36 + ((c - 22) * 5) % 60, 0.5);
        if (c % 13 == 0) e.sustain((c / 13) % 2);
        if (c % 5 == 0) e.bend(std::sin(c * 0.1));
        if (c % 40 == 0) ((c / 40) % 2 ? b : a).apply(e);
        e.process(out.l.data() + c * 100, out.r.data() + c * 100, 100);
    }
    return out;
}

void allIncidentals(Engine& e, double level) {
    // Sets every parameter index from pContact through pSlice, so it relies on those indices being
    // contiguous.
    for (int i = Engine::pContact; i <= Engine::pSlice; ++i) e.p[i] = level;
    e.p[Engine::pStrange] = 0.6;
}

} // namespace

TEST(EngineBank, IdenticalInputGivesBitIdenticalOutput) {
    auto e1 = makeEngine(denseTable());
    auto e2 = makeEngine(denseTable());
    // Both engines get the same parameters and the same script, so their outputs must match byte
    // for byte.
    for (Engine* e : {e1.get(), e2.get()}) {
        allIncidentals(*e, 0.7);
        e->p[Engine::pVary] = 0.8;
        e->p[Engine::pMount] = 1;
    }
    Render a = playScript(*e1, 400), b = playScript(*e2, 400);
    EXPECT_EQ(0, std::memcmp(a.l.data(), b.l.data(), a.l.size() * sizeof(double)));
    EXPECT_EQ(0, std::memcmp(a.r.data(), b.r.data(), a.r.size() * sizeof(double)));
    // The peak check rules out passing trivially on two silent outputs.
    double peak = 0;
    for (double s : a.l) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.01);
}

TEST(EngineBank, ProcessNeverAllocates) {
    auto e = makeEngine(denseTable());
    allIncidentals(*e, 1);
    e->p[Engine::pVary] = 1;
    playScript(*e, 3);  // warm up anything lazily initialised outside the count
    Render out;
    out.l.resize(300 * 100);
    out.r.resize(300 * 100);
    Table a = denseTable(), b = harmonicTable(30, 0.002);
    // The scope opens after the buffers and tables are built, so only allocations inside the loop
    // count. The exciter switches at calls 150 and 200 are covered too.
    quortest::AllocScope scope;
    for (int c = 0; c < 300; ++c) {
        if (c % 7 == 0) e->noteOn(36 + (c * 5) % 60, 0.8);
        if (c % 11 == 0) e->noteOff(36 + ((c - 22) * 5) % 60, 0.5);
        if (c % 13 == 0) e->sustain((c / 13) % 2);
        if (c % 5 == 0) e->bend(std::sin(c * 0.1));
        if (c % 40 == 0) ((c / 40) % 2 ? b : a).apply(*e);
        if (c == 150) e->p[Engine::pExciter] = 2;
        if (c == 200) e->p[Engine::pExciter] = 1;
        e->process(out.l.data() + c * 100, out.r.data() + c * 100, 100);
    }
    EXPECT_EQ(scope.count(), 0u);
}

// Every exciter, several objects and rates: finite, within -1..1, and silent
// once released and damped.
TEST(EngineBank, PropertySweep) {
    // Three rates, three exciters and four tables give 36 cases. Hardness rises with the table
    // index: 0.2, 0.5, 0.8 and 1.1.
    const Table tables[] = {harmonicTable(8), denseTable(), harmonicTable(64, 0.01), singleMode(2.3)};
    for (double fs : {44100.0, 48000.0, 96000.0})
        for (int ex = 0; ex < 3; ++ex)
            for (int t = 0; t < 4; ++t) {
                SCOPED_TRACE(testing::Message() << "fs " << fs << " exciter " << ex << " table " << t);
                auto e = makeEngine(tables[t], fs);
                e->p[Engine::pExciter] = ex;
                e->p[Engine::pHard] = 0.2 + 0.3 * t;
                allIncidentals(*e, 0.5);
                e->p[Engine::pMount] = 0;  // the stand rings on by design
                // Four notes from 24 to 127 sound together for 0.3 s, then are released for a 0.4
                // s tail.
                for (int n : {24, 60, 96, 127}) e->noteOn(n, 1);
                Render out = render(*e, static_cast<int>(0.3 * fs));
                for (int n : {24, 60, 96, 127}) e->noteOff(n, 0.8);
                Render tail = render(*e, static_cast<int>(0.4 * fs));
                for (const auto* ch : {&out.l, &out.r, &tail.l, &tail.r})
                    for (double s : *ch) {
                        ASSERT_TRUE(std::isfinite(s));
                        ASSERT_LE(std::fabs(s), 1.0);
                    }
                // After the tail every voice must be inactive, and a further 256 samples must be
                // exactly zero.
                EXPECT_EQ(activeCount(*e), 0);
                Render after = render(*e, 256);
                for (double s : after.l) ASSERT_EQ(s, 0.0);
            }
}
