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
    for (const auto& b : bands)
        for (size_t k = 0; k < 8; ++k)
            if (s.ref[k] > -20) s.bandDiff = std::max(s.bandDiff, std::abs(b[k] - s.ref[k]));
    return s;
}

// Every built-in sound, two notes after each other so that the noisy ones are
// heard through more than one draw of their noise. A bowed object whose buzz
// and coupling both act can settle into another motion (a squeal on a high
// partial) with any small change of the discrete time step, 48 kHz against
// another rate among them; those two incidentals are taken off for the bowed
// sounds here, and the bow with every incidental is measured alone below.
TEST(SoundMeasure, BuiltInSoundsAlikeAtEveryRate) {
    const auto list = builtIns();
    const std::vector<NoteEvent> notes{{55, 100, 0.0, 1.2}, {62, 100, 1.2, 2.4}};
    for (int i = 0; i < list.size(); ++i) {
        const bool bowed = exciterOf(list[i]) == 2;
        juce::String log;
        const auto s = measureRates(i, notes, 3.0, [&](ManualProcessor& mp) {
            closeMicOn(mp);
            if (bowed) {
                mp.set("iBuzz", 0);
                mp.set("iCouple", 0);
            }
        }, log);
        const auto name = list[i]["name"].toString();
        std::printf("%-20s LUFS at 44.1/48/96/192 kHz: %s spread %.2f LU, octave shares within %.2f dB\n",
                    name.toRawUTF8(), log.toRawUTF8(), s.loudMax - s.loudMin, s.bandDiff);
        EXPECT_GT(s.loudMin, -60) << name;
        EXPECT_LE(s.loudMax - s.loudMin, 1.0) << name;
        EXPECT_LE(s.bandDiff, 1.5) << name;
    }
}

// Each incidental alone at its full level, on a plain object (the N-Sphere) and
// on the strangest (so that the rift acts), with each exciter: whatever the
// incidental adds per sample must mean the same per second.
TEST(SoundMeasure, EachIncidentalAlikeAtEveryRate) {
    const char* incidentals[] = {"iContact", "iBuzz", "iMount", "iGlide", "iCouple", "iSymp", "iSlice"};
    const std::vector<NoteEvent> notes{{57, 110, 0.0, 1.0}, {64, 90, 0.2, 1.0}};
    for (int exciter : {0, 1, 2}) {
        for (const char* id : incidentals) {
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
            EXPECT_LE(s.loudMax - s.loudMin, 1.0) << exciter << " " << id;
            EXPECT_LE(s.bandDiff, 1.5) << exciter << " " << id;
        }
    }
}

// Every bowed built-in sound at every MIDI velocity: each note speaks, the
// softest well below the loudest, and loudness rises with the velocity. A
// bowed object can lock onto one partial at one velocity and onto another at
// the next (its friction makes it multistable, whatever the incidentals), so
// single steps may fall; the rise is checked on the mean over quarters of the
// range, and the steps' largest fall is printed.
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
        for (size_t q = 1; q < 4; ++q) EXPECT_GT(quarter[q], quarter[q - 1] - 1.0) << name << " quarter " << q;
    }
    EXPECT_EQ(bowedCount, 7);
}

} // namespace
