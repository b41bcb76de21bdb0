// After preparation the block callback neither allocates nor takes a blocking
// lock, over thousands of blocks with notes, controllers, knob moves, table
// hand-offs, body changes and room reloads, while the real worker runs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "PluginProcessor.h"
#include "counters.h"
#include "processor_access.h"

namespace {

// A checking build prepares each room response many times slower, so fewer of
// them reach the audio thread within the run; one is still enough to show the
// hand-off neither allocates nor locks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int minRoomsTaken = 1;
#else
constexpr int minRoomsTaken = 5;
#endif

void set(QuorProcessor& p, const char* id, double v) { p.setParamJS(id, v); }

TEST(AudioRealtime, ProbesSeeAllocationsAndLocks) {
    quortest::AllocScope alloc;
    quortest::LockScope lock;
    auto data = std::make_unique<std::array<char, 64>>();
    juce::CriticalSection section;
    { const juce::ScopedLock held(section); }
    EXPECT_GE(alloc.count(), 1u);
    EXPECT_GE(lock.count(), 1u);
}

TEST(AudioRealtime, NoAllocationNoLockInTheBlock) {
    QuorProcessor p;
    set(p, "hall", 0.3);
    p.prepareToPlay(48000, 512);

    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    std::size_t allocations = 0, locks = 0;
    int tablesTaken = 0, roomsTaken = 0, bodies = 0;
    using M = juce::MidiMessage;

    for (int b = 0; b < 4000; ++b) {
        midi.clear();
        if (b % 16 == 0) midi.addEvent(M::noteOn(1, 36 + (b / 16) % 60, (juce::uint8) (40 + b % 87)), b % 512);
        if (b % 16 == 9) midi.addEvent(M::noteOff(1, 36 + (b / 16) % 60), 100);
        if (b % 23 == 0) midi.addEvent(M::controllerEvent(1, 1, b % 128), 7);
        if (b % 29 == 0) midi.addEvent(M::pitchWheel(1, (b * 37) % 16384), 300);
        if (b % 97 == 0) midi.addEvent(M::controllerEvent(1, 64, (b / 97) % 2 ? 127 : 0), 50);
        if (b % 500 == 499) midi.addEvent(M::controllerEvent(1, 123, 0), 511);
        if (b % 300 == 150) {
            // Long system message: must not be turned into a heap message.
            const juce::uint8 sysex[40] = {0xf0, 0x7d};
            midi.addEvent(sysex, 40, 10);
        }
        if (b % 11 == 0) p.playNote({NoteRecord::Note, 60 + b % 12, b % 22 ? 0.7f : 0.0f});
        // Tuning messages at their sample, and scales handed over from this thread.
        if (b % 70 == 35) {
            const juce::uint8 note[] = {0xf0, 0x7f, 0x7f, 0x08, 0x02, 0x00, 0x01, (juce::uint8) (36 + (b / 16) % 60),
                                        61, 0x20, 0x00, 0xf7};
            midi.addEvent(note, (int) sizeof note, 200);
            juce::uint8 octave[33] = {0xf0, 0x7f, 0x7f, 0x08, 0x09, 0x03, 0x7f, 0x7f};
            for (int i = 0; i < 12; ++i) { octave[8 + 2 * i] = (juce::uint8) (0x3c + i % 8); octave[9 + 2 * i] = 0; }
            octave[32] = 0xf7;
            midi.addEvent(octave, (int) sizeof octave, 400);
        }
        if (b % 700 == 350) {
            EXPECT_EQ(p.setTuning(b % 1400 == 350 ? "quarter\n3\n50.0\n100.0\n2/1\n" : "", "", "q.scl", ""), "");
        }

        // Knob moves on this thread between blocks, as the host would.
        if (b % 40 == 0) set(p, "pos", 0.1 + 0.8 * ((b / 40) % 10) / 10.0);
        if (b % 250 == 0) set(p, "shape", (b / 250) % 8);
        if (b % 190 == 0) set(p, "body", (b / 190) % 7);
        if (b % 130 == 0) set(p, "micAud", 0.2 + 0.05 * ((b / 130) % 10));
        if (b % 1300 == 650) set(p, "hall", 0.2 + 0.1 * ((b / 1300) % 3));
        if (b % 900 == 450) for (const char* id : {"mic2m", "micAud", "micAmb"}) set(p, id, 0);

        const bool tableWaiting = quortest::inner(p).handoff.waiting();
        const bool roomWaiting = quortest::inner(p).convolution.waiting();
        const int bodyBefore = quortest::inner(p).bodyBank.body;
        {
            quortest::AllocScope alloc;
            quortest::LockScope lock;
            p.processBlock(buffer, midi);
            allocations += alloc.count();
            locks += lock.count();
        }
        tablesTaken += tableWaiting && !quortest::inner(p).handoff.waiting();
        // The worker may leave a new response right after the block took one.
        roomsTaken += roomWaiting && !quortest::inner(p).convolution.waiting();
        bodies += quortest::inner(p).bodyBank.body != bodyBefore;
        if (b % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(locks, 0u);
    EXPECT_GT(tablesTaken, 20);
    EXPECT_GE(roomsTaken, minRoomsTaken);
    EXPECT_GE(bodies, 10);
    EXPECT_GT(quortest::inner(p).convolution.length(), 1u);
}

} // namespace
