// MPE through the processor: zones configured by the MIDI stream and by the
// switch, per-channel bends with the manager's share, pressure and timbre,
// mono in a zone, bad input, and the zones kept with the state.

#include <gtest/gtest.h>

#include <cmath>

#include "audio_fixture.h"

using namespace quortest;
using M = juce::MidiMessage;

namespace {

// An RPN as a controller sends it: parameter number, then data entry.
void addRpn(juce::MidiBuffer& midi, int channel, int param, int value, int pos) {
    midi.addEvent(M::controllerEvent(channel, 101, param >> 7), pos);
    midi.addEvent(M::controllerEvent(channel, 100, param & 127), pos);
    midi.addEvent(M::controllerEvent(channel, 6, value), pos);
}

const quor::Voice* fingerOf(const ManualProcessor& mp, int channel, int note) {
    for (const auto& v : mp.in().engine.voices)
        if (v.active && v.held && v.chan == channel - 1 && v.note == note) return &v;
    return nullptr;
}

double semis(double factor) { return 12.0 * std::log2(factor); }

} // namespace

// The configuration message turns a zone on at its sample and off again;
// what was held under the old keying is released.
TEST(Mpe, ConfigurationMessageOnAndOffMidBlock) {
    ManualProcessor mp;
    mp.prepare();
    const int serial = mp.p->paramSerial();
    juce::MidiBuffer midi;
    midi.addEvent(M::noteOn(2, 60, (juce::uint8) 100), 0);
    addRpn(midi, 1, 6, 15, 100);
    midi.addEvent(M::noteOn(2, 60, (juce::uint8) 100), 200);
    midi.addEvent(M::noteOn(3, 60, (juce::uint8) 100), 210);
    mp.block(512, midi);
    const auto& e = mp.in().engine;
    EXPECT_TRUE(e.perNote);
    EXPECT_EQ(mp.p->mpeLayout(), MpeLayout::switchedOn());
    EXPECT_GT(mp.p->paramSerial(), serial) << "the page hears of the new zone";
    EXPECT_NE(fingerOf(mp, 2, 60), nullptr);
    EXPECT_NE(fingerOf(mp, 3, 60), nullptr);
    int held = 0;
    for (const auto& v : e.voices) held += v.active && v.held;
    EXPECT_EQ(held, 2) << "the note played before the zone was released";

    juce::MidiBuffer off;
    addRpn(off, 1, 6, 0, 10);
    off.addEvent(M::noteOn(5, 64, (juce::uint8) 100), 20);
    mp.block(64, off);
    EXPECT_FALSE(e.perNote);
    EXPECT_FALSE(mp.p->mpeLayout().active());
    ASSERT_NE(mp.voiceFor(64), nullptr);
    EXPECT_EQ(mp.voiceFor(64)->chan, 0) << "plain again: the channel is ignored";
    EXPECT_EQ(fingerOf(mp, 2, 60), nullptr);
}

// Member channels bend over the zone's member range (48, or what RPN 0 on a
// member channel sets), the manager channel moves every note of its zone
// over "bendRange"; pressure and CC 74 reach their finger only.
TEST(Mpe, BendsPressureAndTimbrePerFinger) {
    ManualProcessor mp;
    mp.set("bendRange", 2);
    mp.prepare();
    juce::MidiBuffer midi;
    addRpn(midi, 1, 6, 7, 0);
    midi.addEvent(M::noteOn(2, 60, (juce::uint8) 100), 1);
    midi.addEvent(M::noteOn(3, 64, (juce::uint8) 100), 1);
    midi.addEvent(M::pitchWheel(2, 16383), 2);
    mp.block(64, midi);
    const auto* a = fingerOf(mp, 2, 60);
    const auto* b = fingerOf(mp, 3, 64);
    ASSERT_TRUE(a && b);
    EXPECT_NEAR(semis(a->bend), 48.0 * 8191 / 8192, 1e-9);
    EXPECT_EQ(b->bend, 1.0);

    juce::MidiBuffer more;
    addRpn(more, 4, 0, 24, 0);        // the zone's member range, from any member channel
    more.addEvent(M::pitchWheel(1, 12288), 5);  // the manager: +1 of 2 semitones
    more.addEvent(M::channelPressureChange(3, 127), 6);
    more.addEvent(M::controllerEvent(2, 74, 0), 7);
    mp.block(64, more);
    EXPECT_EQ(mp.p->mpeLayout().lowerRange, 24);
    EXPECT_NEAR(semis(a->bend), 24.0 * 8191 / 8192 + 1.0, 1e-9);
    EXPECT_NEAR(semis(b->bend), 1.0, 1e-9);
    EXPECT_EQ(b->press, 1.0);
    EXPECT_EQ(a->press, 0.0);
    EXPECT_EQ(a->timbre, 0.0);
    EXPECT_EQ(b->timbre, 0.5);
    EXPECT_FLOAT_EQ(mp.p->telemetry().bendSemis(), 1.0f);
    EXPECT_NEAR(mp.in().engine.soundingFreq(int(b - mp.in().engine.voices)),
                440.0 * std::exp2((64 - 69 + 1.0) / 12.0), 1e-6);
}

TEST(Mpe, MonoAndLegatoInAZone) {
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        ManualProcessor mp;
        mp.set("mono", mode);
        mp.prepare();
        mp.p->setMpeSwitch(true);
        juce::MidiBuffer midi;
        midi.addEvent(M::pitchWheel(2, 8192 + 4096), 0);  // +24 before its note
        midi.addEvent(M::noteOn(2, 60, (juce::uint8) 100), 1);
        midi.addEvent(M::channelPressureChange(3, 64), 2);
        midi.addEvent(M::noteOn(3, 62, (juce::uint8) 100), 3);
        mp.block(64, midi);
        const auto& v = mp.in().engine.voices[0];
        EXPECT_EQ(v.note, 62);
        EXPECT_EQ(v.bend, 1.0);
        EXPECT_NEAR(v.press, 64 / 127.0, 1e-12);
        mp.block(64, midiOf({{M::noteOff(3, 62), 0}}));
        EXPECT_EQ(v.note, 60);
        EXPECT_NEAR(semis(v.bend), 24.0, 1e-9);
        EXPECT_EQ(v.press, 0.0);
        EXPECT_TRUE(v.held);
    }
}

// Input that MPE 1.0 itself settles: too many members count as 15,
// an RPN without data entry (or data entry without an RPN) does nothing, a
// configuration message off the manager channels is no configuration, and
// messages on channels outside every zone play nothing.
TEST(Mpe, BadInput) {
    struct Case {
        const char* name;
        std::function<void(juce::MidiBuffer&)> send;
        MpeLayout expect;
    };
    const std::vector<Case> cases = {
        {"20 members", [](auto& m) { addRpn(m, 1, 6, 20, 0); }, MpeLayout::switchedOn()},
        {"RPN without data entry",
         [](auto& m) {
             m.addEvent(M::controllerEvent(1, 101, 0), 0);
             m.addEvent(M::controllerEvent(1, 100, 6), 0);
         },
         MpeLayout{}},
        {"data entry without RPN", [](auto& m) { m.addEvent(M::controllerEvent(1, 6, 7), 0); }, MpeLayout{}},
        {"on channel 5", [](auto& m) { addRpn(m, 5, 6, 7, 0); }, MpeLayout{}},
        {"NRPN 6", [](auto& m) {
             m.addEvent(M::controllerEvent(1, 99, 0), 0);
             m.addEvent(M::controllerEvent(1, 98, 6), 0);
             m.addEvent(M::controllerEvent(1, 6, 7), 0);
         }, MpeLayout{}},
        {"upper zone takes channels from the lower",
         [](auto& m) {
             addRpn(m, 1, 6, 10, 0);
             addRpn(m, 16, 6, 7, 1);
         },
         MpeLayout{7, 7, 48, 48}},
        {"member range above 96",
         [](auto& m) {
             addRpn(m, 1, 6, 3, 0);
             addRpn(m, 2, 0, 127, 1);
         },
         MpeLayout{3, 0, 96, 48}},
        {"range on a manager channel stays the player's",
         [](auto& m) {
             addRpn(m, 1, 6, 3, 0);
             addRpn(m, 1, 0, 12, 1);
         },
         MpeLayout{3, 0, 48, 48}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualProcessor mp;
        mp.prepare();
        juce::MidiBuffer midi;
        c.send(midi);
        mp.block(64, midi);
        EXPECT_EQ(mp.p->mpeLayout(), c.expect);
        EXPECT_EQ(mp.in().engine.perNote, c.expect.active());
    }

    ManualProcessor mp;
    mp.prepare();
    juce::MidiBuffer midi;
    addRpn(midi, 1, 6, 3, 0);  // channels 1-4
    midi.addEvent(M::noteOn(2, 60, (juce::uint8) 100), 1);
    midi.addEvent(M::noteOn(9, 62, (juce::uint8) 100), 2);
    midi.addEvent(M::pitchWheel(9, 0), 3);
    midi.addEvent(M::pitchWheel(12, 0), 3);
    midi.addEvent(M::channelPressureChange(9, 127), 4);
    mp.block(64, midi);
    EXPECT_EQ(mp.voiceFor(62), nullptr);
    ASSERT_NE(fingerOf(mp, 2, 60), nullptr);
    EXPECT_EQ(fingerOf(mp, 2, 60)->bend, 1.0);
    EXPECT_EQ(mp.in().engine.bendMul, 1.0);
}

// Without a zone: polyphonic aftertouch is the note's pressure, channel
// pressure every note's.
TEST(Mpe, AftertouchWithoutZones) {
    ManualProcessor mp;
    mp.prepare();
    mp.block(64, midiOf({{M::noteOn(1, 60, (juce::uint8) 100), 0},
                         {M::noteOn(2, 64, (juce::uint8) 100), 0},
                         {M::aftertouchChange(5, 64, 127), 10}}));
    EXPECT_EQ(mp.voiceFor(64)->press, 1.0);
    EXPECT_EQ(mp.voiceFor(60)->press, 0.0);
    mp.block(64, midiOf({{M::channelPressureChange(7, 127), 0}}));
    EXPECT_EQ(mp.voiceFor(60)->press, 1.0);
}

// The zones live with the plug-in's state, and only there: a state from
// before they were kept plays without a zone, and programs leave them alone.
TEST(Mpe, ZonesAreSavedWithTheStateOnly) {
    ManualProcessor a;
    a.prepare();
    juce::MidiBuffer midi;
    addRpn(midi, 16, 6, 5, 0);
    addRpn(midi, 15, 0, 12, 1);
    a.block(64, midi);
    const MpeLayout configured{0, 5, 48, 12};
    ASSERT_EQ(a.p->mpeLayout(), configured);
    a.p->setCurrentProgram(4);
    EXPECT_EQ(a.p->mpeLayout(), configured);
    juce::MemoryBlock saved;
    a.p->getStateInformation(saved);

    ManualProcessor b;
    b.prepare();
    b.p->setStateInformation(saved.getData(), (int) saved.getSize());
    EXPECT_EQ(b.p->mpeLayout(), configured);
    b.block(64);
    EXPECT_TRUE(b.in().engine.perNote);

    // The same state without the attribute, as older versions wrote it.
    auto xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), (int) saved.getSize());
    ASSERT_NE(xml, nullptr);
    xml->removeAttribute("mpe");
    juce::MemoryBlock old;
    juce::AudioProcessor::copyXmlToBinary(*xml, old);
    b.p->setStateInformation(old.getData(), (int) old.getSize());
    EXPECT_FALSE(b.p->mpeLayout().active());
    b.block(64);
    EXPECT_FALSE(b.in().engine.perNote);

    for (const char* text : {"15 0 48 48", "3 9 48 48", "16 0 48 48", "1 2 3", "a b c d", "2 2 200 48"}) {
        const auto m = MpeLayout::fromText(text);
        EXPECT_LE(m.lower + m.upper, 15) << text;
        EXPECT_LE(m.lowerRange, 96) << text;
    }
    EXPECT_EQ(MpeLayout::fromText("3 9 48 48"), (MpeLayout{3, 9, 48, 48}));
    EXPECT_EQ(MpeLayout::fromText("16 0 48 48"), MpeLayout{});
}
