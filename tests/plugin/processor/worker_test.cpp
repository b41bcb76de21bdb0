// The worker: the first table, what rebuilds a table, the room's rest and load
// spacing, switching the room off and on, program changes and controllers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio_fixture.h"

using quortest::ManualProcessor;
using quortest::rowOf;

namespace {

bool pending(QuorProcessor& p) { return quortest::inner(p).handoff.waiting(); }

void clearPending(QuorProcessor& p) { quortest::inner(p).handoff.discard(); }

TEST(Worker, FirstTableBeforePreparationButNoRoom) {
    QuorProcessor p;
    bool delivered = false;
    for (int i = 0; i < 400 && !delivered; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        delivered = quortest::inner(p).handoff.delivered() && pending(p);
    }
    EXPECT_TRUE(delivered);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    p.stopThread(4000);
    EXPECT_LT(quortest::inner(p).worker.builtHall, 0.0);
    EXPECT_FALSE(quortest::inner(p).irReady.load());
    EXPECT_EQ(quortest::inner(p).worker.roomLoads, 0);
    EXPECT_FALSE(quortest::inner(p).convolution.waiting());
}

TEST(Worker, WhatRebuildsTheTable) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, double>> setup;
        const char* id;  // nullptr: move the mod wheel instead
        double value;
        bool rebuild;
    };
    const Case cases[] = {
        {"mallet to pluck changes rho", {{"exciter", 0}}, "exciter", 1, true},
        {"pluck to bow changes rho", {{"exciter", 1}}, "exciter", 2, true},
        {"hardness of a mallet", {{"exciter", 0}}, "hard", 0.1, true},
        {"hardness of a pluck", {{"exciter", 1}}, "hard", 0.1, true},
        {"hardness of a bow", {{"exciter", 2}}, "hard", 0.1, false},
        {"decay", {}, "decay", 0.9, false},
        {"material", {{"material", 2}}, "material", 4, true},
        {"strike point", {}, "pos", 0.77, true},
        {"volume", {}, "vol", 0.2, false},
        {"mod wheel on the N-Sphere", {{"shape", 0}}, nullptr, 0.5, true},
        {"mod wheel on the Koch Drum", {{"shape", 5}}, nullptr, 0.5, false},
    };
    for (const auto& c : cases) {
        ManualProcessor mp;
        for (const auto& [id, v] : c.setup) mp.set(id, v);
        mp.turn();
        clearPending(*mp.p);
        mp.turn();
        ASSERT_FALSE(pending(*mp.p)) << c.what;
        if (c.id != nullptr)
            mp.set(c.id, c.value);
        else
            mp.p->telemetry().setModWheel((float) c.value);
        mp.turn();
        EXPECT_EQ(pending(*mp.p), c.rebuild) << c.what;
    }
}

TEST(Worker, ModWheelMovesGeometryByTheObjectsMod) {
    ManualProcessor mp;
    mp.set("shape", 0);
    mp.set("geo", 0.2);
    mp.p->telemetry().setModWheel(0.5f);
    EXPECT_NEAR(mp.p->buildOptions().geo, (double) mp.p->liveValue(rowOf("geo")) + 0.5 * 4.0 / 9, 1e-7);
    mp.p->telemetry().setModWheel(1.0f);
    mp.set("geo", 0.9);
    EXPECT_EQ(mp.p->buildOptions().geo, 1.0);  // clamped
}

TEST(Worker, RoomWaitsForTheHallToRest) {
    ManualProcessor mp;
    mp.prepare(48000, 512, true);
    const double first = mp.in().worker.builtHall;
    EXPECT_GT(first, 0.0);  // the first preparation remakes at once
    EXPECT_EQ(mp.in().worker.roomLoads, 1);
    // ... in the preparation itself, which takes the response up at once.
    EXPECT_FALSE(mp.in().convolution.waiting());
    EXPECT_EQ(mp.in().convolution.length(), mp.in().worker.roomL.size());

    // Moving the hall continuously remakes nothing.
    for (int i = 0; i < 60; ++i) {
        mp.set("hall", 0.2 + 0.005 * i);
        mp.turn();
        ASSERT_EQ(mp.in().worker.builtHall, first) << i;
    }
    const juce::uint32 lastChange = mp.clock;
    const double wanted = mp.in().worker.pendingHall;
    while (mp.clock - lastChange < 192) {
        mp.turn();
        ASSERT_EQ(mp.in().worker.builtHall, first);
    }
    EXPECT_EQ(mp.in().worker.roomLoads, 1);
    mp.turn();  // 200 ms after the last change
    EXPECT_EQ(mp.in().worker.builtHall, wanted);
    // A remake is loaded in the same turn.
    EXPECT_EQ(mp.in().worker.roomLoads, 2);
    EXPECT_EQ(mp.in().worker.lastLoadAt, mp.clock);

    // A new rate remakes at once, rest or not.
    mp.set("hall", 0.9);
    mp.p->prepareToPlay(44100, 512);
    mp.turn();
    EXPECT_EQ(mp.in().worker.builtRate, 44100.0);
    EXPECT_EQ(mp.in().worker.builtHall, mp.in().worker.pendingHall);
    EXPECT_EQ(mp.in().worker.micL[0].size(), mp.in().worker.micR[0].size());
}

TEST(Worker, LoadsAreSpacedAndTheLastValueLands) {
    ManualProcessor mp;
    mp.prepare(48000, 512, true);
    std::vector<juce::uint32> loads{mp.in().worker.lastLoadAt};
    float level = 0.3f;
    for (int i = 0; i < 40; ++i) {
        level += 0.01f;
        mp.set("mic2m", level);
        mp.turn();
        if (mp.in().worker.lastLoadAt != loads.back()) loads.push_back(mp.in().worker.lastLoadAt);
    }
    for (int i = 0; i < 10; ++i) mp.turn();
    if (mp.in().worker.lastLoadAt != loads.back()) loads.push_back(mp.in().worker.lastLoadAt);
    ASSERT_GT(loads.size(), 3u);
    for (size_t i = 1; i < loads.size(); ++i) EXPECT_GE(loads[i] - loads[i - 1], 40u);
    const float live = mp.p->liveValue(rowOf("mic2m"));
    EXPECT_EQ(mp.in().worker.lastMicWeights[0], 2.0f * live * live);
}

TEST(Worker, RoomOffAndOnAgain) {
    ManualProcessor mp;
    mp.prepare(48000, 512, true);
    EXPECT_TRUE(mp.in().irReady.load());
    // The preparation resets the room for its first chunk anyway: no request.
    EXPECT_FALSE(mp.in().irResetRequest.load());
    clearPending(*mp.p);

    // Below a weight of 1e-6 counts as off: the room is cleared, nothing loaded.
    for (const char* id : {"mic2m", "micAud", "micAmb"}) mp.set(id, 0.0005);
    const int loads = mp.in().worker.roomLoads;
    mp.turn(50);
    EXPECT_FALSE(mp.in().irReady.load());
    EXPECT_EQ(mp.in().worker.roomLoads, loads);
    EXPECT_FALSE(mp.in().irResetRequest.load());

    mp.set("micAud", 0.5);
    mp.turn(50);
    EXPECT_TRUE(mp.in().irReady.load());
    EXPECT_TRUE(mp.in().irResetRequest.load());
    ASSERT_EQ(mp.in().worker.roomLoads, loads + 1);
    EXPECT_TRUE(mp.in().convolution.waiting());
    // Only the audience microphone, at its weight 2 * 0.5^2.
    const auto& w = mp.in().worker;
    const auto& l = w.micL[1];
    const auto& r = w.micR[1];
    ASSERT_EQ(w.roomL.size(), l.size());
    ASSERT_EQ(w.roomR.size(), l.size());
    for (size_t i = 0; i < l.size(); i += 97) {
        ASSERT_EQ(w.roomL[i], 0.5f * l[i]);
        ASSERT_EQ(w.roomR[i], 0.5f * r[i]);
    }
}

TEST(Worker, ProgramChangeIsAppliedWithinOneTurn) {
    ManualProcessor mp;
    mp.prepare();
    const int n = mp.p->getNumPrograms();
    ASSERT_GT(n, 0);
    mp.in().pendingProgram = 31;
    mp.turn();
    EXPECT_EQ(mp.in().pendingProgram.load(), -1);
    EXPECT_EQ(mp.p->getCurrentProgram(), 31 % n);
}

TEST(Worker, QueuedControllersAndLearning) {
    ManualProcessor mp;
    mp.prepare();
    const int geo = rowOf("geo"), vol = rowOf("vol");

    // A learned controller on "geo" of the Koch Drum lands on its steps.
    mp.set("shape", 5);
    mp.in().learnMap[20] = geo;
    mp.in().ccQueue.push({CcRecord::Apply, 20, 64});
    mp.turn();
    EXPECT_NEAR(mp.p->liveValue(geo), 2.0f / 3.0f, 1e-6);

    // Completing a learn moves the parameter off its old controller.
    const int serial = mp.p->learnSerial();
    quortest::inner(*mp.p).learningParam = geo;
    mp.in().ccQueue.push({CcRecord::Learn, 21, 127});
    mp.turn();
    EXPECT_EQ(mp.in().learnMap[21].load(), geo);
    EXPECT_EQ(mp.in().learnMap[20].load(), -1);
    EXPECT_EQ(mp.p->learningRow(), -1);
    EXPECT_EQ(mp.p->learnSerial(), serial + 1);
    EXPECT_EQ(mp.p->liveValue(geo), 1.0f);

    // A learn record that finds no armed learn is dropped with its value.
    mp.set("vol", 0.5);
    mp.in().learnMap[22] = vol;
    mp.in().ccQueue.push({CcRecord::Learn, 22, 0});
    mp.turn();
    EXPECT_EQ(mp.p->liveValue(vol), 0.5f);
    EXPECT_EQ(mp.in().ccQueue.size(), 0);
}

} // namespace
