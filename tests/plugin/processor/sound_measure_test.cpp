// The built-in sounds measured as a listener hears them, through the real
// processor with the room off: the same loudness and spectral balance at the
// host rates 44.1, 48, 96 and 192 kHz, and bowed notes that speak at every
// velocity, louder as the velocity rises.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sound_measure.h"

using namespace quortest;

namespace {

constexpr double rates[] = {44100, 48000, 96000, 192000};

juce::var builtIns() { return juce::JSON::parse(juce::File(QUOR_SOURCE_DIR).getChildFile("web/presets.json")); }

int exciterOf(const juce::var& preset) { return (int) (double) preset["p"]["exciter"]; }

// Sounds heard only through the room get the close microphone instead.
void closeMicOn(ManualProcessor& mp) {
    if (mp.p->liveValue(rowOf("micClose")) < 0.05f) mp.set("micClose", 0.707);
}

struct RateSpread {
    double loudMin = 1e9, loudMax = -1e9, bandDiff = 0;
    std::array<double, 8> ref{};
};

// Loudness at each rate, and the largest change against 48 kHz of the share of
// any octave that holds at least 1 % of the energy there.
template <class Setup>
RateSpread measureRates(int program, const std::vector<NoteEvent>& notes, double seconds, Setup setup, juce::String& log) {
    RateSpread s;
    std::vector<std::array<double, 8>> bands;
    for (double rate : rates) {
        const Stereo out = play(program, rate, notes, seconds, setup);
        const double l = loudness(out);
        s.loudMin = std::min(s.loudMin, l);
        s.loudMax = std::max(s.loudMax, l);
        bands.push_back(bandShares(out));
        log << juce::String(l, 2) << " ";
    }
    s.ref = bands[1];
    log << "| octaves off by";
    for (const auto& b : bands) {
        double d = 0;
        for (size_t k = 0; k < 8; ++k)
            if (s.ref[k] > -20) d = std::max(d, std::abs(b[k] - s.ref[k]));
        s.bandDiff = std::max(s.bandDiff, d);
        log << " " << juce::String(d, 2);
    }
    return s;
}

// Every built-in sound as saved, one note held: within 1 LU and with the same
// octave shares (1.5 dB) at every rate. The engine's noise follows one grid of
// time, so sounds that rest on it (the rift, the contact's slip noise) hear
// the same draws at every rate, and a bowed note runs on the same 48 kHz clock
// at every rate (a bow and the object pushing each other once per sample
// would settle on another motion with another time step), so every sound is
// held to the same bounds.
TEST(SoundMeasure, BuiltInSoundsAlikeAtEveryRate) {
    const auto list = builtIns();
    const std::vector<NoteEvent> notes{{60, 100, 0.0, 2.0}};
    for (int i = 0; i < list.size(); ++i) {
        juce::String log;
        const auto s = measureRates(i, notes, 3.0, [&](ManualProcessor& mp) { closeMicOn(mp); }, log);
        const auto name = list[i]["name"].toString();
        std::printf("%-20s LUFS at 44.1/48/96/192 kHz: %s spread %.2f LU, octave shares within %.2f dB\n",
                    name.toRawUTF8(), log.toRawUTF8(), s.loudMax - s.loudMin, s.bandDiff);
        EXPECT_GT(s.loudMin, -60) << name;
        EXPECT_LE(s.loudMax - s.loudMin, 1.0) << name;
        EXPECT_LE(s.bandDiff, 1.5) << name;
    }
}

// Each incidental alone at its full level, on a plain object (the N-Sphere) and
// on a strange one (so that the rift acts), with each exciter: whatever the
// incidental adds per sample must mean the same per second, within 1 LU. The
// octave shares of a struck or plucked sound that rests on random draws (the
// rift, the contact's noise under a pluck) move a little more, since below
// 48 kHz a sample takes one of the draws that fall in it; a bowed voice runs on
// the 48 kHz clock and is held to the plain bounds. Two bowed voices coupled
// through sympathy are printed, not held to a bound: each takes its own
// stretch of the draws per host slice, and the sympathy's delay is one host
// slice (longer in time at 44.1 kHz), so the coupled pair can fall into
// another motion at another rate.
TEST(SoundMeasure, EachIncidentalAlikeAtEveryRate) {
    const char* incidentals[] = {"iContact", "iBuzz", "iMount", "iGlide", "iCouple", "iSymp", "iSlice"};
    for (int exciter : {0, 1, 2}) {
        for (const char* id : incidentals) {
            const bool symp = std::strcmp(id, "iSymp") == 0;
            const bool drawn = std::strcmp(id, "iSlice") == 0 ||
                               (exciter > 0 && (std::strcmp(id, "iContact") == 0 || std::strcmp(id, "iMount") == 0));
            std::vector<NoteEvent> notes{{57, 110, 0.0, 1.0}};
            if (symp) notes.push_back({64, 90, 0.2, 1.0});
            juce::String log;
            const auto s = measureRates(0, notes, 1.5, [&](ManualProcessor& mp) {
                closeMicOn(mp);
                mp.set("shape", std::strcmp(id, "iSlice") == 0 ? 6 : 0);
                mp.set("exciter", exciter);
                mp.set("vary", 0);
                for (const char* other : incidentals) mp.set(other, std::strcmp(other, id) == 0 ? 1.0 : 0.0);
            }, log);
            std::printf("exciter %d %-9s LUFS: %s spread %.2f LU, octave shares within %.2f dB\n", exciter, id,
                        log.toRawUTF8(), s.loudMax - s.loudMin, s.bandDiff);
            EXPECT_GT(s.loudMin, -60) << exciter << " " << id;
            if (exciter == 2 && symp) continue;
            EXPECT_LE(s.loudMax - s.loudMin, 1.0) << exciter << " " << id;
            EXPECT_LE(s.bandDiff, drawn && exciter < 2 ? 3.0 : 1.5) << exciter << " " << id;
        }
    }
}

// Every bowed built-in sound at every MIDI velocity: each note speaks, the
// softest well below the loudest, and loudness rises step by step with the
// velocity. A step may fall only by what the contact's noise changes between
// two notes (a few tenths of a LU); a bow that locked onto another partial at
// the next velocity would fall by several.
TEST(SoundMeasure, BowedSoundsSpeakAtEveryVelocity) {
    const auto list = builtIns();
    int bowedCount = 0;
    for (int i = 0; i < list.size(); ++i) {
        if (exciterOf(list[i]) != 2) continue;
        ++bowedCount;
        const auto name = list[i]["name"].toString();
        std::vector<double> loud;
        for (int vel = 1; vel <= 127; ++vel) {
            const Stereo out = play(i, 48000, {{60, vel, 0.0, 0.6}}, 0.6, [](ManualProcessor& mp) {
                closeMicOn(mp);
                mp.set("vary", 0);
            });
            loud.push_back(loudness(out));
        }
        double worstDrop = 0;
        int worstAt = 0;
        for (int v = 1; v < 127; ++v)
            if (loud[(size_t) v - 1] - loud[(size_t) v] > worstDrop) {
                worstDrop = loud[(size_t) v - 1] - loud[(size_t) v];
                worstAt = v + 1;
            }
        // mean loudness (in energy) of velocities 1-32, 33-64, 65-96, 97-127
        std::array<double, 4> quarter{};
        for (int q = 0; q < 4; ++q) {
            double e = 0;
            const int lo = 32 * q, hi = std::min(127, 32 * q + 32);
            for (int v = lo; v < hi; ++v) e += std::pow(10.0, loud[(size_t) v] / 10);
            quarter[(size_t) q] = 10 * std::log10(e / (hi - lo));
        }
        const auto quietest = *std::min_element(loud.begin(), loud.end());
        std::printf("%-20s velocity 1: %.1f LUFS, 32: %.1f, 64: %.1f, 96: %.1f, 127: %.1f; quarters %.1f %.1f %.1f %.1f;"
                    " largest fall of a step %.2f LU at %d\n",
                    name.toRawUTF8(), loud[0], loud[31], loud[63], loud[95], loud[126], quarter[0], quarter[1],
                    quarter[2], quarter[3], worstDrop, worstAt);
        EXPECT_GT(quietest, -60) << name;
        EXPECT_LT(loud[0], quarter[3] - 15) << name;
        EXPECT_LT(quarter[0], quarter[1] - 3.0) << name;
        EXPECT_LT(quarter[1], quarter[2]) << name;
        EXPECT_LT(quarter[2], quarter[3]) << name;
        EXPECT_LE(worstDrop, 0.5) << name << " at velocity " << worstAt;
    }
    EXPECT_EQ(bowedCount, 7);
}

} // namespace
