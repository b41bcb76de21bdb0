// The engine's key table: tuned keys sound at their frequency, unmapped keys
// play nothing, bend stays on top, and retuning reaches sounding notes only
// when asked to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../engine/engine_fixture.h"
#include "pitch_measure.h"

using namespace quortest;

namespace {

double measure(quor::Engine& e, double seconds) {
    const Render r = render(e, (int) std::lround(seconds * e.fs));
    // The strike's first 50 ms aside.
    const auto skip = (std::size_t) (0.05 * e.fs);
    return zeroCrossingHz(r.l.data() + skip, r.l.size() - skip, e.fs);
}

double peak(const Render& r) {
    double p = 0;
    for (double x : r.l) p = std::max(p, std::fabs(x));
    return p;
}

TEST(EngineTuning, KeysSoundAtTheirTableFrequency) {
    auto e = makeEngine(singleMode(1.0));
    quor::KeyTable keys = quor::equalTemperament();
    keys[60] = 300.0;
    keys[61] = 0.0;
    e->setKeys(keys);

    e->noteOn(60, 0.8);
    EXPECT_NEAR(centsOff(measure(*e, 0.5), 300.0), 0.0, 0.05);
    e->noteOff(60, 1.0);
    run(*e, 0.3);

    // Bend stays on top of the tuned pitch.
    e->bend(2.0);
    e->noteOn(60, 0.8);
    EXPECT_NEAR(centsOff(measure(*e, 0.5), 300.0 * std::pow(2.0, 2 / 12.0)), 0.0, 0.05);
    e->bend(0.0);
    e->panic();

    // An unmapped key starts nothing, in every voice mode.
    for (double mode : {0.0, 1.0, 2.0}) {
        e->p[quor::Engine::pMono] = mode;
        const int last = e->lastNote;
        e->noteOn(61, 1.0);
        EXPECT_EQ(activeCount(*e), 0);
        EXPECT_EQ(e->monoN, 0);
        EXPECT_EQ(e->lastNote, last);
        EXPECT_EQ(peak(render(*e, 4800)), 0.0);
        e->noteOff(61, 1.0);
    }
}

TEST(EngineTuning, RetuningNowOrAtTheNextNote) {
    auto e = makeEngine(singleMode(1.0));
    e->noteOn(64, 0.8);
    run(*e, 0.05);
    // Not now: the sounding note keeps its pitch, the next one takes the new.
    e->tuneKey(64, 350.0, false);
    EXPECT_DOUBLE_EQ(e->voices[0].f0, 440.0 * std::pow(2.0, -5 / 12.0));
    // Now: the sounding note moves at once.
    e->tuneKey(64, 333.0, true);
    EXPECT_DOUBLE_EQ(e->voices[0].f0, 333.0);
    EXPECT_NEAR(centsOff(measure(*e, 0.4), 333.0), 0.0, 0.05);
    // Values no key can take are ignored.
    e->tuneKey(64, std::nan(""), true);
    e->tuneKey(64, -5.0, true);
    e->tuneKey(200, 100.0, true);
    EXPECT_DOUBLE_EQ(e->noteFreq(64), 333.0);
    // A new table reaches the next notes, and survives a reset for a rate.
    quor::KeyTable keys = quor::equalTemperament();
    keys[64] = 500.0;
    e->setKeys(keys);
    EXPECT_DOUBLE_EQ(e->voices[0].f0, 333.0);
    e->prepare(44100);
    EXPECT_DOUBLE_EQ(e->noteFreq(64), 500.0);
}

TEST(EngineTuning, MonoFallsBackPastAKeyNoLongerMapped) {
    auto e = makeEngine(singleMode(1.0));
    e->p[quor::Engine::pMono] = 1;
    e->noteOn(60, 0.8);
    e->noteOn(64, 0.8);
    quor::KeyTable keys = quor::equalTemperament();
    keys[60] = 0.0;
    e->setKeys(keys);
    e->noteOff(64, 0.5);  // would fall back to 60, which now plays nothing
    EXPECT_FALSE(e->voices[0].held);
    EXPECT_TRUE(std::isfinite(e->voices[0].f0) && e->voices[0].f0 > 0);
    const Render r = render(*e, 9600);
    for (double x : r.l) ASSERT_TRUE(std::isfinite(x));
}

} // namespace
