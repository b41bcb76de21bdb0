// Body, close microphone and room as the block callback wires them.
#include <gtest/gtest.h>

#include <cmath>

#include "audio_fixture.h"

using quortest::ManualProcessor;
using quortest::midiOf;
using M = juce::MidiMessage;

namespace {

juce::MidiBuffer note(int n = 60, int vel = 100) { return midiOf({{M::noteOn(1, n, (juce::uint8) vel), 0}}); }

TEST(AudioOutput, AllMicrophonesOffIsSilent) {
    ManualProcessor mp;
    mp.set("micClose", 0);
    mp.set("body", 2);
    mp.prepare();
    auto out = mp.block(4096, note(60, 127));
    EXPECT_GT(mp.in().mixBuffer.getMagnitude(0, 512), 0.0f);
    EXPECT_EQ(out.getMagnitude(0, 4096), 0.0f);
}

// No room and no body: the output is the engine times 2 vol^2, times the
// close level, through the limiter at unity times its makeup, and the clipper.
TEST(AudioOutput, QuietNotePassesAtMakeupGain) {
    ManualProcessor mp;
    mp.set("body", 0);
    mp.set("vol", 0.3);
    mp.set("micClose", 0.5);
    mp.prepare();
    mp.block(512, note(60, 30));
    for (int i = 0; i < 30; ++i) mp.block(512);  // the close microphone has faded in
    const auto out = mp.block(512);
    const auto& o = mp.in().output;
    ASSERT_NEAR(o.close.current, 0.5, 1e-6);
    const double vol = 2.0 * mp.p->liveValue(quortest::rowOf("vol")) * mp.p->liveValue(quortest::rowOf("vol"));
    double peak = 0;
    for (int i = 0; i < 512; ++i) {
        const double dry = vol * mp.in().engineL[(size_t) i];
        ASSERT_NEAR(mp.in().mixBuffer.getSample(0, i), dry, 1e-6);
        const double expected = quor::softClip(o.close.current * mp.in().mixBuffer.getSample(0, i) * o.limiter.makeup);
        ASSERT_NEAR(out.getSample(0, i), expected, 2e-6) << i;
        peak = std::max(peak, std::abs(o.close.current * mp.in().mixBuffer.getSample(0, i)));
    }
    EXPECT_GT(peak, 1e-3);
    EXPECT_LT(peak, o.limiter.t1);
    EXPECT_NEAR(o.limiter.makeup, 1.648, 1e-3);
}

// After a preparation every glide starts where a second of silence would
// leave it, to the last bit: a note played at once sounds as the same note
// played after the silence.
TEST(AudioOutput, NoteAtOnceSoundsAsTheSameNoteAfterSilence) {
    for (const bool body : {false, true}) {
        SCOPED_TRACE(body ? "with a body" : "no body");
        auto play = [&](int silentBlocks) {
            ManualProcessor mp;
            if (body) {
                mp.set("body", 3);
                mp.set("bodyMix", 0.6);
            }
            mp.set("vol", 0.9);
            mp.prepare();
            for (int i = 0; i < silentBlocks; ++i) mp.block(512);
            return mp.block(2048, note(60, 127));
        };
        const auto atOnce = play(0), later = play(100);
        EXPECT_GT(atOnce.getMagnitude(0, 0, 64), 1e-3f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 2048; ++i) ASSERT_EQ(atOnce.getSample(c, i), later.getSample(c, i)) << c << " " << i;
    }
}

TEST(AudioOutput, BodyFadesOutBeforeItStops) {
    ManualProcessor mp;
    mp.set("body", 3);
    mp.set("bodyMix", 0.5);
    mp.prepare();
    EXPECT_EQ(mp.in().bodyBank.body, 3);
    mp.block(512, note(48, 120));
    EXPECT_NEAR(mp.in().output.body.current, 1.1, 1e-9);  // at rest from the preparation on

    mp.set("body", 0);
    mp.block(512);
    EXPECT_EQ(mp.in().bodyBank.body, 0);
    EXPECT_TRUE(mp.in().output.bodyActive());
    EXPECT_NEAR(mp.in().output.body.current, 1.1 * std::exp(-512.0 / 960), 0.01);
    int blocks = 0;
    while (mp.in().output.bodyActive() && blocks < 100) {
        mp.block(512);
        ++blocks;
    }
    EXPECT_FALSE(mp.in().output.bodyActive());
    EXPECT_LT(blocks, 40);  // about 14 time constants of 20 ms
}

// The response is made and taken in the preparation: a note in the first
// block is heard through the room, the 2 m microphone's direct sound after
// about 280 samples. Turned off, the room is silent at once; turned on again,
// the returning response resets the room before its first and second chunk.
TEST(AudioOutput, RoomIsThereFromPreparationAndReturnsWithTwoResets) {
    ManualProcessor mp;
    mp.set("micClose", 0);
    mp.set("hall", 0.1);
    mp.p->prepareToPlay(48000, 512);
    EXPECT_TRUE(mp.in().irReady.load());
    EXPECT_FALSE(mp.in().irResetRequest.load());
    EXPECT_FALSE(mp.in().convolution.waiting());
    EXPECT_EQ(mp.in().convolution.length(), mp.in().worker.roomL.size());
    auto out = mp.block(512, note(60, 127));
    EXPECT_EQ(out.getMagnitude(0, 0, 250), 0.0f);
    EXPECT_GT(out.getMagnitude(0, 300, 212), 1e-4f);

    // Turning the distant microphones off silences the room at once.
    for (const char* id : {"mic2m", "micAud", "micAmb"}) mp.set(id, 0);
    mp.turn(50);
    EXPECT_FALSE(mp.in().irReady.load());
    out = mp.block(512);
    EXPECT_EQ(out.getMagnitude(0, 512), 0.0f);
    EXPECT_FALSE(mp.in().output.roomRunning);

    mp.set("mic2m", 0.5);
    mp.turn(50);
    ASSERT_TRUE(mp.in().irReady.load());
    ASSERT_TRUE(mp.in().irResetRequest.load());
    mp.block(512);  // first chunk: reset because the room was not running
    EXPECT_TRUE(mp.in().irResetRequest.load());
    mp.block(512);  // second chunk: the pending request is taken
    EXPECT_FALSE(mp.in().irResetRequest.load());
    mp.block(512, note(64, 127));
    out = mp.block(4096);
    EXPECT_GT(out.getMagnitude(0, 4096), 1e-3f);
}

} // namespace
