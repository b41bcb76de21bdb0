// Loads the built VST3 and LV2 through JUCE's own hosting classes and checks
// what a host sees: name, buses, MIDI flags, tail, the 34 parameters, the
// programs and the saved state.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

#include "Parameters.h"
#include "load_built.h"

namespace {

struct Loaded {
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;
};

Loaded loadPlugin(const juce::String& formatName) {
    Loaded out;
    out.instance = loadBuilt(formatName, 48000.0, 512, out.error);
    return out;
}

// The hosted parameters that belong to the instrument: the format wrappers add
// their own (bypass, program, MIDI-controller emulation), which are left out.
std::vector<juce::AudioProcessorParameter*> ownParameters(juce::AudioPluginInstance& p) {
    std::vector<juce::AudioProcessorParameter*> out;
    for (auto* param : p.getParameters()) {
        const auto name = param->getName(100);
        if (name == "Bypass" || name == "Program" || name.startsWith("MIDI CC")) continue;
        out.push_back(param);
    }
    return out;
}

class HostedPlugin : public ::testing::TestWithParam<const char*> {};

TEST_P(HostedPlugin, AnswersLikeTheInstrument) {
    auto loaded = loadPlugin(GetParam());
    ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    auto& p = *loaded.instance;

    EXPECT_EQ(p.getName(), "Quorvane Dazurovuvaz One");
    EXPECT_EQ(p.getTotalNumInputChannels(), 0);
    EXPECT_EQ(p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ(p.getBusCount(false), 1);
    EXPECT_TRUE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    if (juce::String(GetParam()) == "VST3") {
        EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
        EXPECT_DOUBLE_EQ(p.getTailLengthSeconds(), 8.0);
    }

    // A block before anything sounds is silent.
    p.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    buffer.clear();
    p.processBlock(buffer, midi);
    EXPECT_EQ(buffer.getMagnitude(0, 512), 0.0f);
    p.releaseResources();
}

TEST_P(HostedPlugin, PublishesTheParameterTable) {
    auto loaded = loadPlugin(GetParam());
    ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    auto params = ownParameters(*loaded.instance);
    ASSERT_EQ((int) params.size(), numParams);

    const auto& defs = paramDefs();
    const bool vst3 = juce::String(GetParam()) == "VST3";
    // A VST3 host lists them in table order; an LV2 host sorts them by symbol,
    // so there they are matched by name.
    std::vector<juce::AudioProcessorParameter*> byRow;
    for (const auto& d : defs) {
        juce::AudioProcessorParameter* match = nullptr;
        for (auto* param : params)
            if (param->getName(100) == juce::String(d.name)) match = param;
        ASSERT_NE(match, nullptr) << d.name;
        byRow.push_back(match);
    }
    if (vst3)
        for (int row = 0; row < numParams; ++row) EXPECT_EQ(params[(size_t) row], byRow[(size_t) row]) << row;

    auto live = [&](int row) {
        const PDef& d = defs[(size_t) row];
        return d.min + byRow[(size_t) row]->getValue() * (d.max - d.min);
    };
    for (int row = 0; row < numParams; ++row) {
        const PDef& d = defs[(size_t) row];
        auto* param = byRow[(size_t) row];
        SCOPED_TRACE(d.id);
        EXPECT_NEAR(param->getDefaultValue(), (d.def - d.min) / (d.max - d.min), 1e-6);
        if (!vst3) {
            // LV2 carries ranges and scale points but not the plug-in's value
            // texts: its host shows the real value itself.
            if (d.kind == PDef::Choice) {
                EXPECT_EQ(param->getText(0.0f, 100), juce::String::fromUTF8(d.choices[0].c_str()));
            } else if (d.kind != PDef::Bool) {
                EXPECT_FLOAT_EQ(param->getText(0.0f, 100).getFloatValue(), d.min);
                EXPECT_FLOAT_EQ(param->getText(1.0f, 100).getFloatValue(), d.max);
            }
            continue;
        }
        switch (d.kind) {
            case PDef::Float:
                for (float v : {0.0f, 0.25f, d.def, 1.0f})
                    EXPECT_EQ(param->getText(v, 100), floatValueText(row, v, live(0), live(5))) << v;
                break;
            case PDef::Choice:
                EXPECT_EQ(param->getNumSteps(), (int) d.choices.size());
                for (size_t i = 0; i < d.choices.size(); ++i)
                    EXPECT_EQ(param->getText((float) i / (float) (d.choices.size() - 1), 100),
                              juce::String::fromUTF8(d.choices[i].c_str()));
                break;
            case PDef::Int:
                EXPECT_EQ(param->getText(param->getDefaultValue(), 100), juce::String((int) d.def));
                EXPECT_EQ(param->getText(0.0f, 100), juce::String((int) d.min));
                EXPECT_EQ(param->getText(1.0f, 100), juce::String((int) d.max));
                break;
            default:
                EXPECT_EQ(param->getNumSteps(), 2);
                break;
        }
    }
}

// The instrument's own parameters in table order, matched by name (an LV2 host
// lists them sorted by symbol).
std::vector<juce::AudioProcessorParameter*> inTableOrder(juce::AudioPluginInstance& p) {
    std::vector<juce::AudioProcessorParameter*> out;
    const auto params = ownParameters(p);
    for (const auto& d : paramDefs())
        for (auto* param : params)
            if (param->getName(100) == juce::String(d.name)) out.push_back(param);
    return out;
}

// LV2 hands parameter values over in the audio callback, so each instance
// plays a block after its values change.
void playABlock(juce::AudioPluginInstance& p) {
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    buffer.clear();
    p.processBlock(buffer, midi);
}

// What a host saves with a project restores the same sound into a new
// instance: all 34 values; and the built-in sounds are its programs.
TEST_P(HostedPlugin, StateRoundTripsIntoAFreshInstance) {
    auto saved = loadPlugin(GetParam());
    ASSERT_NE(saved.instance, nullptr) << saved.error;
    if (juce::String(GetParam()) == "VST3") {
        EXPECT_EQ(saved.instance->getNumPrograms(), 30);
        EXPECT_EQ(saved.instance->getProgramName(24), "Fractal Bow");
    }
    auto params = inTableOrder(*saved.instance);
    ASSERT_EQ((int) params.size(), numParams);
    saved.instance->prepareToPlay(48000.0, 512);

    // Values the instrument keeps as set: choices, switches and integers on
    // their own steps.
    std::vector<float> want;
    for (int row = 0; row < numParams; ++row) {
        const PDef& d = paramDefs()[(size_t) row];
        float v = std::fmod(0.17f + 0.61f * (float) row, 1.0f);
        if (d.kind != PDef::Float) v = (std::round(d.min + v * (d.max - d.min)) - d.min) / (d.max - d.min);
        params[(size_t) row]->setValueNotifyingHost(v);
        want.push_back(v);
    }
    playABlock(*saved.instance);

    juce::MemoryBlock state;
    saved.instance->getStateInformation(state);
    ASSERT_GT(state.getSize(), 0u);

    auto fresh = loadPlugin(GetParam());
    ASSERT_NE(fresh.instance, nullptr) << fresh.error;
    auto freshParams = inTableOrder(*fresh.instance);
    ASSERT_EQ((int) freshParams.size(), numParams);
    fresh.instance->prepareToPlay(48000.0, 512);
    int differing = 0;
    for (int row = 0; row < numParams; ++row) differing += std::abs(freshParams[(size_t) row]->getValue() - want[(size_t) row]) > 1e-4f;
    EXPECT_GT(differing, numParams / 2);  // the round trip below is not a no-op

    fresh.instance->setStateInformation(state.getData(), (int) state.getSize());
    playABlock(*fresh.instance);
    for (int row = 0; row < numParams; ++row)
        EXPECT_NEAR(freshParams[(size_t) row]->getValue(), want[(size_t) row], 1e-5) << paramDefs()[(size_t) row].id;
}

INSTANTIATE_TEST_SUITE_P(Formats, HostedPlugin, ::testing::Values("VST3", "LV2"));

} // namespace
