// Per-note expression: notes keyed by channel, each note's own bend,
// pressure and timbre, and the same notes played without keying.

#include <gtest/gtest.h>

#include <cstring>

#include "engine_fixture.h"

using quor::Engine;
using namespace quortest;

namespace {

int voiceOn(const Engine& e, int chan, int note) {
    for (int i = 0; i < quor::NV; ++i)
        if (e.voices[i].active && e.voices[i].chan == chan && e.voices[i].note == note) return i;
    return -1;
}

bool sameState(const quor::Voice& a, const quor::Voice& b) {
    return std::memcmp(a.x, b.x, sizeof a.x) == 0 && std::memcmp(a.y, b.y, sizeof a.y) == 0 &&
           std::memcmp(a.a, b.a, sizeof a.a) == 0 && std::memcmp(a.b, b.b, sizeof a.b) == 0 && a.E == b.E;
}

double rms(const std::vector<double>& x, size_t from = 0) {
    double s = 0;
    for (size_t i = from; i < x.size(); ++i) s += x[i] * x[i];
    return std::sqrt(s / double(x.size() - from));
}

// Share of the signal's energy in its first difference: a measure of brightness.
double brightness(const std::vector<double>& x) {
    double d = 0, s = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        d += (x[i] - x[i - 1]) * (x[i] - x[i - 1]);
        s += x[i] * x[i];
    }
    return d / s;
}

std::unique_ptr<Engine> zoned(int exciter = 0) {
    auto e = makeEngine(denseTable());
    e->p[Engine::pExciter] = exciter;
    e->setPerNote(true);
    return e;
}

} // namespace

// A bend on one finger's channel moves that voice by the exact ratio at the
// next slice, keeps its modes' state (no click), and leaves the voice on
// another channel bit for bit as it would have been.
TEST(EngineExpression, BentVoiceMovesByTheExactRatioAndNoOtherVoice) {
    auto bent = zoned(), plain = zoned();
    for (auto* e : {bent.get(), plain.get()}) {
        e->noteOn(60, 0.8, 1);
        e->noteOn(67, 0.7, 2);
        run(*e, 0.05);
    }
    const int v = voiceOn(*bent, 1, 60), other = voiceOn(*bent, 2, 67);
    ASSERT_GE(v, 0);
    ASSERT_GE(other, 0);
    const double before = bent->soundingFreq(v);
    const double x0 = bent->voices[v].x[3];
    bent->channelBend(1, 1.0);
    EXPECT_EQ(bent->soundingFreq(v), before * std::exp2(1.0 / 12.0));
    EXPECT_EQ(bent->voices[v].x[3], x0) << "the state is kept, only the coefficients change";
    const double w = std::atan2(bent->voices[v].b[5], bent->voices[v].a[5]);
    double l[64], r[64];
    bent->process(l, r, 64);
    plain->process(l, r, 64);
    EXPECT_NEAR(std::atan2(bent->voices[v].b[5], bent->voices[v].a[5]) / w, 1.059463, 1e-6);
    run(*bent, 0.2);
    run(*plain, 0.2);
    EXPECT_TRUE(sameState(bent->voices[other], plain->voices[other]));
    EXPECT_FALSE(sameState(bent->voices[v], plain->voices[v]));
}

// A bend within a semitone of the last full update keeps each slot's decay
// and only turns its rotation; a larger one brings the full ring-time law
// at the new pitch, exactly as a full update gives it.
TEST(EngineExpression, SmallBendKeepsTheDecayLargeBendUpdatesInFull) {
    auto e = zoned();
    e->noteOn(60, 0.8, 1);
    run(*e, 0.05);
    const int v = voiceOn(*e, 1, 60);
    ASSERT_GE(v, 0);
    quor::Voice& vo = e->voices[v];
    auto decayOf = [&](int k) { return std::hypot(vo.a[k], vo.b[k]); };
    const double r5 = decayOf(5);
    double l[128], r[128];
    e->channelBend(1, 0.5);
    e->process(l, r, 128);
    EXPECT_NEAR(decayOf(5), r5, 1e-15);
    for (double bend : {0.9, 5.0, -7.0}) {
        e->channelBend(1, bend);
        e->process(l, r, 128);
        double a[quor::M], b[quor::M];
        std::copy(vo.a, vo.a + quor::M, a);
        std::copy(vo.b, vo.b + quor::M, b);
        e->updateVoice(vo);
        for (int k = 0; k < vo.kmax; ++k) {
            ASSERT_NEAR(std::atan2(b[k], a[k]), std::atan2(vo.b[k], vo.a[k]), 1e-12) << bend << " " << k;
            if (bend != 0.9) ASSERT_EQ(a[k], vo.a[k]) << bend << " " << k;
        }
    }
}

TEST(EngineExpression, OneNoteNumberOnTwoChannelsIsTwoVoices) {
    auto e = zoned();
    e->noteOn(60, 0.8, 1);
    e->noteOn(60, 0.8, 2);
    const int a = voiceOn(*e, 1, 60), b = voiceOn(*e, 2, 60);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(activeCount(*e), 2);
    e->noteOff(60, 0.5, 1);
    EXPECT_FALSE(e->voices[a].held);
    EXPECT_TRUE(e->voices[b].held);
    e->noteOff(60, 0.5, 5);  // no such finger
    EXPECT_TRUE(e->voices[b].held);

    // Without keying by channel the channel is ignored, as it always was.
    auto p = makeEngine(denseTable());
    p->noteOn(60, 0.8, 1);
    p->noteOn(60, 0.8, 2);
    EXPECT_EQ(activeCount(*p), 1);
    p->noteOff(60, 0.5, 9);
    EXPECT_FALSE(p->voices[0].held);
}

// A released note keeps ringing at its pitch when a new finger takes its
// channel; the new finger's bend is its own.
TEST(EngineExpression, ReleasedNoteLetsGoOfItsChannel) {
    auto e = zoned();
    e->channelBend(3, 2.0);
    e->noteOn(60, 0.8, 3);
    const int a = voiceOn(*e, 3, 60);
    EXPECT_EQ(e->voices[a].bend, std::exp2(2.0 / 12.0)) << "a bend sent before the note-on counts";
    e->noteOff(60, 0.5, 3);
    e->channelBend(3, 0.0);
    e->noteOn(64, 0.8, 3);
    e->channelBend(3, -1.0);
    EXPECT_EQ(e->voices[a].bend, 1.0) << "the released note followed its channel until the next note-on";
    EXPECT_EQ(e->voices[voiceOn(*e, 3, 64)].bend, std::exp2(-1.0 / 12.0));
}

// Mono and legato keep one voice: the newest finger's pitch, bend and
// pressure, falling back to the finger below when it lifts.
TEST(EngineExpression, MonoTakesTheNewestFingersExpression) {
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        auto e = zoned();
        e->p[Engine::pMono] = mode;
        e->channelBend(1, 3.0);
        e->channelPressure(1, 0.4);
        e->noteOn(60, 0.8, 1);
        e->channelPressure(2, 0.9);
        e->noteOn(60, 0.8, 2);  // the same note number, another finger
        const auto& v = e->voices[0];
        EXPECT_EQ(activeCount(*e), 1);
        EXPECT_EQ(v.chan, 2);
        EXPECT_EQ(v.bend, 1.0);
        EXPECT_EQ(v.press, 0.9);
        e->noteOff(60, 0.5, 2);
        EXPECT_TRUE(v.held);
        EXPECT_EQ(v.chan, 1);
        EXPECT_EQ(v.bend, std::exp2(3.0 / 12.0));
        EXPECT_EQ(v.press, 0.4);
        e->channelBend(1, 5.0);
        EXPECT_EQ(v.bend, std::exp2(5.0 / 12.0));
        e->noteOff(60, 0.5, 1);
        EXPECT_FALSE(v.held);
    }
}

// Pressure and timbre are heard on every exciter, and change nothing of
// another voice.
TEST(EngineExpression, PressureAndTimbreOnEveryExciter) {
    struct Case { const char* name; int exciter; double vel; };
    for (const Case& c : {Case{"mallet", 0, 0.5}, Case{"pluck", 1, 0.5}, Case{"bow", 2, 0.3}}) {
        SCOPED_TRACE(c.name);
        auto render1 = [&](double press, double timbre) {
            auto e = zoned(c.exciter);
            e->channelTimbre(1, timbre);
            e->noteOn(57, c.vel, 1);
            run(*e, 0.02);
            e->channelPressure(1, press);
            return render(*e, 24000).l;
        };
        const auto soft = render1(0, 0.5), hard = render1(1, 0.5);
        const double gain = rms(hard, 2400) / rms(soft, 2400);
        EXPECT_GT(gain, 1.8) << "pressure swells the note";
        const auto dark = render1(0, 0), bright = render1(0, 1);
        EXPECT_GT(brightness(bright) / brightness(dark), 3.0) << "timbre moves its brightness";
    }

    for (int exciter : {0, 2}) {
        auto a = zoned(exciter), b = zoned(exciter);
        for (auto* e : {a.get(), b.get()}) {
            e->noteOn(60, 0.6, 1);
            e->noteOn(64, 0.6, 2);
        }
        a->channelPressure(1, 1.0);
        a->channelTimbre(1, 0.0);
        run(*a, 0.3);
        run(*b, 0.3);
        const int other = voiceOn(*a, 2, 64);
        EXPECT_TRUE(sameState(a->voices[other], b->voices[other]));
        EXPECT_EQ(a->voices[other].xGain, 1.0);
    }
}

// Without zones: polyphonic aftertouch is one note's pressure, channel
// pressure every note's; neutral expression leaves a note exactly as before.
TEST(EngineExpression, AftertouchWithoutZones) {
    auto e = makeEngine(denseTable());
    e->noteOn(60, 0.8, 4);
    e->noteOn(64, 0.8, 7);
    e->notePressure(9, 64, 0.5);  // the channel is ignored
    EXPECT_EQ(e->voices[voiceOn(*e, 0, 64)].press, 0.5);
    EXPECT_EQ(e->voices[voiceOn(*e, 0, 60)].press, 0.0);
    EXPECT_FALSE(e->voices[voiceOn(*e, 0, 60)].expr);
    e->channelPressure(3, 0.25);
    for (int n : {60, 64}) EXPECT_EQ(e->voices[voiceOn(*e, 0, n)].press, 0.25);
    e->noteOn(67, 0.8, 1);
    EXPECT_EQ(e->voices[voiceOn(*e, 0, 67)].press, 0.25) << "a new note takes the current pressure";

    auto neutral = makeEngine(denseTable()), untouched = makeEngine(denseTable());
    neutral->channelPressure(0, 0.0);
    neutral->channelTimbre(0, 0.5);
    neutral->channelBend(0, 0.0);
    for (auto* x : {neutral.get(), untouched.get()}) x->noteOn(60, 0.8);
    const auto a = render(*neutral, 4800), b = render(*untouched, 4800);
    EXPECT_EQ(std::memcmp(a.l.data(), b.l.data(), a.l.size() * sizeof(double)), 0);
}

// Turning keying on or off releases what is held (its note-offs could not
// find it any more) and makes every channel neutral.
TEST(EngineExpression, ChangingTheKeyingReleasesHeldNotes) {
    auto e = makeEngine(denseTable());
    e->noteOn(60, 0.8);
    e->bend(2.0);
    e->setPerNote(true);
    EXPECT_FALSE(e->voices[0].held);
    EXPECT_EQ(e->bendMul, 1.0);
    e->channelBend(4, 7.0);
    e->noteOn(62, 0.8, 4);
    e->setPerNote(false);
    EXPECT_FALSE(e->voices[voiceOn(*e, 4, 62)].held);
    EXPECT_EQ(e->chBend[4], 1.0);
}
