#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "BodyBank.h"
#include "OutputStage.h"
#include "counters.h"

namespace {

using quor::OutputStage;
using quor::OutputTargets;
using quor::Stereo;

constexpr double fs = 48000;

OutputTargets neutral(double micClose = std::sqrt(0.5)) {
    OutputTargets t;
    t.body = 0;
    t.bodyMix = 0.3;
    t.vol = std::sqrt(0.5);  // volume gain 2·vol² = 1
    t.micClose = micClose;
    t.width = 0.5;
    t.pan = 0.5;
    return t;
}

// Runs finish() on a constant mix for the given time, in 512-sample chunks;
// returns the last output pair.
Stereo hold(OutputStage& stage, float l, float r, double seconds, float* peak = nullptr) {
    std::vector<float> mixL(512, l), mixR(512, r), outL(512), outR(512);
    float p = 0;
    for (int done = 0; done < seconds * fs; done += 512)
        p = stage.finish(mixL.data(), mixR.data(), nullptr, nullptr, outL.data(), outR.data(), 512, p);
    if (peak) *peak = p;
    return {outL.back(), outR.back()};
}

OutputStage settled(const OutputTargets& t) {
    OutputStage stage;
    stage.prepare(fs, t);
    hold(stage, 0, 0, 0.3);  // lets the close microphone fade in
    return stage;
}

} // namespace

TEST(OutputStage, LimiterConstants) {
    quor::Limiter lim;
    lim.prepare(fs);
    EXPECT_DOUBLE_EQ(lim.t1, 0.251188643150958);
    EXPECT_DOUBLE_EQ(lim.t2, 0.6309573444801932);
    EXPECT_NEAR(lim.curvature, 5.8965, 1e-4);
    EXPECT_NEAR(lim.kneeTopDb, -7.90, 0.005);
    EXPECT_NEAR(lim.makeup, 1.648, 5e-4);
    EXPECT_NEAR(20 * std::log10(lim.makeup), 4.34, 0.005);
    EXPECT_DOUBLE_EQ(lim.attack, 1 - std::exp(-1 / 96.0));
    EXPECT_DOUBLE_EQ(lim.release, 1 - std::exp(-1 / 12000.0));

    // The curve is continuous at both ends of the knee, has slope 1 where the
    // knee starts and 1/6 (in dB) where it ends; exactly T2 takes the 6:1 line,
    // which meets the knee there up to the bisection's precision.
    const double k = lim.curvature, t1 = lim.t1, t2 = lim.t2;
    auto knee = [&](double x) { return t1 + (1 - std::exp(-k * (x - t1))) / k; };
    EXPECT_DOUBLE_EQ(lim.curve(t1), t1);
    EXPECT_NEAR((lim.curve(t1 * 1.000001) - t1) / (t1 * 0.000001), 1.0, 1e-5);
    EXPECT_NEAR(lim.curve(t2), knee(t2), 1e-9);
    EXPECT_NEAR(lim.curve(std::nextafter(t2, 0.0)), lim.curve(t2), 1e-9);
    const double line = std::pow(10.0, (lim.kneeTopDb + (20 * std::log10(t2) + 4) / 6) / 20);
    EXPECT_EQ(lim.curve(t2), line);
    const double d = 1e-6;
    const double slopeDb = (std::log10(lim.curve(t2 * (1 + d))) - std::log10(lim.curve(t2))) / std::log10(1 + d);
    EXPECT_NEAR(slopeDb, 1.0 / 6, 1e-5);
    EXPECT_NEAR((std::log10(knee(t2)) - std::log10(knee(t2 * (1 - d)))) / -std::log10(1 - d), 1.0 / 6, 1e-3);
}

TEST(OutputStage, SteadyStateLevelMapThroughTheStage) {
    struct Case {
        double in, out;
    };
    const Case cases[] = {{0.05, 0.1177}, {0.1, 0.234}, {0.2512, 0.551}, {0.4, 0.719}, {0.631, 0.794},
                          {1.0, 0.835},   {2.0, 0.896}, {1000.0, 1.0}};
    for (const Case& c : cases) {
        // One channel carries the signal; the close gain is 1, width and pan
        // neutral, so the output is the limiter and clipper alone.
        OutputStage stage = settled(neutral());
        const Stereo out = hold(stage, static_cast<float>(c.in), 0, 1.5);
        EXPECT_NEAR(out.l, c.out, 6e-4) << c.in;
        EXPECT_NEAR(out.r, 0.0, 1e-12) << c.in;
        EXPECT_NEAR(stage.limiter.steadyLevel(c.in), c.out, 6e-4) << c.in;
    }
}

TEST(OutputStage, LimiterAttacksFastAndReleasesSlowly) {
    OutputStage stage = settled(neutral());
    const double quiet = 0.1 * stage.limiter.makeup;
    EXPECT_NEAR(hold(stage, 0.1f, 0, 0.1).l, quor::softClip(quiet), 1e-7);
    // 20 ms into a loud passage the gain has settled (2 ms attack) ...
    const double loud = hold(stage, 2.0f, 0, 0.02).l;
    EXPECT_NEAR(loud, stage.limiter.steadyLevel(2.0), 2e-3);
    // ... and 10 ms after it the gain is still far from recovered (250 ms).
    const double after = hold(stage, 0.1f, 0, 0.01).l;
    EXPECT_LT(after, 0.6 * quor::softClip(quiet));
    EXPECT_NEAR(hold(stage, 0.1f, 0, 3.0).l, quor::softClip(quiet), 1e-4);
    // The link is stereo: a loud right channel turns the left down as well.
    EXPECT_LT(hold(stage, 0.1f, 2.0f, 0.05).l, 0.5 * quor::softClip(quiet));
}

TEST(OutputStage, AnInfinitePeakDoesNotBreakTheLimiter) {
    OutputStage stage = settled(neutral());
    std::vector<float> mixL(512, 0.1f), mixR(512, 0.0f), outL(512), outR(512);
    mixL[100] = std::numeric_limits<float>::infinity();
    stage.finish(mixL.data(), mixR.data(), nullptr, nullptr, outL.data(), outR.data(), 512, 0);
    EXPECT_FLOAT_EQ(outL[100], 1.0f);
    EXPECT_TRUE(std::isfinite(stage.limiter.state));
    EXPECT_NEAR(hold(stage, 0.1f, 0, 3.0).l, quor::softClip(0.1 * stage.limiter.makeup), 1e-4);
}

TEST(OutputStage, SoftClip) {
    EXPECT_EQ(quor::softClip(0), 0);
    EXPECT_DOUBLE_EQ(quor::softClip(1), 1);
    EXPECT_DOUBLE_EQ(quor::softClip(-1), -1);
    EXPECT_NEAR(1 / std::tanh(1.2), 1.19954, 1e-5);
    EXPECT_EQ(quor::softClip(7.5), quor::softClip(1));
    EXPECT_EQ(quor::softClip(-1e30), quor::softClip(-1));
    double prev = -2;
    for (double x = -1.5; x <= 1.5; x += 0.01) {
        const double y = quor::softClip(x);
        EXPECT_LE(std::abs(y), 1.0);
        EXPECT_GE(y, prev);
        EXPECT_EQ(quor::softClip(-x), -y);
        prev = y;
    }
}

TEST(OutputStage, WidthAndPanMatrices) {
    struct Case {
        double width, pan;  // parameter values 0..1
        double l, r;        // input
        double outL, outR;
    };
    const double h = std::sqrt(0.5);
    const Case cases[] = {
        {0.5, 0.5, 0.3, -0.7, 0.3, -0.7},             // both neutral
        {0.0, 0.5, 0.3, -0.7, -0.2, -0.2},            // mono: (L + R) / 2 each side
        {1.0, 0.5, 0.3, -0.7, 0.8, -1.2},             // 1.5·L − 0.5·R
        {0.5, 0.0, 0.3, -0.7, -0.4, 0.0},             // hard left: everything on the left
        {0.5, 1.0, 0.3, -0.7, 0.0, -0.4},             // hard right
        {0.5, 0.25, 0.3, -0.7, 0.3 - 0.7 * h, -0.7 * h},
        {0.5, 0.75, 0.3, -0.7, 0.3 * h, -0.7 + 0.3 * h},
        {0.0, 0.0, 0.3, -0.7, -0.4, 0.0},             // mono then folded left
    };
    for (const Case& c : cases) {
        const Stereo w = quor::applyWidth(2 * c.width, {c.l, c.r});
        const Stereo out = quor::PanFold::at(2 * c.pan - 1).apply(w);
        EXPECT_NEAR(out.l, c.outL, 1e-12) << c.width << " " << c.pan;
        EXPECT_NEAR(out.r, c.outR, 1e-12) << c.width << " " << c.pan;
    }
}

TEST(OutputStage, HardLeftPanCarriesARightOnlySignalToTheLeft) {
    OutputTargets t = neutral();
    t.pan = 0;
    OutputStage stage = settled(t);
    const Stereo out = hold(stage, 0, 0.1f, 0.5);
    EXPECT_NEAR(out.l, quor::softClip(0.1 * stage.limiter.makeup), 1e-6);
    EXPECT_EQ(out.r, 0.0);
}

TEST(OutputStage, SingleChannelOutputGetsTheLeftResult) {
    OutputTargets t = neutral();
    t.width = 0.8;
    OutputStage a = settled(t), b = settled(t);
    std::vector<float> mixL(300), mixR(300), stereoL(300), stereoR(300), mono(300, 9.0f);
    for (int i = 0; i < 300; ++i) mixL[i] = 0.5f * std::sin(i * 0.1f), mixR[i] = 0.3f * std::cos(i * 0.07f);
    const float pa = a.finish(mixL.data(), mixR.data(), nullptr, nullptr, stereoL.data(), stereoR.data(), 300, 0);
    const float pb = b.finish(mixL.data(), mixR.data(), nullptr, nullptr, mono.data(), nullptr, 300, 0);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(mono[i], stereoL[i]) << i;
    EXPECT_EQ(pa, pb);  // the peak still counts both results
}

// Every glide starts at rest on its target, where a second of silence would
// leave it to the last bit: silence afterwards changes nothing.
TEST(OutputStage, SmoothersStartAtRestAsPrepared) {
    OutputTargets t = neutral(0.6);
    t.vol = 0.4;
    t.width = 0.9;
    t.pan = 0.3;
    t.body = 2;
    t.bodyMix = 0.5;
    OutputStage stage;
    stage.prepare(fs, t);
    EXPECT_NEAR(stage.dry.current, 1 - 0.55 * 0.5, 1e-12);
    EXPECT_NEAR(stage.body.current, 2.2 * 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(stage.volume.current, 2 * 0.4 * 0.4);
    EXPECT_NEAR(stage.close.current, 0.72, 1e-12);
    EXPECT_DOUBLE_EQ(stage.width.current, 1.8);
    EXPECT_DOUBLE_EQ(stage.pan.current, -0.4);
    EXPECT_DOUBLE_EQ(stage.close.coef, 1 - std::exp(-1 / 960.0));

    const OutputStage prepared = stage;
    quor::BodyBank bank;
    bank.setup(2, fs);
    const int n = 480;
    std::vector<double> zero(n, 0.0), bodyL(n), bodyR(n);
    std::vector<float> mixL(n), mixR(n), outL(n), outR(n);
    for (int k = 0; k < 100; ++k) {  // one second
        stage.mix(bank, zero.data(), zero.data(), bodyL.data(), bodyR.data(), mixL.data(), mixR.data(), n);
        stage.finish(mixL.data(), mixR.data(), nullptr, nullptr, outL.data(), outR.data(), n, 0);
    }
    for (auto [a, b] : {std::pair{&stage.dry, &prepared.dry}, {&stage.body, &prepared.body},
                        {&stage.close, &prepared.close}, {&stage.volume, &prepared.volume}})
        EXPECT_EQ(a->current, b->current);
    EXPECT_EQ(stage.limiter.state, prepared.limiter.state);
}

TEST(OutputStage, BodyFadesInAndOutAroundItsSelection) {
    quor::BodyBank bank;
    bank.setup(3, fs);
    OutputTargets t = neutral();
    t.body = 3;
    t.bodyMix = 0.5;
    OutputStage stage;
    stage.prepare(fs, t);
    EXPECT_DOUBLE_EQ(stage.dry.target, 1 - 0.55 * 0.5);
    EXPECT_DOUBLE_EQ(stage.body.target, 2.2 * 0.5);
    EXPECT_TRUE(stage.bodyActive());

    const int n = 512;
    std::vector<double> inL(n), inR(n), bodyL(n), bodyR(n);
    std::vector<float> mixL(n), mixR(n);
    for (int i = 0; i < n; ++i) inL[i] = std::sin(i * 0.05), inR[i] = 0.5 * std::sin(i * 0.031);
    for (int k = 0; k < 40; ++k) stage.mix(bank, inL.data(), inR.data(), bodyL.data(), bodyR.data(), mixL.data(), mixR.data(), n);

    // Settled: the mix is dry·engine + body·bank output, per channel.
    quor::BodyBank copy = bank;
    std::vector<double> refL(n, 0.0), refR(n, 0.0);
    copy.process(inL.data(), inR.data(), refL.data(), refR.data(), n);
    stage.mix(bank, inL.data(), inR.data(), bodyL.data(), bodyR.data(), mixL.data(), mixR.data(), n);
    for (int i = 0; i < n; ++i) {
        ASSERT_NEAR(mixL[i], 0.725 * inL[i] + 1.1 * refL[i], 1e-4) << i;
        ASSERT_NEAR(mixR[i], 0.725 * inR[i] + 1.1 * refR[i], 1e-4) << i;
        ASSERT_EQ(bodyL[i], refL[i]);
    }

    // Off: the bank is emptied at once, the gain fades, and once it has died
    // away the bank no longer runs.
    t.body = 0;
    stage.setTargets(t);
    bank.setup(0, fs);
    EXPECT_DOUBLE_EQ(stage.dry.target, 1);
    EXPECT_DOUBLE_EQ(stage.body.target, 0);
    EXPECT_TRUE(stage.bodyActive());
    int chunks = 0;
    while (stage.bodyActive() && chunks < 1000) {
        stage.mix(bank, inL.data(), inR.data(), bodyL.data(), bodyR.data(), mixL.data(), mixR.data(), n);
        ++chunks;
    }
    // It must come within 1e-7 of its target 0: from 1.1 with a 20 ms time
    // constant, about 325 ms.
    EXPECT_NEAR(chunks * n / fs, 0.02 * std::log(1.1 / 1e-7), 0.012);
    stage.mix(bank, inL.data(), inR.data(), bodyL.data(), bodyR.data(), mixL.data(), mixR.data(), n);
    for (int i = 0; i < n; ++i) ASSERT_NEAR(mixL[i], inL[i], 1e-6);
}

TEST(OutputStage, RoomGateResetsBeforeTheFirstTwoChunksOfANewRoom) {
    OutputStage stage;
    stage.prepare(fs, neutral());
    std::atomic<bool> request{false};
    struct Step {
        bool ready, requestBefore, run, reset, requestAfter;
    };
    const Step steps[] = {
        {false, false, false, false, false},  // no response yet: silent room
        {true, true, true, true, true},       // first response: reset, request left pending
        {true, true, true, true, false},      // second chunk takes the request: reset again
        {true, false, true, false, false},    // running on
        {true, true, true, true, false},      // a reload while running: one reset
        {false, false, false, false, false},  // all distant microphones off
        {true, false, true, true, false},     // back on: a room that starts is reset
    };
    for (const Step& s : steps) {
        if (s.requestBefore) request = true;
        const quor::RoomStep r = stage.room(s.ready, request);
        EXPECT_EQ(r.run, s.run);
        EXPECT_EQ(r.reset, s.reset);
        EXPECT_EQ(request.load(), s.requestAfter);
        EXPECT_EQ(stage.roomRunning, s.ready);
        request = s.requestAfter;
    }
}

TEST(OutputStage, CloseMicrophoneAloneIsEngineTimesLevelsLimitedAndClipped) {
    struct Case {
        double vol, micClose, engine;
    };
    const Case cases[] = {{0.7, 0.707, 0.05}, {0.5, 0.3, 0.2}, {0.7, 0.0, 0.5}, {0.0, 0.707, 0.5}};
    for (const Case& c : cases) {
        OutputTargets t = neutral(c.micClose);
        t.vol = c.vol;
        OutputStage stage;
        stage.prepare(fs, t);
        quor::BodyBank bank;
        const int n = 512;
        std::vector<double> eng(n, c.engine), body(n);
        std::vector<float> mixL(n), mixR(n), outL(n), outR(n);
        float peak = 0;
        for (int k = 0; k < 200; ++k) {
            stage.mix(bank, eng.data(), eng.data(), body.data(), body.data(), mixL.data(), mixR.data(), n);
            peak = stage.finish(mixL.data(), mixR.data(), nullptr, nullptr, outL.data(), outR.data(), n, 0);
        }
        const double in = c.engine * 2 * c.vol * c.vol * 2 * c.micClose * c.micClose;
        EXPECT_NEAR(outL.back(), stage.limiter.steadyLevel(in), 1e-5) << c.vol << " " << c.micClose;
        EXPECT_EQ(outL.back(), outR.back());
        EXPECT_FLOAT_EQ(peak, std::abs(outL.back()));
        if (c.micClose == 0 || c.vol == 0) EXPECT_EQ(peak, 0.0f);
    }
}

TEST(OutputStage, RoomAddsToTheCloseMicrophone) {
    OutputStage stage = settled(neutral(0.0));
    const int n = 256;
    std::vector<float> mix(n, 0.4f), room(n, 0.05f), outL(n), outR(n);
    stage.finish(mix.data(), mix.data(), room.data(), room.data(), outL.data(), outR.data(), n, 0);
    EXPECT_NEAR(outL.back(), quor::softClip(0.05 * stage.limiter.makeup), 1e-9);
}

TEST(OutputStage, ChunkProcessingAllocatesNothing) {
    quor::BodyBank bank;
    OutputTargets t = neutral();
    t.body = 4;
    OutputStage stage;
    stage.prepare(fs, t);
    bank.setup(4, fs);
    const int n = 512;
    std::vector<double> inL(n, 0.2), inR(n, -0.1), bodyL(n), bodyR(n);
    std::vector<float> mixL(n), mixR(n), room(n, 0.01f), outL(n), outR(n);
    std::atomic<bool> request{true};
    quortest::AllocScope scope;
    for (int k = 0; k < 4; ++k) {
        t.body = k < 2 ? 4 : 0;
        stage.setTargets(t);
        if (k == 2) bank.setup(0, fs);
        stage.mix(bank, inL.data(), inR.data(), bodyL.data(), bodyR.data(), mixL.data(), mixR.data(), n);
        const quor::RoomStep r = stage.room(true, request);
        stage.finish(mixL.data(), mixR.data(), r.run ? room.data() : nullptr, r.run ? room.data() : nullptr,
                     outL.data(), outR.data(), n, 0);
    }
    EXPECT_EQ(scope.count(), 0u);
}
