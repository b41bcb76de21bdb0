/*
 * Checks QuorProcessor as a host sees it: its fixed answers about name, buses, tail and worker
 * thread, which bus layouts it accepts, how setParamJS clamps values, notifies host listeners and
 * advances paramSerial, silence before prepareToPlay, repeated construction and destruction, and
 * destruction waiting for a worker turn already under way through workerTurnHook.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "PluginProcessor.h"

namespace {

// Counts the parameter changes and gesture starts the processor reports to its host listeners.
struct HostSpy : juce::AudioProcessorListener {
    int changes = 0, gestures = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++gestures; }
};

TEST(Processor, HostFacingAnswers) {
    QuorProcessor p;
    EXPECT_EQ(p.getName(), "Quorvane Dazurovuvaz One");
    EXPECT_TRUE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_FALSE(p.isMidiEffect());
    EXPECT_TRUE(p.hasEditor());
    EXPECT_DOUBLE_EQ(p.getTailLengthSeconds(), 8.0);
    EXPECT_EQ(p.getBusCount(true), 0);
    ASSERT_EQ(p.getBusCount(false), 1);
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p.getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(p.getThreadName(), "Quorvane One worker");
    EXPECT_TRUE(p.isThreadRunning());
}

TEST(Processor, BusLayouts) {
    QuorProcessor p;
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool ok; };
    // In these cases a layout is accepted only with a stereo output, whether the input is
    // disabled, mono or 5.1.
    const Case cases[] = {
        {Set::disabled(), Set::stereo(), true}, {Set::mono(), Set::stereo(), true},
        {Set::create5point1(), Set::stereo(), true}, {Set::disabled(), Set::mono(), false},
        {Set::disabled(), Set::create5point1(), false}, {Set::stereo(), Set::quadraphonic(), false},
    };
    for (const auto& c : cases) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(p.isBusesLayoutSupported(layout), c.ok) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST(Processor, SetParamJS) {
    QuorProcessor p;
    HostSpy spy;
    static_cast<juce::AudioProcessor&>(p).addListener(&spy);
    const int serial0 = p.paramSerial();

    // An unknown id and a value equal to the current one send nothing to the host and leave the
    // serial unchanged.
    p.setParamJS("nonsense", 0.5);
    p.setParamJS("vol", p.liveValue(29));  // unchanged
    EXPECT_EQ(spy.changes, 0);
    EXPECT_EQ(p.paramSerial(), serial0);

    // A value of 3.0 lands at 1.0 and gives one change, one gesture and one serial step.
    p.setParamJS("vol", 3.0);  // clamped to the top of its range
    EXPECT_EQ(p.liveValue(29), 1.0f);
    EXPECT_EQ(spy.changes, 1);
    EXPECT_EQ(spy.gestures, 1);
    EXPECT_EQ(p.paramSerial(), serial0 + 1);

    // Out-of-range -5 lands at 1 for row 33, while 11 is kept for row 5; each call moves the
    // serial by one, giving serial0 + 3.
    p.setParamJS("bendRange", -5);
    EXPECT_EQ(p.liveValue(33), 1.0f);
    p.setParamJS("material", 11);
    EXPECT_EQ(p.liveValue(5), 11.0f);
    EXPECT_EQ(p.paramSerial(), serial0 + 3);

    // The listener only counts; two calls for one gesture count twice.
    p.parameterChanged("vol", 1.0f);
    // Each direct call adds one to the serial, so two calls take it from serial0 + 3 to serial0 +
    // 5.
    p.parameterChanged("vol", 1.0f);
    EXPECT_EQ(p.paramSerial(), serial0 + 5);
    static_cast<juce::AudioProcessor&>(p).removeListener(&spy);
}

TEST(Processor, SilentBeforePreparation) {
    QuorProcessor p;
    juce::AudioBuffer<float> buffer(2, 256);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i) buffer.setSample(c, i, 0.5f);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
    // Without prepareToPlay the block is cleared even though it was filled with 0.5 and carries a
    // note-on.
    p.processBlock(buffer, midi);
    EXPECT_EQ(buffer.getMagnitude(0, 256), 0.0f);
}

TEST(Processor, ConstructAndDestroyRepeatedly) {
    for (int i = 0; i < 25; ++i) {
        auto p = std::make_unique<QuorProcessor>();
        // Every fifth instance is prepared, each time with a different rate and block size.
        if (i % 5 == 0) p->prepareToPlay(44100.0 + i, 64 + i);
    }
    SUCCEED();
}

std::atomic<int> busyState{0};  // 1 while the hook sleeps, 2 once it has finished
void busyTurn() {
    int expected = 0;
    // Only the first turn to find state 0 sleeps; every later turn returns at once.
    if (!busyState.compare_exchange_strong(expected, 1)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    busyState.store(2);
}

TEST(Processor, DestructionWaitsForABusyWorker) {
    busyState = 0;
    QuorProcessor::workerTurnHook = &busyTurn;
    auto p = std::make_unique<QuorProcessor>();
    while (busyState.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto t0 = std::chrono::steady_clock::now();
    p.reset();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Cleared so that later processors run their turns without the hook.
    QuorProcessor::workerTurnHook = nullptr;
    EXPECT_EQ(busyState.load(), 2);  // the turn finished before the members went away
    EXPECT_LT(waited, 4.5);
}

} // namespace
