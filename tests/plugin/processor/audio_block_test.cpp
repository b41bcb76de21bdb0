// The block callback: chunks and exact MIDI timing, the velocity curve, bend,
// controller routing, program changes, editor notes and what a block publishes.
#include <gtest/gtest.h>

#include <cmath>

#include "EngineInputs.h"
#include "audio_fixture.h"

using quortest::ManualProcessor;
using quortest::midiOf;
using M = juce::MidiMessage;

namespace {

// Without prepare, the block must leave the buffer at zero and every telemetry figure at its reset
// value: last note -1, peak and load 0. The note-on at sample 0 must start no voice.
TEST(AudioBlock, UnpreparedBlockIsSilentAndPublishesNothing) {
    ManualProcessor mp;
    mp.turn();
    auto out = mp.block(512, midiOf({{M::noteOn(1, 60, (juce::uint8) 100), 0}}));
    EXPECT_EQ(out.getMagnitude(0, 512), 0.0f);
    EXPECT_EQ(mp.p->telemetry().lastNote(), -1);
    EXPECT_EQ(mp.p->telemetry().peakLevel(), 0.0f);
    EXPECT_EQ(mp.p->telemetry().cpuLoad(), 0.0f);
    EXPECT_EQ(mp.voiceFor(60), nullptr);
}

// Every engine input is its own parameter's live value, whatever the order
// of the table: each parameter gets a value no other one has.
TEST(AudioBlock, EngineInputsComeFromTheirOwnParameters) {
    ManualProcessor mp;
    mp.prepare();
    for (size_t i = 0; i < engineInputs.size(); ++i) {
        const int row = quortest::rowOf(engineInputs[i].id);
        ASSERT_GE(row, 0) << engineInputs[i].id;
        const PDef& d = paramDefs()[(size_t) row];
        // Row i gets the fraction 0.03 + 0.06 i of its range (0.03, 0.09, 0.15, …), so each slot
        // receives a distinct value and a slot wired to the wrong row shows up as a mismatch.
        mp.set(d.id, d.min + (d.max - d.min) * (0.03 + 0.06 * (double) i));
    }
    mp.block(64);
    // The comparison is against liveValue rather than the number passed to set, so any rounding or
    // clamping the parameter applies is already in the expected value.
    for (const auto& e : engineInputs)
        EXPECT_EQ(mp.in().engine.p[e.slot], (double) mp.p->liveValue(quortest::rowOf(e.id))) << e.id;
}

TEST(AudioBlock, UnusableRateLeavesItSilent) {
    // Zero, negative and NaN rates each follow a good preparation at 48000. currentSampleRate must
    // fall to 0 rather than keep 48000, and the note must stay silent.
    for (double rate : {0.0, -44100.0, std::nan("")}) {
        ManualProcessor mp;
        mp.prepare(48000);
        mp.p->prepareToPlay(rate, 512);
        mp.turn();
        auto out = mp.block(512, midiOf({{M::noteOn(1, 60, (juce::uint8) 100), 0}}));
        EXPECT_EQ(out.getMagnitude(0, 512), 0.0f) << rate;
        EXPECT_EQ(mp.p->currentSampleRate(), 0.0);
    }
}

// Returns the index of the first frame where channel 0 or 1 is non-zero, or -1 if the whole buffer
// is silent; it reads two channels.
int firstSound(const juce::AudioBuffer<float>& b) {
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (b.getSample(0, i) != 0.0f || b.getSample(1, i) != 0.0f) return i;
    return -1;
}

// A host block of 2048 samples with maxBlock 512 runs as four chunks; a note
// at sample 700 starts at offset 188 of the second chunk: the result is the
// same, sample for sample, as four host blocks of 512 with the note at 188 of
// the second.
TEST(AudioBlock, LongBlockRunsInChunksWithExactNoteTiming) {
    ManualProcessor a, b;
    a.prepare(48000, 512);
    b.prepare(48000, 512);
    const auto whole = a.block(2048, midiOf({{M::noteOn(1, 69, (juce::uint8) 100), 700}}));
    EXPECT_EQ(quortest::inner(*a.p).maxBlock, 512);

    const int onset = firstSound(whole);
    // The onset may lie up to 8 samples after 700, since an attack can begin at exactly zero; it
    // must never come before the note's own sample.
    EXPECT_GE(onset, 700);
    EXPECT_LT(onset, 700 + 8);
    // The range from 700 for 1348 samples runs to the end of the 2048-sample block, so the note
    // must keep sounding through the third and fourth chunks.
    EXPECT_GT(whole.getMagnitude(700, 1348), 1e-3f);

    for (int k = 0; k < 4; ++k) {
        // In the second 512-sample block the note sits at 700 - 512 = 188; every other block gets
        // empty MIDI, matching the single long block event for event.
        const auto part = b.block(512, k == 1 ? midiOf({{M::noteOn(1, 69, (juce::uint8) 100), 188}}) : juce::MidiBuffer{});
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i) ASSERT_EQ(part.getSample(c, i), whole.getSample(c, 512 * k + i)) << k << " " << i;
    }
}

TEST(AudioBlock, VelocityCurve) {
    struct Case { float curve; int midiVel; double expected; };
    // A curve of 0.5 is linear (64/127), 0 is the square root and 1 is the square. Results below
    // 0.01 are raised to it: with curve 1 and velocity 10, (10/127)^2 ≈ 0.0062 becomes 0.01.
    const Case cases[] = {
        {0.5f, 127, 1.0},
        {0.5f, 1, 0.01},  // 1/127 is about 0.0079, raised to the floor
        {0.5f, 64, 64 / 127.0},
        {0.0f, 64, std::sqrt(64 / 127.0)},
        {1.0f, 64, (64 / 127.0) * (64 / 127.0)},
        {1.0f, 10, 0.01},
    };
    for (const auto& c : cases) {
        ManualProcessor mp;
        // Both settings are made before prepare, so the first block already runs with them.
        mp.set("vary", 0);
        mp.set("velCurve", c.curve);
        mp.prepare();
        mp.block(64, midiOf({{M::noteOn(1, 60, (juce::uint8) c.midiVel), 10}}));
        const auto* v = mp.voiceFor(60);
        ASSERT_NE(v, nullptr);
        EXPECT_NEAR(v->vel, c.expected, 1e-6) << "curve " << c.curve << " velocity " << c.midiVel;
    }
}

TEST(AudioBlock, PitchBend) {
    struct Case { int range; int value; double semis; };
    // The offset from 8192 is scaled by range/8192: 16383 gives 2·8191/8192, just under the top of
    // the range, and 12288 with range 12 gives 4096/8192·12 = 6.
    const Case cases[] = {
        {2, 16383, 2.0 * 8191 / 8192}, {2, 0, -2.0}, {2, 8192, 0.0}, {12, 12288, 6.0}, {24, 0, -24.0},
    };
    for (const auto& c : cases) {
        ManualProcessor mp;
        mp.set("bendRange", c.range);
        mp.prepare();
        mp.block(64, midiOf({{M::pitchWheel(1, c.value), 3}}));
        EXPECT_FLOAT_EQ(mp.p->telemetry().bendSemis(), (float) c.semis) << c.range << " " << c.value;
        // bendMul is the frequency ratio 2^(semis/12); for example, 6 semitones gives √2.
        EXPECT_NEAR(mp.in().engine.bendMul, std::pow(2.0, c.semis / 12), 1e-12);
    }
}

struct CcOutcome {
    bool sustain;
    float modWheel;
    int queued;      // records in ccQueue after the block
    int queuedKind;  // kind of the first one
    bool voiceLeft;  // the note played before the controller still sounds
};

// Plays note 60 at sample 0, then the controller at sample 32. If learnedRow is 0 or more, the
// controller is mapped to that row before the block; learning is written straight into
// learningParam. queuedKind stays -1 when the queue is empty.
CcOutcome controller(int cc, int value, int learnedRow, int learning) {
    ManualProcessor mp;
    mp.prepare();
    if (learnedRow >= 0) mp.in().learnMap[(size_t) cc] = learnedRow;
    quortest::inner(*mp.p).learningParam = learning;
    mp.block(64, midiOf({{M::noteOn(1, 60, (juce::uint8) 90), 0}, {M::controllerEvent(1, cc, value), 32}}));
    // The queue size is read before the pop below, so it counts every record the block left.
    CcOutcome o{mp.in().engine.sus, mp.p->telemetry().modWheel(), mp.in().ccQueue.size(), -1, mp.voiceFor(60) != nullptr};
    CcRecord r;
    // Whether the record is an Apply or a Learn, it must carry the controller number and value
    // unchanged.
    if (mp.in().ccQueue.pop(r)) {
        o.queuedKind = r.kind;
        EXPECT_EQ(r.cc, cc);
        EXPECT_EQ(r.value, value);
    }
    return o;
}

TEST(AudioBlock, ControllerRouting) {
    const int vol = quortest::rowOf("vol");
    struct Case { const char* what; int cc, value, learnedRow, learning; CcOutcome expect; };
    // A pedal value of 63 counts as up and 64 or above as down. A learned or learning controller
    // goes to the queue in place of its usual effect, so sustain and the mod wheel stay at 0.
    // Controllers 120 and 123 cut the held voice and queue nothing, whatever the learn state.
    const Case cases[] = {
        {"pedal down", 64, 127, -1, -1, {true, 0.0f, 0, -1, true}},
        {"pedal below 64 is up", 64, 63, -1, -1, {false, 0.0f, 0, -1, true}},
        {"learned pedal moves its parameter instead", 64, 127, vol, -1, {false, 0.0f, 1, CcRecord::Apply, true}},
        {"mod wheel", 1, 127, -1, -1, {false, 1.0f, 0, -1, true}},
        {"mod wheel while learning is offered to the learn", 1, 100, -1, vol, {false, 0.0f, 1, CcRecord::Learn, true}},
        {"pedal while learning", 64, 127, -1, vol, {false, 0.0f, 1, CcRecord::Learn, true}},
        {"unmapped controller is ignored", 7, 50, -1, -1, {false, 0.0f, 0, -1, true}},
        {"all sound off", 120, 0, -1, -1, {false, 0.0f, 0, -1, false}},
        {"all notes off even while learning", 123, 0, -1, vol, {false, 0.0f, 0, -1, false}},
        {"all sound off even when learned", 120, 0, vol, -1, {false, 0.0f, 0, -1, false}},
    };
    for (const auto& c : cases) {
        const CcOutcome o = controller(c.cc, c.value, c.learnedRow, c.learning);
        EXPECT_EQ(o.sustain, c.expect.sustain) << c.what;
        EXPECT_FLOAT_EQ(o.modWheel, c.expect.modWheel) << c.what;
        EXPECT_EQ(o.queued, c.expect.queued) << c.what;
        EXPECT_EQ(o.queuedKind, c.expect.queuedKind) << c.what;
        EXPECT_EQ(o.voiceLeft, c.expect.voiceLeft) << c.what;
    }
}

// Controller 7 is mapped, so each of the 600 events tries to queue a record. The queue holds 511,
// and the remaining 89 are dropped without blocking the callback.
TEST(AudioBlock, FullControllerQueueDropsRecords) {
    ManualProcessor mp;
    mp.prepare();
    mp.in().learnMap[7] = quortest::rowOf("vol");
    juce::MidiBuffer midi;
    for (int i = 0; i < 600; ++i) midi.addEvent(M::controllerEvent(1, 7, i % 128), i);
    mp.block(1024, midi);
    EXPECT_EQ(mp.in().ccQueue.size(), 511);
}

// The block stores program 7 in pendingProgram but neither switches the current program nor
// changes any parameter, such as shape.
TEST(AudioBlock, ProgramChangeIsOnlyRecorded) {
    ManualProcessor mp;
    mp.prepare();
    const int before = mp.p->getCurrentProgram();
    const float shape = mp.p->liveValue(quortest::rowOf("shape"));
    mp.block(64, midiOf({{M::programChange(1, 7), 5}}));
    EXPECT_EQ(mp.in().pendingProgram.load(), 7);
    EXPECT_EQ(mp.p->getCurrentProgram(), before);
    EXPECT_EQ(mp.p->liveValue(quortest::rowOf("shape")), shape);
}

// Editor records act at the first sample of the next block, before its MIDI.
TEST(AudioBlock, EditorNotesComeFirst) {
    struct Case { const char* what; NoteRecord record; juce::MidiMessage midi; bool sounding; bool sustain; };
    // A MIDI note-on after an editor release or panic still sounds, and an all-sound-off after an
    // editor note silences it. An editor pedal sets sustain, and a later MIDI pedal-up clears it.
    // Controller 7 stands in as a message with no effect here.
    const Case cases[] = {
        {"editor note", {NoteRecord::Note, 62, 0.8f}, M::controllerEvent(1, 7, 0), true, false},
        {"editor release, then MIDI note-on", {NoteRecord::Note, 62, 0.0f}, M::noteOn(1, 62, (juce::uint8) 80), true, false},
        {"editor panic, then MIDI note-on", {NoteRecord::Panic, 0, 0}, M::noteOn(1, 62, (juce::uint8) 80), true, false},
        {"editor note, then MIDI all-sound-off", {NoteRecord::Note, 62, 0.8f}, M::controllerEvent(1, 120, 0), false, false},
        {"editor pedal", {NoteRecord::Pedal, 1, 0}, M::controllerEvent(1, 7, 0), false, true},
        {"editor pedal, then MIDI pedal up", {NoteRecord::Pedal, 1, 0}, M::controllerEvent(1, 64, 0), false, false},
    };
    for (const auto& c : cases) {
        ManualProcessor mp;
        mp.prepare();
        // playNote returns true once the record is queued; the block must then empty the note
        // queue.
        ASSERT_TRUE(mp.p->playNote(c.record));
        mp.block(256, midiOf({{c.midi, 0}}));
        EXPECT_EQ(mp.voiceFor(62) != nullptr, c.sounding) << c.what;
        EXPECT_EQ(mp.in().engine.sus, c.sustain) << c.what;
        EXPECT_EQ(quortest::inner(*mp.p).noteQueue.size(), 0) << c.what;
    }
}

// With pan and width set, a one-channel buffer must hold the stereo left channel sample for
// sample, not a mix of left and right.
TEST(AudioBlock, SingleChannelBufferGetsTheLeftResult) {
    ManualProcessor stereo, mono;
    for (auto* mp : {&stereo, &mono}) {
        mp->set("pan", 0.3);
        mp->set("width", 0.8);
        mp->prepare();
    }
    const auto midi = midiOf({{M::noteOn(1, 57, (juce::uint8) 110), 17}});
    const auto s = stereo.block(1024, midi);
    const auto m = mono.block(1024, midi, 1);
    ASSERT_GT(s.getMagnitude(0, 0, 1024), 1e-3f);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(m.getSample(0, i), s.getSample(0, i)) << i;
}

TEST(AudioBlock, PublishesHeldNotesLevelLoadAndPicture) {
    ManualProcessor mp;
    mp.prepare();
    // Note 69 is released at sample 300, but it still counts as an active voice below (seen is 3);
    // only its held bit is cleared.
    mp.block(512, midiOf({{M::noteOn(1, 40, (juce::uint8) 100), 0}, {M::noteOn(1, 100, (juce::uint8) 100), 0},
                          {M::noteOn(1, 69, (juce::uint8) 100), 1}, {M::noteOff(1, 69), 300}}));
    EXPECT_EQ(mp.p->telemetry().lastNote(), mp.in().engine.lastNote);
    // Held notes are packed 32 per word with bit n - 32w: note 40 is bit 8 of word 1, note 100 is
    // bit 4 of word 3, and note 69 would be bit 5 of word 2.
    EXPECT_EQ(mp.p->telemetry().heldWord(1), 1u << (40 - 32));
    EXPECT_EQ(mp.p->telemetry().heldWord(3), 1u << (100 - 96));
    EXPECT_EQ(mp.p->telemetry().heldWord(0) | mp.p->telemetry().heldWord(2), 0u);  // 69 was released
    EXPECT_GT(mp.p->telemetry().peakLevel(), 0.0f);
    EXPECT_GT(mp.p->telemetry().cpuLoad(), 0.0f);

    const auto viz = mp.p->telemetry().snapshot().viz;
    EXPECT_EQ(viz[1], 3.0f);
    EXPECT_EQ(viz[2], (float) mp.in().engine.nModes);
    EXPECT_EQ(viz[4], mp.p->telemetry().cpuLoad());
    int seen = 0;
    for (int v = 0; v < quor::NV; ++v) {
        const auto& voice = mp.in().engine.voices[v];
        // Each voice has a frame of 66 floats starting at index 6, so voice 2 starts at 138. The
        // frame holds the sounding frequency (f0 with bend and glide), E, and the root of the
        // summed squares of the first four x and y values. An inactive voice's frame is all zeros.
        const float* f = viz.data() + 6 + 66 * v;
        if (!voice.active) {
            for (int i = 0; i < 66; ++i) ASSERT_EQ(f[i], 0.0f);
            continue;
        }
        ++seen;
        EXPECT_FLOAT_EQ(f[0], (float) (voice.f0 * mp.in().engine.bendMul * voice.glide));
        EXPECT_FLOAT_EQ(f[1], (float) voice.E);
        double e = 0;
        for (int k = 0; k < 4; ++k) e += voice.x[k] * voice.x[k] + voice.y[k] * voice.y[k];
        EXPECT_FLOAT_EQ(f[2], (float) std::sqrt(e));
    }
    EXPECT_EQ(seen, 3);

    // A block of no samples renders nothing and keeps the load figure.
    const float load = mp.p->telemetry().cpuLoad();
    // A zero-length block must leave the load figure untouched rather than report a division by
    // zero samples or a fresh reading.
    mp.block(0);
    EXPECT_EQ(mp.p->telemetry().cpuLoad(), load);
}

// The peak is raised by blocks and only lowered by the reader's exchange.
TEST(AudioBlock, PeakIsRaisedNeverLowered) {
    ManualProcessor mp;
    mp.prepare();
    mp.block(2048, midiOf({{M::noteOn(1, 60, (juce::uint8) 127), 0}}));
    const float loud = mp.p->telemetry().peakLevel();
    // After all-sound-off and a silent block, each block's own peak is lower. The published peak
    // must still hold the loud figure.
    mp.block(512, midiOf({{M::controllerEvent(1, 120, 0), 0}}));
    mp.block(512);
    EXPECT_EQ(mp.p->telemetry().peakLevel(), loud);
    // The exchange returns the peak it has held since the loud block.
    EXPECT_EQ(mp.p->telemetry().exchangePeakLevel(), loud);
}

} // namespace
