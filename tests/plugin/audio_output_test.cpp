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

TEST(AudioOutput, CloseMicrophoneFadesInAfterPreparation) {
    ManualProcessor mp;
    mp.prepare();
    const auto out = mp.block(2048, note(60, 127));
    // 20 ms time constant: after 960 samples about 63 % of the way.
    EXPECT_NEAR(mp.in().output.close.current / mp.in().output.close.target, 1 - std::exp(-2048.0 / 960), 1e-3);
    EXPECT_LT(out.getMagnitude(0, 0, 64), 0.05f * out.getMagnitude(0, 1024, 1024));
}

TEST(AudioOutput, BodyFadesOutBeforeItStops) {
    ManualProcessor mp;
    mp.set("body", 3);
    mp.set("bodyMix", 0.5);
    mp.prepare();
    EXPECT_EQ(mp.in().bodyBank.body, 3);
    mp.block(512, note(48, 120));
    EXPECT_GT(mp.in().output.body.current, 0.0);  // fades in from 0
    EXPECT_LT(mp.in().output.body.current, 1.1 * (1 - std::exp(-512.0 / 960)));
    for (int i = 0; i < 20; ++i) mp.block(512);
    EXPECT_NEAR(mp.in().output.body.current, 1.1, 1e-3);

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

TEST(AudioOutput, RoomArrivesAndIsResetTwice) {
    ManualProcessor mp;
    mp.set("micClose", 0);
    mp.set("hall", 0.1);
    mp.p->prepareToPlay(48000, 512);
    // Before any response only the close path is heard: here, nothing.
    auto out = mp.block(1024, note(60, 127));
    EXPECT_EQ(out.getMagnitude(0, 1024), 0.0f);

    mp.turn();
    ASSERT_TRUE(mp.in().irReady.load());
    ASSERT_TRUE(mp.in().irResetRequest.load());
    mp.block(512);  // first chunk: reset because the room was not running
    EXPECT_TRUE(mp.in().irResetRequest.load());
    mp.block(512);  // second chunk: the pending request is taken
    EXPECT_FALSE(mp.in().irResetRequest.load());

    EXPECT_GT(mp.in().convolution.length(), 1u);
    mp.block(512, note(64, 127));
    out = mp.block(4096);
    EXPECT_GT(out.getMagnitude(0, 4096), 1e-3f);

    // Turning the distant microphones off silences the room at once.
    for (const char* id : {"mic2m", "micAud", "micAmb"}) mp.set(id, 0);
    mp.turn(50);
    EXPECT_FALSE(mp.in().irReady.load());
    out = mp.block(512);
    EXPECT_EQ(out.getMagnitude(0, 512), 0.0f);
    EXPECT_FALSE(mp.in().output.roomRunning);
}

// A loaded response is taken by the next block that runs the room and heard
// from its first chunk on: there is no placeholder response to fade from.
TEST(AudioOutput, FirstResponseIsHeardFromTheChunkThatTakesIt) {
    ManualProcessor mp;
    mp.set("micClose", 0);
    mp.set("hall", 0.1);
    mp.p->prepareToPlay(48000, 512);
    mp.turn();
    ASSERT_TRUE(mp.in().convolution.waiting());
    EXPECT_EQ(mp.in().convolution.length(), 0u);
    const auto out = mp.block(512, note(60, 127));
    EXPECT_FALSE(mp.in().convolution.waiting());
    EXPECT_EQ(mp.in().convolution.length(), mp.in().worker.roomL.size());
    // The 2 m microphone's direct sound arrives after about 280 samples.
    EXPECT_EQ(out.getMagnitude(0, 0, 250), 0.0f);
    EXPECT_GT(out.getMagnitude(0, 300, 212), 1e-4f);
}

} // namespace
