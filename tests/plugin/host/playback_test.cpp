// The built VST3 and LV2, loaded through JUCE's hosting classes, play a
// standard MIDI file and must give the same samples as quorvane-render for the
// same file and settings, from the first sample, whatever block size each of
// them uses (with the room on, to the convolution's rounding). Also: the 30
// programs as a host lists them, state saved by one hosted instance and
// restored into another, and a parameter moved by the host during playback.
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <thread>

#include "Parameters.h"
#include "load_built.h"

namespace {

constexpr double rate = 48000;

// Before anything is loaded: per-user files (learn links would reroute
// controllers) come from a folder of this program's own, empty at start; and
// lilv looks for LV2 bundles only in the build's folder (by default it reads
// ~/.lv2 too, where an older installed copy would win over the one just built).
struct OwnEnvironment {
    juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                         .getChildFile("quor-host-playback-" + juce::Uuid().toDashedString());
    OwnEnvironment() {
        dir.createDirectory();
        setenv("XDG_CONFIG_HOME", dir.getFullPathName().toRawUTF8(), 1);
        setenv("LV2_PATH", QUOR_LV2_DIR_PATH, 1);
    }
    ~OwnEnvironment() { dir.deleteRecursively(); }
} ownEnvironment;

std::unique_ptr<juce::AudioPluginInstance> load(const juce::String& formatName, int block) {
    juce::String error;
    return loadBuilt(formatName, rate, block, error);
}

juce::AudioProcessorParameter* hostParam(juce::AudioPluginInstance& p, const char* id) {
    const auto& d = paramDefs()[(size_t) paramIndex(id)];
    for (auto* param : p.getParameters())
        if (param->getName(100) == juce::String(d.name)) return param;
    return nullptr;
}

// A real value as the normalised value the host sends (every range is linear).
float normalised(const char* id, float value) {
    const auto& d = paramDefs()[(size_t) paramIndex(id)];
    return (value - d.min) / (d.max - d.min);
}

int hostProgram(juce::AudioPluginInstance& p, const juce::String& name) {
    for (int i = 0; i < p.getNumPrograms(); ++i)
        if (p.getProgramName(i) == name) return i;
    return -1;
}

// A track at 480 ticks per quarter and 1024000 us per quarter, written to a
// temporary file.
struct Track {
    juce::MidiMessageSequence seq;
    Track() { at(0, juce::MidiMessage::tempoMetaEvent(1024000)); }
    void at(double tick, juce::MidiMessage m) {
        m.setTimeStamp(tick);
        seq.addEvent(m);
    }
    juce::File write() {
        seq.updateMatchedPairs();
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote(480);
        midi.addTrack(seq);
        const auto file = juce::File::createTempFile(".mid");
        juce::FileOutputStream out(file);
        EXPECT_TRUE(out.openedOk() && midi.writeTo(out));
        return file;
    }
};

// The fixture: 480 ticks per quarter at 1024000 us per quarter, so one tick
// is 102.4 samples at 48 kHz and every fifth tick starts a 512-sample block.
// JUCE's VST3 host passes controllers and bend to the plug-in as parameter
// changes at the start of a block, so those are put on block starts; notes
// fall inside blocks (a chord, a one-velocity note, a note-on with velocity 0
// as note-off, release velocities, another channel, more notes than voices).
juce::File writeFixture() {
    Track t;
    const auto at = [&t](double tick, const juce::MidiMessage& m) { t.at(tick, m); };
    using M = juce::MidiMessage;
    at(3, M::noteOn(1, 60, (juce::uint8) 100));
    at(3, M::noteOn(1, 64, (juce::uint8) 80));
    at(8, M::noteOn(1, 67, (juce::uint8) 127));
    at(60, M::controllerEvent(1, 64, 127));
    at(91, M::noteOff(1, 60, (juce::uint8) 64));
    at(92, M::noteOn(1, 64, (juce::uint8) 0));
    at(123, M::noteOn(1, 72, (juce::uint8) 1));
    at(150, M::pitchWheel(1, 12000));
    at(200, M::pitchWheel(1, 4000));
    at(233, M::noteOn(1, 48, (juce::uint8) 90));
    at(300, M::controllerEvent(1, 64, 0));
    at(301, M::noteOn(1, 60, (juce::uint8) 110));
    at(350, M::pitchWheel(1, 8192));
    for (int n : {67, 72, 48, 60}) at(421, M::noteOff(1, n, (juce::uint8) 30));
    for (int i = 0; i < 20; ++i) at(500 + 2 * i + (i % 3) * 0.5, M::noteOn(1, 40 + i, (juce::uint8) (30 + 4 * i)));
    for (int i = 0; i < 20; ++i) at(700 + i, M::noteOff(1, 40 + i));
    at(801, M::noteOn(10, 79, (juce::uint8) 100));
    at(902, M::noteOff(10, 79));
    return t.write();
}

// MPE: a configuration message (each controller on a block start of its
// own, so the host's parameter changes keep their order), then fingers on
// member channels: one note number on two channels, bends before and during
// notes, pressure, timbre, the manager's bend and a member range by RPN 0.
juce::File writeMpeFixture() {
    Track t;
    const auto at = [&t](double tick, const juce::MidiMessage& m) { t.at(tick, m); };
    using M = juce::MidiMessage;
    at(5, M::controllerEvent(1, 101, 0));
    at(10, M::controllerEvent(1, 100, 6));
    at(15, M::controllerEvent(1, 6, 15));
    at(20, M::pitchWheel(2, 10000));
    at(20, M::channelPressureChange(3, 40));
    at(23, M::noteOn(2, 60, (juce::uint8) 100));
    at(23, M::noteOn(3, 60, (juce::uint8) 90));
    at(24, M::noteOn(4, 67, (juce::uint8) 70));
    at(40, M::pitchWheel(2, 14000));
    at(40, M::controllerEvent(3, 74, 120));
    at(40, M::channelPressureChange(4, 127));
    at(60, M::pitchWheel(1, 12000));
    at(80, M::pitchWheel(3, 3000));
    at(80, M::channelPressureChange(2, 90));
    at(101, M::noteOff(2, 60, (juce::uint8) 64));
    at(121, M::noteOff(3, 60, (juce::uint8) 64));
    at(141, M::noteOff(4, 67, (juce::uint8) 64));
    at(160, M::controllerEvent(5, 101, 0));
    at(165, M::controllerEvent(5, 100, 0));
    at(170, M::controllerEvent(5, 6, 24));
    at(173, M::noteOn(5, 72, (juce::uint8) 100));
    at(180, M::pitchWheel(5, 16383));
    at(221, M::noteOff(5, 72));
    return t.write();
}

struct Event {
    juce::int64 sample;
    juce::MidiMessage message;
};

// The file read back as the renderer reads it: every track, no meta or system
// messages, stable in time, sample = nearest to time · rate.
std::vector<Event> eventsOf(const juce::File& file) {
    juce::FileInputStream in(file);
    juce::MidiFile midi;
    EXPECT_TRUE(midi.readFrom(in));
    midi.convertTimestampTicksToSeconds();
    std::vector<std::pair<double, juce::MidiMessage>> timed;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* e : *midi.getTrack(t))
            if (!e->message.isMetaEvent() && !e->message.isSysEx())
                timed.emplace_back(std::max(0.0, e->message.getTimeStamp()), e->message);
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Event> out;
    for (const auto& [time, m] : timed) out.push_back({(juce::int64) std::llround(time * rate), m});
    return out;
}

struct Settings {
    juce::String program;  // a built-in sound by name, or none
    std::vector<std::pair<const char*, float>> values;
};

// Interleaved stereo.
using Audio = std::vector<float>;

Audio renderOffline(const juce::File& midiFile, const Settings& s, int block, double seconds) {
    const auto wav = juce::File::createTempFile(".wav");
    juce::StringArray args{QUOR_RENDER_PATH, "--midi", midiFile.getFullPathName(), "--block", juce::String(block),
                           "--seconds", juce::String(seconds), "--float", "--quiet", "--out", wav.getFullPathName()};
    if (s.program.isNotEmpty()) args.addArray({"--preset", s.program});
    for (const auto& [id, v] : s.values) args.addArray({"--set", juce::String(id) + "=" + juce::String(v, 6)});
    juce::ChildProcess render;
    EXPECT_TRUE(render.start(args));
    const auto output = render.readAllProcessOutput();
    EXPECT_EQ(render.getExitCode(), 0u) << output;

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(new juce::FileInputStream(wav), true));
    Audio out;
    if (reader == nullptr) {
        ADD_FAILURE() << "no readable file from quorvane-render";
        return out;
    }
    EXPECT_TRUE(reader->usesFloatingPointData);
    juce::AudioBuffer<float> buffer(2, (int) reader->lengthInSamples);
    reader->read(&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    reader.reset();
    wav.deleteFile();
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c) out.push_back(buffer.getSample(c, i));
    return out;
}

// Processes a few silent blocks, so that what the host has sent (a VST3 host
// sends a program change with the next block) has reached the plug-in.
void settle(juce::AudioPluginInstance& p) {
    p.prepareToPlay(rate, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer none;
    for (int b = 0; b < 4; ++b) p.processBlock(buffer, none);
    p.releaseResources();
}

// The program first and landed, then the parameters, as the renderer does.
void apply(juce::AudioPluginInstance& p, const Settings& s) {
    if (s.program.isNotEmpty()) {
        const int index = hostProgram(p, s.program);
        ASSERT_GE(index, 0) << s.program;
        p.setCurrentProgram(index);
        settle(p);
    }
    for (const auto& [id, v] : s.values) {
        auto* param = hostParam(p, id);
        ASSERT_NE(param, nullptr) << id;
        param->setValueNotifyingHost(normalised(id, v));
    }
    // An LV2 host sends parameters as messages with the next block; the
    // preparation that follows would otherwise make its new instance from the
    // state before them.
    if (!s.values.empty()) settle(p);
}

bool isVst3(juce::AudioPluginInstance& p) { return p.getPluginDescription().pluginFormatName == "VST3"; }

// Brings a loaded instance to the point the renderer starts from, as a host
// that plays its project some time after preparing: one preparation, then
// silent blocks in real time while the worker builds the table and the room
// and the convolution takes the response in, at least a second of them (the
// output stage's glides come to rest) and a whole number of the engine's
// 128-sample slices (the music starts on the slice grid, as in the renderer).
void startPerformance(juce::AudioPluginInstance& p, int block) {
    p.prepareToPlay(rate, block);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer none;
    const int step = 128 / std::gcd(block, 128);
    const int blocks = std::max(300, (int) std::ceil(rate / block) + step) / step * step;
    for (int b = 0; b < blocks; ++b) {
        buffer.clear();
        p.processBlock(buffer, none);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// beforeBlock, if given, is called with each block's first sample (a host's
// automation).
Audio play(juce::AudioPluginInstance& p, const std::vector<Event>& events, int block, juce::int64 total,
           const std::function<void(juce::int64)>& beforeBlock = {}) {
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    Audio out;
    out.reserve((size_t) total * 2);
    size_t next = 0;
    for (juce::int64 pos = 0; pos < total; pos += block) {
        const int n = (int) std::min<juce::int64>(block, total - pos);
        midi.clear();
        for (; next < events.size() && events[next].sample < pos + n; ++next)
            midi.addEvent(events[next].message, (int) std::max<juce::int64>(0, events[next].sample - pos));
        buffer.setSize(2, n, false, false, true);
        buffer.clear();
        if (beforeBlock) beforeBlock(pos);
        p.processBlock(buffer, midi);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c) out.push_back(buffer.getSample(c, i));
    }
    p.releaseResources();
    return out;
}

struct Difference {
    size_t count = 0;
    size_t first = 0;
    float largest = 0;
};

Difference compare(const Audio& a, const Audio& b) {
    Difference d;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] == b[i] && std::signbit(a[i]) == std::signbit(b[i])) continue;
        if (d.count++ == 0) d.first = i / 2;
        d.largest = std::max(d.largest, std::abs(a[i] - b[i]));
    }
    return d;
}

float peakOf(const Audio& a) {
    float peak = 0;
    for (float x : a) peak = std::max(peak, std::abs(x));
    return peak;
}

struct Case {
    const char* format;
    int block;
    const char* program;  // empty: the instrument's first sound, as constructed
    bool roomOn;
    int renderBlock;      // the renderer's block size
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.format << " block " << c.block << " " << c.program << (c.roomOn ? " room on" : " room off")
        << ", renderer block " << c.renderBlock;
}

// A case's settings, through the host.
Settings settingsOf(const Case& c) {
    Settings settings{c.program, {}};
    if (juce::String(c.program) == "Cantor Harp")
        settings.values = {{"material", 5}, {"body", 3}, {"vol", 0.5f}, {"velCurve", 0.25f},
                           {"bendRange", 7}, {"hall", 0.25f}, {"mono", 0}};
    if (!c.roomOn)
        for (const char* mic : {"mic2m", "micAud", "micAmb"}) settings.values.emplace_back(mic, 0.0f);
    return settings;
}

std::string describe(const Difference& d, const Audio& hosted, const Audio& offline) {
    return "first differing frame " + std::to_string(d.first) + ", largest difference " + std::to_string(d.largest) +
           ", peak " + std::to_string(peakOf(hosted)) + " hosted, " + std::to_string(peakOf(offline)) + " offline";
}

// The hosted plug-in against the renderer, sample for sample. The settings go
// through the host: a program chosen by name, then parameters as a host sets
// them (normalised), the global ones (volume, velocity curve, bend range)
// included. A host that plays some time after preparing (startPerformance),
// or a DAW's export: offline, faster than real time, the first note in the
// first block after preparing, no silence before it, so the table and the
// room must be in place from the first sample.
void expectRenderersSound(const Case& c, double seconds, bool exportAtOnce) {
    const auto fixture = writeFixture();
    const auto total = (juce::int64) std::llround(seconds * rate);
    const Settings settings = settingsOf(c);
    const Audio offline = renderOffline(fixture, settings, c.renderBlock, seconds);
    ASSERT_EQ(offline.size(), (size_t) total * 2);
    EXPECT_GT(peakOf(offline), 0.05f);

    auto p = load(c.format, c.block);
    ASSERT_NE(p, nullptr);
    apply(*p, settings);
    if (exportAtOnce) {
        p->setNonRealtime(true);
        p->prepareToPlay(rate, c.block);
    } else {
        startPerformance(*p, c.block);
    }
    const Audio hosted = play(*p, eventsOf(fixture), c.block, total);
    fixture.deleteFile();

    const Difference d = compare(hosted, offline);
    // With the room off, every sample; with the room on, to the rounding of
    // the convolution, whose inner state at the first note depends on when
    // the response arrived and on the block size (and its partitions sit
    // elsewhere after the renderer's second of silence).
    if (c.roomOn)
        EXPECT_LT(d.largest, 1e-5f) << describe(d, hosted, offline);
    else
        EXPECT_EQ(d.count, 0u) << describe(d, hosted, offline);
}

class HostedPlayback : public ::testing::TestWithParam<Case> {};

TEST_P(HostedPlayback, SoundsLikeTheOfflineRenderer) { expectRenderersSound(GetParam(), 4.0, false); }

// LV2 runs with the settings of a program only: parameters set through JUCE's
// LV2 host before a preparation do not all reach the new instance that host
// makes on preparing (it keeps a cache of its own), so beyond a program its
// output is not the renderer's. The same settings through VST3 are exact, and
// LV2's handling of a parameter moved while playing is checked below.
INSTANTIATE_TEST_SUITE_P(Formats, HostedPlayback,
                         ::testing::Values(Case{"VST3", 512, "", true, 512}, Case{"VST3", 512, "Torus Gong", true, 100},
                                           Case{"VST3", 256, "Cantor Harp", true, 256},
                                           Case{"VST3", 512, "Cantor Harp", false, 1},
                                           Case{"LV2", 512, "Torus Gong", false, 4096},
                                           Case{"LV2", 300, "Torus Gong", false, 7}, Case{"LV2", 512, "", true, 512}));

class OfflineExport : public ::testing::TestWithParam<Case> {};

TEST_P(OfflineExport, SoundsLikeTheRendererFromTheFirstSample) { expectRenderersSound(GetParam(), 3.0, true); }

INSTANTIATE_TEST_SUITE_P(Formats, OfflineExport,
                         ::testing::Values(Case{"VST3", 512, "Torus Gong", true, 512}, Case{"VST3", 256, "", true, 64},
                                           Case{"VST3", 256, "Cantor Harp", true, 256},
                                           Case{"VST3", 512, "Cantor Harp", false, 1},
                                           Case{"LV2", 512, "Torus Gong", true, 512},
                                           Case{"LV2", 1000, "Torus Gong", false, 7}));

class HostedFormat : public ::testing::TestWithParam<const char*> {};

// Two exports of one session give the same bytes, also where the host moves
// the object's geometry, its strike point and the hall while it plays (each
// asks the worker for a new table or room, which an offline block waits for).
TEST_P(HostedFormat, TwoExportsAreTheSameBytes) {
    const auto fixture = writeFixture();
    const auto events = eventsOf(fixture);
    fixture.deleteFile();
    const auto total = (juce::int64) std::llround(2.5 * rate);
    auto exportOnce = [&] {
        auto p = load(GetParam(), 512);
        EXPECT_NE(p, nullptr);
        if (p == nullptr) return Audio{};
        apply(*p, {"Torus Gong", {}});
        p->setNonRealtime(true);
        p->prepareToPlay(rate, 512);
        auto* geo = hostParam(*p, "geo");
        auto* pos = hostParam(*p, "pos");
        auto* hall = hostParam(*p, "hall");
        return play(*p, events, 512, total, [&](juce::int64 at) {
            const auto b = at / 512;
            if (b % 7 == 3) geo->setValueNotifyingHost((float) (b % 19) / 19.0f);
            if (b % 11 == 5) pos->setValueNotifyingHost(0.2f + (float) (b % 5) / 10.0f);
            if (b == 40 || b == 130) hall->setValueNotifyingHost(b == 40 ? 0.3f : 0.8f);
        });
    };
    const Audio first = exportOnce();
    const Audio second = exportOnce();
    ASSERT_EQ(first.size(), (size_t) total * 2);
    EXPECT_GT(peakOf(first), 0.05f);
    const Difference d = compare(first, second);
    EXPECT_EQ(d.count, 0u) << describe(d, second, first);
}

// The host lists the 30 built-in sounds by name (an LV2 host may order them
// its own way). Choosing one is heard in the comparisons with the renderer.
TEST_P(HostedFormat, ListsTheBuiltInSounds) {
    const auto presets = juce::JSON::parse(
        juce::File(QUOR_SOURCE_DIR).getChildFile("web/presets.json").loadFileAsString());
    ASSERT_TRUE(presets.isArray());
    ASSERT_EQ(presets.size(), 30);

    auto p = load(GetParam(), 512);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->getNumPrograms(), 30);
    const bool vst3 = juce::String(GetParam()) == "VST3";
    juce::StringArray listed;
    for (int i = 0; i < 30; ++i) listed.add(p->getProgramName(i));
    for (int i = 0; i < 30; ++i) {
        const auto name = presets[i].getProperty("name", {}).toString();
        if (vst3) EXPECT_EQ(listed[i], name) << i;
        else EXPECT_TRUE(listed.contains(name)) << name;
    }
    p->setCurrentProgram(listed.indexOf("Hand Bells"));
    settle(*p);
    EXPECT_EQ(p->getCurrentProgram(), listed.indexOf("Hand Bells"));
}

// A project saved from one instance and opened into a new one sounds the same.
TEST_P(HostedFormat, RestoredStatePlaysTheSameSamples) {
    const auto fixture = writeFixture();
    const auto events = eventsOf(fixture);
    fixture.deleteFile();
    const auto total = (juce::int64) std::llround(2.5 * rate);

    auto saved = load(GetParam(), 512);
    ASSERT_NE(saved, nullptr);
    // The room only through VST3: JUCE's LV2 host makes a new instance on
    // preparing, into which the room response arrives at a moment its threads
    // decide.
    const bool roomOn = isVst3(*saved);
    Settings settings{"Bowed Klein", {{"material", 8}, {"body", 5}, {"pan", 0.3f}, {"width", 0.8f}, {"bendRange", 12}}};
    if (!roomOn)
        for (const char* mic : {"mic2m", "micAud", "micAmb"}) settings.values.emplace_back(mic, 0.0f);
    apply(*saved, settings);
    settle(*saved);
    juce::MemoryBlock state;
    saved->getStateInformation(state);
    startPerformance(*saved, 512);
    const Audio original = play(*saved, events, 512, total);

    auto restored = load(GetParam(), 512);
    ASSERT_NE(restored, nullptr);
    restored->setStateInformation(state.getData(), (int) state.getSize());
    startPerformance(*restored, 512);
    const Audio again = play(*restored, events, 512, total);

    EXPECT_GT(peakOf(original), 0.05f);
    const Difference d = compare(again, original);
    if (roomOn)  // to the convolution's rounding, as above
        EXPECT_LT(d.largest, 1e-5f) << "first differing frame " << d.first;
    else
        EXPECT_EQ(d.count, 0u) << "first differing frame " << d.first << ", largest difference " << d.largest;
}

// The host pans hard left during playback: the right output falls silent
// while the left keeps sounding.
TEST_P(HostedFormat, HostAutomationLandsInTheSound) {
    auto p = load(GetParam(), 512);
    ASSERT_NE(p, nullptr);
    startPerformance(*p, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    auto peaks = [&](int blocks) {
        std::pair<float, float> lr{0, 0};
        for (int b = 0; b < blocks; ++b) {
            buffer.clear();
            p->processBlock(buffer, midi);
            midi.clear();
            lr.first = std::max(lr.first, buffer.getMagnitude(0, 0, 512));
            lr.second = std::max(lr.second, buffer.getMagnitude(1, 0, 512));
        }
        return lr;
    };
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 64, 127), 0);
    for (int n : {48, 55, 60, 64}) midi.addEvent(juce::MidiMessage::noteOn(1, n, (juce::uint8) 110), 10);
    const auto centred = peaks(20);
    EXPECT_GT(centred.second, 0.02f);

    hostParam(*p, "pan")->setValueNotifyingHost(0.0f);
    peaks(20);  // the pan glides
    const auto left = peaks(10);
    EXPECT_GT(left.first, 0.02f);
    EXPECT_LT(left.second, 1e-4f * left.first);
    p->releaseResources();
}

// MPE through each format: the VST3's per-channel bend, pressure and
// controllers travel as the wrapper's hidden controller parameters, the LV2's
// as raw MIDI; both must play the fingers as the renderer does.
TEST_P(HostedFormat, MpeFingersSoundLikeTheOfflineRenderer) {
    const auto fixture = writeMpeFixture();
    const double seconds = 3.0;
    const auto total = (juce::int64) std::llround(seconds * rate);
    const Audio offline = renderOffline(fixture, {}, 512, seconds);
    ASSERT_EQ(offline.size(), (size_t) total * 2);
    EXPECT_GT(peakOf(offline), 0.05f);
    auto p = load(GetParam(), 512);
    ASSERT_NE(p, nullptr);
    startPerformance(*p, 512);
    const Audio hosted = play(*p, eventsOf(fixture), 512, total);
    fixture.deleteFile();
    const Difference d = compare(hosted, offline);
    // The room is on: to the convolution's rounding.
    EXPECT_LT(d.largest, 1e-5f) << "first differing frame " << d.first << ", largest difference " << d.largest;
}

INSTANTIATE_TEST_SUITE_P(Formats, HostedFormat, ::testing::Values("VST3", "LV2"));

} // namespace
