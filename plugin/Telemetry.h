#pragma once
// Telemetry: the picture of the voices that the audio thread publishes at the
// end of every block and the editor's timer (or any other thread) reads. Every
// value is an atomic, so no reader ever races the audio thread, and the audio
// thread never waits. The 1062-float visualisation frame is published under a
// sequence counter: a reader that overlapped a write retries its copy a few
// times and then accepts the mixed frame, which is harmless for a picture.
//
// Frame layout: [0] 0, [1] active voices, [2] modes in use, [3] last note,
// [4] load, [5] 0, then 16 voice records of 66 values (frequency in Hz, energy,
// the 64 degree amplitudes), all zero for a silent voice.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

class Telemetry {
public:
    static constexpr int vizSize = 1062;
    using Frame = std::array<float, vizSize>;

    // Everything but the peak level, which its reader resets (exchangePeakLevel).
    struct Snapshot {
        int lastNote = -1;
        std::array<uint32_t, 4> heldNotes{};  // bit n % 32 of word n / 32: note n held and sounding
        float modWheel = 0;                  // 0..1
        float bendSemis = 0;                 // current pitch bend, semitones
        float cpuLoad = 0;                   // smoothed block time over block length
        Frame viz{};
        bool consistent = true;  // false when the frame copy overlapped a write every time it was tried

        bool isHeld(int note) const noexcept {
            return note >= 0 && note < 128 && (heldNotes[(size_t) (note / 32)] >> (note % 32) & 1u) != 0;
        }
    };

    Telemetry() noexcept {
        for (auto& v : viz) v.store(0.0f, std::memory_order_relaxed);
        for (auto& w : held) w.store(0, std::memory_order_relaxed);
    }

    // --- writers: the audio thread (the tests may stand in for it) ---
    void setLastNote(int note) noexcept { lastNote_.store(note, std::memory_order_release); }
    void setHeldNotes(const std::array<uint32_t, 4>& words) noexcept {
        for (size_t w = 0; w < words.size(); ++w) held[w].store(words[w], std::memory_order_release);
    }
    void setModWheel(float x) noexcept { modWheel_.store(x, std::memory_order_release); }
    void setBendSemis(float t) noexcept { bendSemis_.store(t, std::memory_order_release); }
    void setCpuLoad(float load) noexcept { cpuLoad_.store(load, std::memory_order_release); }
    // Raised to the block's peak, never lowered here; only its reader resets it.
    void raisePeakLevel(float peak) noexcept {
        if (peak > peakLevel_.load(std::memory_order_acquire)) peakLevel_.store(peak, std::memory_order_release);
    }
    // One writer only: the counter is odd while the frame is being written.
    // Release stores and acquire loads of the values (plain moves on x86-64)
    // order them against the counter without fences, which the thread
    // sanitizer cannot follow.
    void publishViz(const Frame& frame) noexcept {
        const uint32_t s = sequence.load(std::memory_order_relaxed);
        sequence.store(s + 1, std::memory_order_relaxed);
        for (size_t i = 0; i < frame.size(); ++i) viz[i].store(frame[i], std::memory_order_release);
        sequence.store(s + 2, std::memory_order_release);
    }

    // --- readers: any thread ---
    int lastNote() const noexcept { return lastNote_.load(std::memory_order_acquire); }
    uint32_t heldWord(int w) const noexcept { return held[(size_t) w].load(std::memory_order_acquire); }
    float modWheel() const noexcept { return modWheel_.load(std::memory_order_acquire); }
    float bendSemis() const noexcept { return bendSemis_.load(std::memory_order_acquire); }
    float cpuLoad() const noexcept { return cpuLoad_.load(std::memory_order_acquire); }
    float peakLevel() const noexcept { return peakLevel_.load(std::memory_order_acquire); }
    // The largest output sample since the last call, and 0 from now on.
    float exchangePeakLevel(float with = 0.0f) noexcept {
        return peakLevel_.exchange(with, std::memory_order_acq_rel);
    }
    float vizAt(int i) const noexcept { return viz[(size_t) i].load(std::memory_order_acquire); }

    // Copies the frame; false when every try overlapped a write (the copy is
    // then a mix of two frames).
    bool readViz(Frame& out) const noexcept {
        for (int attempt = 0; attempt < maxAttempts; ++attempt) {
            const uint32_t before = sequence.load(std::memory_order_acquire);
            for (size_t i = 0; i < out.size(); ++i) out[i] = viz[i].load(std::memory_order_acquire);
            if ((before & 1u) == 0 && sequence.load(std::memory_order_relaxed) == before) return true;
        }
        return false;
    }

    Snapshot snapshot() const noexcept {
        Snapshot s;
        s.lastNote = lastNote();
        for (int w = 0; w < 4; ++w) s.heldNotes[(size_t) w] = heldWord(w);
        s.modWheel = modWheel();
        s.bendSemis = bendSemis();
        s.cpuLoad = cpuLoad();
        s.consistent = readViz(s.viz);
        return s;
    }

private:
    static constexpr int maxAttempts = 4;

    std::atomic<int> lastNote_{-1};
    std::array<std::atomic<uint32_t>, 4> held;
    std::atomic<float> modWheel_{0.0f};
    std::atomic<float> bendSemis_{0.0f};
    std::atomic<float> peakLevel_{0.0f};
    std::atomic<float> cpuLoad_{0.0f};
    std::atomic<uint32_t> sequence{0};
    std::array<std::atomic<float>, vizSize> viz;
};
