// Exciters and incidental sounds.

#include <gtest/gtest.h>

#include "engine_fixture.h"

using quor::Engine;
using namespace quortest;

namespace {

// Samples of the first call during which the exciter pushed (mIn holds the
// exciter force of a lone voice per sample).
int contactSamples(Engine& e, int calls) {
    double l[128], r[128];
    int n = 0;
    for (int c = 0; c < calls; ++c) {
        e.process(l, r, 128);
        for (int i = 0; i < 128; ++i) n += e.mIn[i] != 0;
    }
    return n;
}

} // namespace

// Against a surface that does not move (all strike gains 0) the Hertz contact
// lasts tau * v^-0.2: 0.12 ms for the hardest mallet at unit speed, 6 ms for
// the softest (lengthened by the soft mallet's loss; at low speed the arm's push is small).
TEST(EngineExciters, MalletContactTimeFollowsHardness) {
    struct Case { double hard, vel; int lo, hi; };
    for (Case c : {Case{1.0, 1.0, 5, 7}, Case{0.0, 0.1, 456, 600}, Case{0.0, 1.0, 1500, 2300}}) {
        Table rigid = harmonicTable(8);
        for (double& g : rigid.gi) g = 0;
        auto e = makeEngine(rigid);
        e->p[Engine::pHard] = c.hard;
        e->noteOn(60, c.vel);
        EXPECT_DOUBLE_EQ(e->voices[0].mv, std::max(0.02, 0.6 * c.vel * c.vel + 0.4 * c.vel));
        EXPECT_EQ(e->voices[0].mx, 0.0);  // contact incidental off: starts touching
        const int n = contactSamples(*e, 20);
        EXPECT_GE(n, c.lo) << c.hard << " " << c.vel;
        EXPECT_LE(n, c.hi) << c.hard << " " << c.vel;
    }
    auto e = makeEngine(harmonicTable(8));
    e->noteOn(60, 0.0);
    EXPECT_DOUBLE_EQ(e->voices[0].mv, 0.02);
    EXPECT_DOUBLE_EQ(e->voices[0].vel, 0.01);
    // The mallet stops after flying clear: at least 45 ms, at most 0.3 s.
    run(*e, 0.04);
    EXPECT_EQ(e->voices[0].ex, 1);
    run(*e, 0.27);
    EXPECT_EQ(e->voices[0].ex, 0);
}

TEST(EngineExciters, PluckRampLengths) {
    struct Case { double fs; double vel; int pTb; };
    const Case cases[] = {
        {48000, 1.0, 216},  // 4.5 ms
        {48000, 0.0, 1440}, // 30 ms
        {44100, 0.5, static_cast<int>(std::lround(44100 * 0.03 * std::pow(0.15, 0.5)))},
        {1000, 1.0, 8},     // never shorter than 8 samples
    };
    for (const Case& c : cases) {
        auto e = makeEngine(harmonicTable(4), c.fs);
        e->p[Engine::pExciter] = 1;
        e->startExciter(e->voices[0], c.vel);
        EXPECT_EQ(e->voices[0].pTb, c.pTb) << c.fs << " " << c.vel;
    }
    // The pick click starts when the string slips off and rings on after the pluck.
    auto e = makeEngine(harmonicTable(4));
    e->p[Engine::pExciter] = 1;
    e->noteOn(60, 1);
    run(*e, 215 / 48000.0);
    EXPECT_FALSE(e->voices[0].pkOn);
    run(*e, 128 / 48000.0);
    EXPECT_TRUE(e->voices[0].pkOn);
    run(*e, 0.01);
    EXPECT_EQ(e->voices[0].ex, 0);
    EXPECT_TRUE(e->voices[0].pkOn);
    run(*e, 0.1);
    EXPECT_FALSE(e->voices[0].pkOn);
}

TEST(EngineExciters, BowPressureFloorAndLift) {
    double first[2];
    for (int h = 0; h < 2; ++h) {
        auto e = makeEngine(harmonicTable(8));
        e->p[Engine::pExciter] = 2;
        e->p[Engine::pHard] = h;
        e->noteOn(60, 0.8);
        double l[1], r[1];
        e->process(l, r, 1);
        first[h] = e->mIn[0];
    }
    EXPECT_NE(first[1], 0);
    EXPECT_NEAR(first[0] / first[1], 0.15, 1e-12);

    auto e = makeEngine(harmonicTable(8));
    e->p[Engine::pExciter] = 2;
    e->p[Engine::pRing] = 1;
    e->noteOn(60, 0.8);
    run(*e, 0.5);
    EXPECT_EQ(e->voices[0].ex, 3);
    EXPECT_GT(e->voices[0].bEnv, 0.99);
    e->p[Engine::pExciter] = 0;  // a running exciter is not changed
    run(*e, 0.1);
    EXPECT_EQ(e->voices[0].ex, 3);
    e->noteOff(60, 0.5);
    run(*e, 0.4);  // 50 ms time constant: below 0.001 after about 0.35 s
    EXPECT_EQ(e->voices[0].ex, 0);
    EXPECT_EQ(e->voices[0].bEnv, 0);
    EXPECT_TRUE(e->voices[0].active);  // rings on
}

// With the contact incidental off there is no swish, roughness or noise; the
// output is then independent of the generator's state.
TEST(EngineExciters, ContactOffRemovesNoise) {
    for (int ex = 0; ex < 3; ++ex) {
        for (auto [inc, con] : {std::pair{0.0, 1.0}, std::pair{1.0, 0.0}}) {
            SCOPED_TRACE(testing::Message() << "exciter " << ex << " inc " << inc);
            auto a = makeEngine(harmonicTable(8));
            auto b = makeEngine(harmonicTable(8));
            b->seed = 987654321u;
            for (Engine* e : {a.get(), b.get()}) {
                e->p[Engine::pExciter] = ex;
                e->p[Engine::pInc] = inc;
                e->p[Engine::pContact] = con;
                e->noteOn(60, 0.9);
            }
            EXPECT_EQ(a->voices[0].mGap, 0);
            Render ra = render(*a, 4800), rb = render(*b, 4800);
            double peak = 0;
            for (int i = 0; i < 4800; ++i) {
                ASSERT_EQ(ra.l[i], rb.l[i]) << i;
                peak = std::max(peak, std::fabs(ra.l[i]));
            }
            EXPECT_GT(peak, 1e-4);
        }
    }
    // With contact on, the mallet starts away from the surface and swishes.
    auto e = makeEngine(harmonicTable(8));
    e->p[Engine::pContact] = 1;
    e->noteOn(60, 1);
    EXPECT_DOUBLE_EQ(e->voices[0].mGap, 0.003);
    EXPECT_DOUBLE_EQ(e->voices[0].mx, -0.003);
}

TEST(EngineIncidentals, LevelsAndCaps) {
    struct Case { double inc, value; double con, buzz, mount, glide, couple, symp, slice; };
    const Case cases[] = {
        {0, 1, 0, 0, 0, 0, 0, 0, 0},
        {1, 1, 8, 4, 6, 6, 6, 8, 4},
        {0.5, 1, 2, 2, 2, 2, 2, 2, 2},
        {1, 0.1, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8},
    };
    for (const Case& c : cases) {
        auto e = std::make_unique<Engine>();
        e->p[Engine::pInc] = c.inc;
        for (int i = Engine::pContact; i <= Engine::pSlice; ++i) e->p[i] = c.value;
        const auto l = e->incidentalLevels();
        EXPECT_DOUBLE_EQ(l.lvCon, c.con);
        EXPECT_DOUBLE_EQ(l.lvBuzz, c.buzz);
        EXPECT_DOUBLE_EQ(l.lvMount, c.mount);
        EXPECT_DOUBLE_EQ(l.lvGlide, c.glide);
        EXPECT_DOUBLE_EQ(l.lvCouple, c.couple);
        EXPECT_DOUBLE_EQ(l.lvSymp, c.symp);
        EXPECT_DOUBLE_EQ(l.lvSlice, c.slice);
    }
}

namespace {

Render renderWith(int param, double value, std::vector<int> notes, double strange = 0) {
    auto e = makeEngine(harmonicTable(12, 0.003));
    e->p[param] = value;
    e->p[Engine::pStrange] = strange;
    for (int n : notes) e->noteOn(n, 0.9);
    return render(*e, 9600);
}

bool same(const Render& a, const Render& b) { return a.l == b.l && a.r == b.r; }

} // namespace

TEST(EngineIncidentals, SympathyNeedsTwoVoicesRiftNeedsStrangeness) {
    EXPECT_TRUE(same(renderWith(Engine::pSymp, 1, {60}), renderWith(Engine::pSymp, 0, {60})));
    EXPECT_FALSE(same(renderWith(Engine::pSymp, 1, {60, 67}), renderWith(Engine::pSymp, 0, {60, 67})));
    EXPECT_TRUE(same(renderWith(Engine::pSlice, 1, {60}, 0), renderWith(Engine::pSlice, 0, {60}, 0)));
    EXPECT_FALSE(same(renderWith(Engine::pSlice, 1, {60}, 0.5), renderWith(Engine::pSlice, 0, {60}, 0.5)));
    EXPECT_FALSE(same(renderWith(Engine::pBuzz, 1, {40}), renderWith(Engine::pBuzz, 0, {40})));
    EXPECT_FALSE(same(renderWith(Engine::pCouple, 1, {40}), renderWith(Engine::pCouple, 0, {40})));
}

// Each voice hears the others' motion 128 samples late at 48 kHz, and the same
// time late at higher rates (below 48 kHz a slice's sum is not complete
// sooner, so the lag stays one slice).
TEST(EngineIncidentals, SympathyLagIsATimeNotASampleCount) {
    for (auto [fs, lag] : {std::pair{48000.0, 128}, std::pair{96000.0, 256}, std::pair{192000.0, 512},
                           std::pair{44100.0, 128}}) {
        auto e = makeEngine(harmonicTable(12, 0.003), fs);
        e->p[Engine::pSymp] = 1;
        e->noteOn(60, 0.9);
        e->noteOn(67, 0.9);
        std::vector<double> bus;  // every slice's sum, in order
        double l[128], r[128];
        int checked = 0;
        for (int slice = 0; slice < 12; ++slice) {
            e->process(l, r, 128);  // begins a slice: busLate is now this slice's drive
            for (int i = 0; i < 128; ++i) {
                const long at = static_cast<long>(bus.size()) + i - lag;
                const double want = at >= 0 ? bus[static_cast<size_t>(at)] : 0.0;
                ASSERT_EQ(e->busLate[i], want) << fs << " slice " << slice << " sample " << i;
                checked += want != 0;
            }
            bus.insert(bus.end(), e->busNow, e->busNow + 128);
        }
        EXPECT_GT(checked, 1000) << fs;
    }
}

TEST(EngineIncidentals, GlideRaisesPitchWithEnergyAndIsBounded) {
    auto e = makeEngine(harmonicTable(12));
    e->p[Engine::pGlide] = 1;  // level 6
    e->p[Engine::pHard] = 1;
    e->noteOn(69, 1);
    run(*e, 0.01);
    const quor::Voice& v = e->voices[0];
    EXPECT_GT(v.glide, 1.0);
    EXPECT_LE(v.glide, 1.216);
    EXPECT_NEAR(v.glide, 1 + 0.072 * std::min(v.Es, 3.0), 0.03);
    // A runaway-loud voice cannot glide beyond 21.6 %.
    for (int k = 0; k < 12; ++k) e->voices[0].x[k] = 1.5;
    run(*e, 0.01);
    EXPECT_LE(v.glide, 1.216 + 1e-12);
}

TEST(EngineIncidentals, StrongCouplingCannotRunAway) {
    auto e = makeEngine(denseTable());
    e->p[Engine::pCouple] = 1;
    e->p[Engine::pBuzz] = 1;
    e->p[Engine::pHard] = 1;
    e->p[Engine::pRing] = 1;
    for (int n : {30, 31, 32}) e->noteOn(n, 1);
    Render out = render(*e, 48000);
    for (double s : out.l) ASSERT_TRUE(std::isfinite(s) && std::fabs(s) <= 1);
    for (const auto& v : e->voices) EXPECT_LE(v.E, 30.0);
}

// With "iMount" 1 a knock train starts with probability 0.4 at full velocity, 0.2 at 0.5.
TEST(EngineIncidentals, KnockTrainProbability) {
    for (auto [vel, prob] : {std::pair{1.0, 0.4}, std::pair{0.5, 0.2}}) {
        auto e = makeEngine(harmonicTable(4));
        e->p[Engine::pMount] = 1;
        const int hits = 4000;
        int started = 0;
        for (int i = 0; i < hits; ++i) {
            e->voices[0].vel = 0;
            e->startExciter(e->voices[0], vel);
            for (auto& t : e->mount.trains) {
                if (t.on) {
                    ++started;
                    EXPECT_GE(t.count, 2);
                    EXPECT_LE(t.count, 5);
                    EXPECT_DOUBLE_EQ(t.amp, 0.25 * vel);
                }
                t.on = false;
            }
        }
        EXPECT_NEAR(static_cast<double>(started) / hits, prob, 0.03) << vel;
    }
    // Knocks sound at call boundaries and the train ends after its count.
    auto e = makeEngine(harmonicTable(4));
    e->p[Engine::pMount] = 1;
    for (int i = 0; i < 6; ++i) e->mount.trains[i] = {true, 3, 0, 0.012, 0.25};
    e->noteOn(60, 1);  // all six busy: no seventh
    int on = 0;
    for (auto& t : e->mount.trains) on += t.on;
    EXPECT_EQ(on, 6);
    run(*e, 0.2);
    on = 0;
    for (auto& t : e->mount.trains) on += t.on;
    EXPECT_EQ(on, 0);
    EXPECT_NE(e->mount.y[0], 0);
}

TEST(EngineIncidentals, MountIsSilentAtLevelZeroAndRingsOtherwise) {
    Render off = renderWith(Engine::pMount, 0, {60});
    Render on = renderWith(Engine::pMount, 1, {60});
    EXPECT_FALSE(same(off, on));
    // The mount is heard equally in both channels.
    double d = 0;
    for (size_t i = 0; i < on.l.size(); ++i)
        d = std::max(d, std::fabs((std::atanh(on.l[i]) - std::atanh(on.r[i])) -
                                  (std::atanh(off.l[i]) - std::atanh(off.r[i]))));
    EXPECT_LT(d, 1e-9);
}
