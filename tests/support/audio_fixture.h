#pragma once
// A processor driven by hand: the worker thread is stopped and its turns are
// run by the test with a clock of its own, so every hand-off happens exactly
// where the test puts it.

#include <gtest/gtest.h>

#include <memory>

#include "PluginProcessor.h"
#include "processor_access.h"

namespace quortest {

inline int rowOf(const char* id) { return paramIndex(id); }

struct ManualProcessor {
    std::unique_ptr<QuorProcessor> p = std::make_unique<QuorProcessor>();
    juce::uint32 clock = 1000;

    ManualProcessor() { p->stopThread(4000); }

    void set(const char* id, double value) {
        auto* param = dynamic_cast<juce::RangedAudioParameter*>(p->apvts.getParameter(id));
        ASSERT_NE(param, nullptr) << id;
        param->setValueNotifyingHost(param->convertTo0to1((float) value));
    }

    // A worker turn, the clock moved on by ms first.
    void turn(juce::uint32 ms = 8) {
        clock += ms;
        p->workerTurn(clock);
    }

    // Prepared, with the table taken; the room off unless asked for.
    void prepare(double rate = 48000, int block = 512, bool room = false) {
        if (!room)
            for (const char* id : {"mic2m", "micAud", "micAmb"}) set(id, 0);
        p->prepareToPlay(rate, block);
        turn();
    }

    juce::AudioBuffer<float> block(int n, juce::MidiBuffer midi = {}, int channels = 2) {
        juce::AudioBuffer<float> buffer(channels, n);
        p->processBlock(buffer, midi);
        return buffer;
    }

    // The state the processor's threads own.
    ProcessorInternals in() const { return ProcessorInternals(*p); }

    const quor::Voice* voiceFor(int note) const {
        for (const auto& v : in().engine.voices)
            if (v.active && v.note == note) return &v;
        return nullptr;
    }
};

inline juce::MidiBuffer midiOf(std::initializer_list<std::pair<juce::MidiMessage, int>> events) {
    juce::MidiBuffer midi;
    for (const auto& [m, pos] : events) midi.addEvent(m, pos);
    return midi;
}

} // namespace quortest
