// Body, close microphone and room as the block callback wires them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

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
    EXPECT_GT(mp.p->mixBuffer.getMagnitude(0, 512), 0.0f);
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
    const auto& o = mp.p->output;
    ASSERT_NEAR(o.close.current, 0.5, 1e-6);
    const double vol = 2.0 * mp.p->liveValue(quortest::rowOf("vol")) * mp.p->liveValue(quortest::rowOf("vol"));
    double peak = 0;
    for (int i = 0; i < 512; ++i) {
        const double dry = vol * mp.p->engineL[(size_t) i];
        ASSERT_NEAR(mp.p->mixBuffer.getSample(0, i), dry, 1e-6);
        const double expected = quor::softClip(o.close.current * mp.p->mixBuffer.getSample(0, i) * o.limiter.makeup);
        ASSERT_NEAR(out.getSample(0, i), expected, 2e-6) << i;
        peak = std::max(peak, std::abs(o.close.current * mp.p->mixBuffer.getSample(0, i)));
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
    EXPECT_NEAR(mp.p->output.close.current / mp.p->output.close.target, 1 - std::exp(-2048.0 / 960), 1e-3);
    EXPECT_LT(out.getMagnitude(0, 0, 64), 0.05f * out.getMagnitude(0, 1024, 1024));
}

TEST(AudioOutput, BodyFadesOutBeforeItStops) {
    ManualProcessor mp;
    mp.set("body", 3);
    mp.set("bodyMix", 0.5);
    mp.prepare();
    EXPECT_EQ(mp.p->bodyBank.body, 3);
    mp.block(512, note(48, 120));
    EXPECT_GT(mp.p->output.body.current, 0.0);  // fades in from 0
    EXPECT_LT(mp.p->output.body.current, 1.1 * (1 - std::exp(-512.0 / 960)));
    for (int i = 0; i < 20; ++i) mp.block(512);
    EXPECT_NEAR(mp.p->output.body.current, 1.1, 1e-3);

    mp.set("body", 0);
    mp.block(512);
    EXPECT_EQ(mp.p->bodyBank.body, 0);
    EXPECT_TRUE(mp.p->output.bodyActive());
    EXPECT_NEAR(mp.p->output.body.current, 1.1 * std::exp(-512.0 / 960), 0.01);
    int blocks = 0;
    while (mp.p->output.bodyActive() && blocks < 100) {
        mp.block(512);
        ++blocks;
    }
    EXPECT_FALSE(mp.p->output.bodyActive());
    EXPECT_LT(blocks, 40);  // about 14 time constants of 20 ms
}

// Blocks until the convolution holds the loaded response (its loader is a
// thread of the framework's own).
bool waitForRoom(ManualProcessor& mp) {
    for (int i = 0; i < 2000; ++i) {
        mp.block(512);
        if (mp.p->convolution.getCurrentIRSize() > 1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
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
    ASSERT_TRUE(mp.p->irReady.load());
    ASSERT_TRUE(mp.p->irResetRequest.load());
    mp.block(512);  // first chunk: reset because the room was not running
    EXPECT_TRUE(mp.p->irResetRequest.load());
    mp.block(512);  // second chunk: the pending request is taken
    EXPECT_FALSE(mp.p->irResetRequest.load());

    ASSERT_TRUE(waitForRoom(mp));
    mp.block(512, note(64, 127));
    out = mp.block(4096);
    EXPECT_GT(out.getMagnitude(0, 4096), 1e-3f);

    // Turning the distant microphones off silences the room at once.
    for (const char* id : {"mic2m", "micAud", "micAmb"}) mp.set(id, 0);
    mp.turn(50);
    EXPECT_FALSE(mp.p->irReady.load());
    out = mp.block(512);
    EXPECT_EQ(out.getMagnitude(0, 512), 0.0f);
    EXPECT_FALSE(mp.p->output.roomRunning);
}

// The convolution starts with a one-sample placeholder response and
// cross-fades to a loaded one; the chunk in which the first response arrives
// would carry a copy of the dry mix. It is left out and the room starts clean.
TEST(AudioOutput, FirstResponseDoesNotFadeFromThePlaceholder) {
    ManualProcessor mp;
    mp.set("micClose", 0);
    mp.set("hall", 0.1);
    mp.p->prepareToPlay(48000, 512);
    mp.turn();
    mp.block(512, note(60, 127));
    bool arrived = false;
    for (int i = 0; i < 2000 && !arrived; ++i) {
        const int before = mp.p->convolution.getCurrentIRSize();
        const auto out = mp.block(512);
        if (before <= 1 && mp.p->convolution.getCurrentIRSize() > 1) {
            arrived = true;
            EXPECT_EQ(out.getMagnitude(0, 512), 0.0f);
            EXPECT_GT(mp.p->mixBuffer.getMagnitude(0, 512), 1e-4f);
        } else if (before <= 1) {
            ASSERT_EQ(out.getMagnitude(0, 512), 0.0f);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(arrived);
    EXPECT_GT(mp.block(2048).getMagnitude(0, 2048), 1e-4f);
}

} // namespace
