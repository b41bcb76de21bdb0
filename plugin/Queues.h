#pragma once
// Lock-free single-producer single-consumer rings between the processor's
// threads. A ring of N slots holds at most N - 1 records; a record that does
// not fit is dropped, so neither side ever waits.

#include <juce_core/juce_core.h>

#include <array>

struct NoteRecord {
    enum Kind : int { Note = 0, Panic = 1, Pedal = 2 };
    int kind = Note;
    int note = 0;
    float velocity = 0.0f;  // above 0 starts the note, 0 or less releases it
};

struct CcRecord {
    enum Kind : int { Apply = 0, Learn = 1 };
    int kind = Apply;
    int cc = 0;     // 0..127
    int value = 0;  // 0..127
};

template <typename T, int N>
class SpscRing {
public:
    // Returns false (and drops the record) when the ring is full.
    bool push(const T& record) noexcept {
        int start1, size1, start2, size2;
        fifo.prepareToWrite(1, start1, size1, start2, size2);
        if (size1 + size2 < 1) return false;
        slots[(size_t) (size1 > 0 ? start1 : start2)] = record;
        fifo.finishedWrite(1);
        return true;
    }

    bool pop(T& record) noexcept {
        int start1, size1, start2, size2;
        fifo.prepareToRead(1, start1, size1, start2, size2);
        if (size1 + size2 < 1) return false;
        record = slots[(size_t) (size1 > 0 ? start1 : start2)];
        fifo.finishedRead(1);
        return true;
    }

    int size() const noexcept { return fifo.getNumReady(); }
    static constexpr int capacity() noexcept { return N - 1; }

private:
    juce::AbstractFifo fifo{N};
    std::array<T, (size_t) N> slots{};
};
