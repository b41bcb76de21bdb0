// Measurements of the whole processor's output where a fault would be heard
// as a discontinuity or an offset: the same MIDI at any host block size, a
// voice stolen under a held chord, and a bowed note held for seconds.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio_fixture.h"
#include "sound_measure.h"

namespace {

using quortest::Biquad;
using quortest::ManualProcessor;
using M = juce::MidiMessage;

constexpr double rate = 48000;

struct Event {
    int sample;
    M message;
};

// Interleaved stereo.
using Audio = std::vector<float>;

int programOf(QuorProcessor& p, const char* name) {
    for (int i = 0; i < p.getNumPrograms(); ++i)
        if (p.getProgramName(i) == name) return i;
    ADD_FAILURE() << "no built-in sound " << name;
    return 0;
}

// Blocks of silence until the convolution holds the room response, then a
// fresh preparation, as the renderer does: every run starts from the same
// state whatever its block size.
void startRoom(ManualProcessor& mp, int block) {
    // The first block that runs the room takes the response.
    mp.block(512);
    ASSERT_GT(mp.in().convolution.length(), 1u);
    mp.p->prepareToPlay(rate, block);
    mp.in().irResetRequest.store(false);
}

// Plays the events (at absolute samples) in host blocks of the given size.
Audio play(const char* program, const std::vector<Event>& events, int block, int total, bool room = false,
           const std::vector<std::pair<const char*, double>>& settings = {}) {
    ManualProcessor mp;
    mp.p->setCurrentProgram(programOf(*mp.p, program));
    for (const auto& [id, v] : settings) mp.set(id, v);
    mp.prepare(rate, block, room);
    if (room) startRoom(mp, block);
    Audio out;
    out.reserve((size_t) total * 2);
    size_t next = 0;
    for (int pos = 0; pos < total; pos += block) {
        const int n = std::min(block, total - pos);
        juce::MidiBuffer midi;
        for (; next < events.size() && events[next].sample < pos + n; ++next)
            midi.addEvent(events[next].message, events[next].sample - pos);
        const auto buffer = mp.block(n, midi);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c) out.push_back(buffer.getSample(c, i));
    }
    return out;
}

double dBFS(double x) { return 20 * std::log10(std::max(std::fabs(x), 1e-12)); }

// A phrase with everything that acts between samples: chords, notes inside
// blocks, pedal, bend, releases, more notes than voices.
std::vector<Event> phrase() {
    std::vector<Event> e = {
        {100, M::noteOn(1, 60, (juce::uint8) 100)}, {133, M::noteOn(1, 64, (juce::uint8) 80)},
        {1001, M::noteOn(1, 67, (juce::uint8) 127)}, {5000, M::controllerEvent(1, 64, 127)},
        {9001, M::noteOff(1, 60, (juce::uint8) 64)}, {12345, M::pitchWheel(1, 12000)},
        {20003, M::pitchWheel(1, 8192)}, {22222, M::controllerEvent(1, 64, 0)},
    };
    for (int i = 0; i < 18; ++i) e.push_back({25000 + 171 * i, M::noteOn(1, 40 + 3 * i, (juce::uint8) (40 + 4 * i))});
    for (int i = 0; i < 18; ++i) e.push_back({41000 + 77 * i, M::noteOff(1, 40 + 3 * i)});
    e.push_back({50001, M::noteOn(1, 72, (juce::uint8) 1)});
    return e;
}

struct BlockCase {
    const char* program;
    bool room;
};

class SameSamples : public ::testing::TestWithParam<BlockCase> {};

// The engine's slices lie on a grid of the running sample count, so the host's
// block size does not change the sound: with the room off every sample is the
// same; the room's convolution rounds differently per block size.
TEST_P(SameSamples, AtAnyBlockSize) {
    const BlockCase& c = GetParam();
    // The framework's convolution costs about a millisecond per call: with the
    // room, a shorter phrase and no single-sample blocks.
    const int total = (int) ((c.room ? 0.6 : 1.25) * rate);
    const auto events = phrase();
    const Audio ref = play(c.program, events, 512, total, c.room);
    double peak = 0;
    for (float x : ref) peak = std::max(peak, (double) std::fabs(x));
    EXPECT_GT(peak, 0.05);
    for (int block : {1, 7, 64, 4096}) {
        if (c.room && block == 1) continue;
        const Audio out = play(c.program, events, block, total, c.room);
        ASSERT_EQ(out.size(), ref.size());
        double largest = 0;
        size_t first = out.size();
        for (size_t i = 0; i < out.size(); ++i) {
            const double d = std::fabs((double) out[i] - ref[i]);
            if (d > 0 && first == out.size()) first = i / 2;
            largest = std::max(largest, d);
        }
        if (c.room) {
            std::printf("%s with the room, block %d against 512: largest difference %.2g\n", c.program, block, largest);
            EXPECT_LT(largest, 1e-6) << "block " << block << ", first difference at frame " << first;
        }
        else
            EXPECT_EQ(largest, 0.0) << "block " << block << ", first difference at frame " << first;
    }
}

INSTANTIATE_TEST_SUITE_P(Sounds, SameSamples,
                         ::testing::Values(BlockCase{"Glass Marble", false}, BlockCase{"Bowed Universe", false},
                                           BlockCase{"Tumba", false}, BlockCase{"Glass Marble", true}),
                         [](const auto& info) {
                             std::string name = std::string(info.param.program) + (info.param.room ? "Room" : "");
                             name.erase(std::remove_if(name.begin(), name.end(), [](char ch) { return !std::isalnum((unsigned char) ch); }),
                                        name.end());
                             return name;
                         });

// Energy of the left channel above 4 kHz (a fourth-order Butterworth
// high-pass run from the start) over [from, from + length).
double energyAbove4k(const Audio& a, int from, int length) {
    auto highPass = [](double q) {
        const double w = 2 * M_PI * 4000 / rate, alpha = std::sin(w) / (2 * q), cw = std::cos(w), a0 = 1 + alpha;
        return Biquad{(1 + cw) / 2 / a0, -(1 + cw) / a0, (1 + cw) / 2 / a0, -2 * cw / a0, (1 - alpha) / a0};
    };
    Biquad s1 = highPass(0.5411961), s2 = highPass(1.3065630);
    double e = 0;
    for (int i = 0; i < from + length; ++i) {
        const double y = s2.run(s1.run(a[(size_t) i * 2]));
        if (i >= from) e += y * y;
    }
    return e;
}

// Sixteen held notes of a bell, then a seventeenth, very soft, takes the
// quietest of them. The stolen note fades out over a few milliseconds: no
// step in the difference it makes, and no burst of high frequencies.
TEST(Continuity, StolenVoiceFadesOut) {
    std::vector<Event> chord;
    for (int i = 0; i < 16; ++i) chord.push_back({0, M::noteOn(1, 36 + i, (juce::uint8) 127)});
    const int at = 4800 + 77;
    auto withSteal = chord;
    withSteal.push_back({at, M::noteOn(1, 100, (juce::uint8) 1)});
    const int total = at + 4800;
    const Audio a = play("6.5D Bell", chord, 512, total), b = play("6.5D Bell", withSteal, 512, total);

    double before = 0, step = 0, level = 0;
    for (int i = 0; i < at; ++i) before = std::max(before, (double) std::fabs(a[(size_t) i * 2] - b[(size_t) i * 2]));
    EXPECT_EQ(before, 0.0);
    // What the steal takes away in its first quarter millisecond (a cut
    // takes the stolen note's whole level at once), against the chord's level.
    for (int i = at; i < at + 12; ++i)
        for (int c = 0; c < 2; ++c) step = std::max(step, (double) std::fabs(b[(size_t) i * 2 + c] - a[(size_t) i * 2 + c]));
    for (int i = at; i < at + 480; ++i) level = std::max(level, (double) std::fabs(a[(size_t) i * 2]));
    const double burst = 10 * std::log10(energyAbove4k(b, at, 480) / energyAbove4k(a, at, 480));
    std::printf("steal: chord peak %.1f dBFS, step %.1f dBFS, energy above 4 kHz %+.1f dB over 10 ms\n",
                dBFS(level), dBFS(step), burst);
    EXPECT_GT(level, 0.05);
    EXPECT_LT(dBFS(step), -40);
    EXPECT_LT(burst, 1.0);
}

// A bowed note held for ten seconds with every incidental at full, and as
// saved through the room: the output carries no offset.
TEST(Continuity, BowedNoteHasNoOffset) {
    std::vector<std::pair<const char*, double>> all = {{"inc", 1}};
    for (const char* id : {"iContact", "iBuzz", "iMount", "iGlide", "iCouple", "iSymp", "iSlice"}) all.emplace_back(id, 1);
    struct Case { const char* program; bool room, incidentals; };
    for (const Case c : {Case{"Bowed Universe", false, true}, Case{"Bowed Hyperglass", false, true},
                         Case{"Fractal Bow", false, true}, Case{"Bowed Universe", true, false},
                         Case{"Bowed Torus", true, false}}) {
        const char* program = c.program;
        SCOPED_TRACE(program);
        SCOPED_TRACE(c.room ? "room on, as saved" : "room off, every incidental at full");
        const int total = (int) (10 * rate);
        const Audio a = play(program, {{0, M::noteOn(1, 48, (juce::uint8) 100)}}, 512, total, c.room,
                             c.incidentals ? all : std::vector<std::pair<const char*, double>>{});
        double sum[2] = {0, 0}, squares = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            sum[i % 2] += a[i];
            squares += (double) a[i] * a[i];
        }
        const double rms = std::sqrt(squares / (double) a.size());
        const double dcL = sum[0] / total, dcR = sum[1] / total;
        std::printf("%s held 10 s (%s): RMS %.1f dBFS, DC left %.1f dBFS, right %.1f dBFS\n", program,
                    c.room ? "room, as saved" : "incidentals", dBFS(rms), dBFS(dcL), dBFS(dcR));
        EXPECT_GT(dBFS(rms), -50);
        EXPECT_LT(dBFS(dcL), -80);
        EXPECT_LT(dBFS(dcR), -80);
    }
}

} // namespace
