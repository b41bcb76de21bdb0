// The player's tuning in the processor: scales and maps heard on a render,
// MIDI tuning messages at their sample, the state, and programs that leave
// the tuning alone.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio_fixture.h"
#include "tuning/pitch_measure.h"

using namespace quortest;

namespace {

// Fifths of 350 cents, a just fifth, the octave: key 60 is 1/1 and, by the
// linear map, key 69 (three octaves up) sounds at 440 Hz.
const char* const quarterFifths = "! test.scl\nQuarter-tone fifths\n3\n350.0\n3/2\n2/1\n";
// A map of four keys with the second one left out.
const char* const gapMap = "4\n0\n127\n60\n60\n200.0\n3\n0\nx\n1\n2\n";

// A sound whose lowest partial is the note itself and stands clear of the
// rest: the N-Ball at one dimension (harmonic partials), no imperfection,
// variation, incidentals, body or room, and a material without grain
// (which would spread the partials by a few cents).
void plainSound(ManualProcessor& m) {
    for (auto [id, v] : {std::pair{"shape", 1.0}, {"geo", 0.0}, {"imperf", 0.0}, {"vary", 0.0}, {"inc", 0.0},
                         {"body", 0.0}, {"tune", 1.0}, {"exciter", 0.0}, {"material", 11.0}})
        m.set(id, v);
}

// One note alone for 0.8 s: its left channel from 50 ms on.
std::vector<float> noteAlone(ManualProcessor& m, int note) {
    m.block(512, midiOf({{juce::MidiMessage::allNotesOff(1), 0}}));
    m.block(48000);  // the panic's silence settles
    std::vector<float> out;
    auto first = m.block(512, midiOf({{juce::MidiMessage::noteOn(1, note, (juce::uint8) 100), 0}}));
    for (int b = 0; b < 75; ++b) {
        const auto buf = m.block(512);
        out.insert(out.end(), buf.getReadPointer(0), buf.getReadPointer(0) + 512);
    }
    m.block(512, midiOf({{juce::MidiMessage::noteOff(1, note), 0}}));
    return out;
}

float peakOf(const std::vector<float>& x) {
    float p = 0;
    for (float v : x) p = std::max(p, std::abs(v));
    return p;
}

TEST(Tuning, MappedKeysSoundTunedAndUnmappedKeysAreSilent) {
    ManualProcessor m;
    plainSound(m);
    ASSERT_EQ(m.p->setTuning(quarterFifths, "", "test.scl", ""), "");
    m.prepare();
    // 12-TET's A on key 69; 1/1 three periods below on key 60.
    const std::pair<int, double> linear[] = {{69, 440.0}, {60, 55.0}, {61, 55.0 * std::exp2(350.0 / 1200)},
                                             {62, 82.5}, {63, 110.0}, {72, 880.0}};
    for (auto [key, hz] : linear) {
        const auto x = noteAlone(m, key);
        EXPECT_NEAR(centsOff(peakHz(x.data(), x.size(), 48000.0, hz), hz), 0.0, 1.0) << key;
    }

    ASSERT_EQ(m.p->setTuning(quarterFifths, gapMap, "test.scl", "gap.kbm"), "");
    m.block(512);  // takes the new keys
    // The reference key 60 at 200 Hz; the map repeats every four keys, an
    // octave degree of three steps (one period) apart.
    const std::pair<int, double> mapped[] = {{60, 200.0}, {62, 200.0 * std::exp2(350.0 / 1200)}, {63, 300.0},
                                             {64, 400.0}, {56, 100.0}};
    for (auto [key, hz] : mapped) {
        const auto x = noteAlone(m, key);
        EXPECT_NEAR(centsOff(peakHz(x.data(), x.size(), 48000.0, hz), hz), 0.0, 1.0) << key;
    }
    for (int key : {61, 65, 57}) EXPECT_EQ(peakOf(noteAlone(m, key)), 0.0f) << key;
}

std::vector<std::uint8_t> realTimeNote(int key, int semitone, int fraction) {
    return {0xf0, 0x7f, 0x7f, 0x08, 0x02, 0x00, 0x01, (std::uint8_t) key, (std::uint8_t) semitone,
            (std::uint8_t) (fraction >> 7), (std::uint8_t) (fraction & 0x7f), 0xf7};
}

juce::MidiMessage sysex(const std::vector<std::uint8_t>& bytes) { return juce::MidiMessage(bytes.data(), (int) bytes.size()); }

TEST(Tuning, MidiTuningMessagesActAtTheirSample) {
    ManualProcessor m;
    m.prepare();
    const double a = 440.0, aQuarterUp = 440.0 * std::exp2(0.5 / 12);
    // Non-real-time, just before a note-on on its key: the note is tuned.
    std::vector<std::uint8_t> bank{0xf0, 0x7e, 0x7f, 0x08, 0x07, 0x00, 0x00, 0x01, 69, 69, 0x40, 0x00, 0xf7};
    m.block(512, midiOf({{sysex(bank), 299}, {juce::MidiMessage::noteOn(1, 69, (juce::uint8) 100), 300}}));
    ASSERT_NE(m.voiceFor(69), nullptr);
    EXPECT_DOUBLE_EQ(m.voiceFor(69)->f0, aQuarterUp);
    // Real-time: the sounding note moves, at the message's sample (a note-on
    // one sample earlier on another key is struck before the change).
    m.block(512, midiOf({{juce::MidiMessage::noteOn(1, 64, (juce::uint8) 100), 99},
                         {sysex(realTimeNote(69, 69, 0)), 100},
                         {sysex(realTimeNote(64, 65, 0)), 100}}));
    EXPECT_DOUBLE_EQ(m.voiceFor(69)->f0, a);
    EXPECT_DOUBLE_EQ(m.voiceFor(64)->f0, 440.0 * std::exp2(-4 / 12.0));
    EXPECT_DOUBLE_EQ(m.in().engine.noteFreq(64), 440.0 * std::exp2(-4 / 12.0));

    // Scale/octave, real-time: every key retuned, the sounding ones at once.
    std::vector<std::uint8_t> octave{0xf0, 0x7f, 0x7f, 0x08, 0x08, 0x03, 0x7f, 0x7f};
    for (int i = 0; i < 12; ++i) octave.push_back((std::uint8_t) (i == 9 ? 64 - 20 : 64));
    octave.push_back(0xf7);
    m.block(512, midiOf({{sysex(octave), 10}}));
    EXPECT_NEAR(centsOff(m.voiceFor(69)->f0, a), -20.0, 1e-9);
    EXPECT_NEAR(centsOff(m.in().engine.noteFreq(81), 880.0), -20.0, 1e-9);
    // The page hears of it.
    const auto info = m.p->tuningInfo();
    EXPECT_TRUE((bool) info["midi"]);
    EXPECT_NEAR((double) info["keys"][69], m.voiceFor(69)->f0, 1e-3);

    // A message that is not a tuning, or a broken one, changes nothing.
    const double before = m.in().engine.noteFreq(60);
    m.block(512, midiOf({{sysex({0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7}), 0},
                         {sysex({0xf0, 0x7f, 0x7f, 0x08, 0x02, 0x00, 0x05, 60, 1, 0xf7}), 1}}));
    EXPECT_EQ(m.in().engine.noteFreq(60), before);
    // A file's tuning replaces what MIDI did.
    ASSERT_EQ(m.p->setTuning("", "", "", ""), "");
    m.block(512);
    EXPECT_EQ(m.in().engine.noteFreq(81), 880.0);
    EXPECT_FALSE((bool) m.p->tuningInfo()["midi"]);
}

std::string blobOf(QuorProcessor& p) {
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return std::string((const char*) block.getData(), block.getSize());
}

TEST(Tuning, SavedWithTheStateAndKeptByPrograms) {
    ManualProcessor untuned;
    const std::string oldState = blobOf(*untuned.p);
    EXPECT_EQ(oldState.find("tuning"), std::string::npos);

    ManualProcessor m;
    ASSERT_EQ(m.p->setTuning(quarterFifths, gapMap, "test.scl", "gap.kbm"), "");
    const std::string saved = blobOf(*m.p);

    ManualProcessor fresh;
    fresh.p->setStateInformation(saved.data(), (int) saved.size());
    EXPECT_EQ(blobOf(*fresh.p), saved);
    const auto info = fresh.p->tuningInfo();
    EXPECT_EQ(info["name"].toString(), "Quarter-tone fifths");
    EXPECT_EQ(info["scl"].toString(), "test.scl");
    EXPECT_EQ(info["kbm"].toString(), "gap.kbm");
    fresh.prepare();
    fresh.block(512);
    EXPECT_DOUBLE_EQ(fresh.in().engine.noteFreq(60), 200.0);
    EXPECT_EQ(fresh.in().engine.noteFreq(61), 0.0);

    // Programs, from the host and by MIDI, keep it.
    fresh.p->setCurrentProgram(7);
    fresh.block(512, midiOf({{juce::MidiMessage::programChange(1, 3), 0}}));
    fresh.turn();
    fresh.block(512);
    EXPECT_EQ(fresh.p->getCurrentProgram(), 3);
    EXPECT_DOUBLE_EQ(fresh.in().engine.noteFreq(60), 200.0);
    EXPECT_EQ(fresh.p->tuningInfo()["name"].toString(), "Quarter-tone fifths");

    // A state from before tunings existed is 12-TET.
    fresh.p->setStateInformation(oldState.data(), (int) oldState.size());
    fresh.block(512);
    EXPECT_TRUE(fresh.p->tuningIsDefault());
    EXPECT_EQ(fresh.in().engine.noteFreq(61), 440.0 * std::exp2(-8 / 12.0));

    // A state whose tuning no longer reads is 12-TET too.
    auto xml = juce::parseXML(juce::String::fromUTF8(saved.data() + 8, (int) saved.size() - 9));
    ASSERT_NE(xml, nullptr);
    xml->setAttribute("tuningScl", "broken\n5\n100.0\n");
    juce::MemoryBlock broken;
    juce::AudioProcessor::copyXmlToBinary(*xml, broken);
    m.p->setStateInformation(broken.getData(), (int) broken.getSize());
    EXPECT_TRUE(m.p->tuningIsDefault());
}

TEST(Tuning, AFileThatDoesNotReadChangesNothing) {
    ManualProcessor m;
    ASSERT_EQ(m.p->setTuning(quarterFifths, "", "test.scl", ""), "");
    const int serial = m.p->tuningSerial();
    EXPECT_EQ(m.p->setTuning("bad\n2\n100.0\nfifth\n", "", "bad.scl", ""),
              "bad.scl: line 4: \"fifth\" is not a pitch: cents need a point (700.0), ratios a slash (3/2) or a whole number (2)");
    EXPECT_EQ(m.p->setTuning(quarterFifths, "12\n0\n127\n60\n69\n-1\n12\n", "test.scl", "neg.kbm"),
              "neg.kbm: line 6: the reference frequency -1 Hz is outside 1..20000 Hz");
    EXPECT_EQ(m.p->tuningSerial(), serial);
    EXPECT_EQ(m.p->tuningInfo()["scl"].toString(), "test.scl");

    const auto dir = juce::File::createTempFile("tuning");
    ASSERT_TRUE(dir.createDirectory());
    const auto missing = dir.getChildFile("none.scl");
    EXPECT_EQ(m.p->loadTuningFile(missing, false), "none.scl: the file cannot be found");
    const auto big = dir.getChildFile("big.scl");
    ASSERT_TRUE(big.replaceWithText(juce::String::repeatedString("!", (int) quor::maxTuningFileBytes + 1)));
    EXPECT_EQ(m.p->loadTuningFile(big, false), "big.scl: the file is larger than 1 MiB");
    const auto map = dir.getChildFile("white.kbm");
    ASSERT_TRUE(map.replaceWithText("12\n0\n127\n60\n69\n440.0\n3\n0\nx\n1\nx\n2\nx\nx\nx\nx\nx\nx\nx\n"));
    EXPECT_EQ(m.p->loadTuningFile(map, true), "white.kbm: line 5: the reference note 69 falls on an unmapped key");
    ASSERT_TRUE(map.replaceWithText("12\n0\n127\n60\n60\n261.6\n3\n0\nx\n1\nx\n2\n"));
    EXPECT_EQ(m.p->loadTuningFile(map, true), "");
    EXPECT_EQ(m.p->tuningInfo()["kbm"].toString(), "white.kbm");
    EXPECT_EQ(m.p->tuningInfo()["scl"].toString(), "test.scl");
    dir.deleteRecursively();
}

} // namespace
