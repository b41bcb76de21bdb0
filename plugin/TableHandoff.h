#pragma once
// TableHandoff: how the worker's mode tables reach the audio thread. The
// worker copies a finished table into the slot under a spin lock and marks it
// waiting; the audio thread only ever tries the lock and, when it gets it,
// takes what waits. prepareToPlay (which may wait) asks for the last table
// again, since a reset engine has none. The tuning's key table travels from
// the message thread the same way.

#include <juce_core/juce_core.h>

#include <atomic>

#include "ModeTable.h"

template <typename Slot>
class Handoff {
public:
    // Worker: the table is copied into the slot; waits for the lock.
    void deliver(const Slot& table) {
        const juce::SpinLock::ScopedLockType hold(lock);
        slot = table;
        pending = true;
        // Set under the lock because redeliver reads it there.
        everDelivered.store(true, std::memory_order_release);
    }

    // True once any table has been delivered (and from then on).
    bool delivered() const noexcept { return everDelivered.load(std::memory_order_acquire); }

    // Audio thread, never waits: when the lock is free and a table waits,
    // take(const Slot&) receives it. False when the lock was busy.
    template <typename Take>
    bool tryCollect(Take&& take) {
        if (!lock.tryEnter()) return false;
        if (pending) {
            take(static_cast<const Slot&>(slot));
            pending = false;
        }
        lock.exit();
        return true;
    }

    // prepareToPlay: the last table waits again; waits for the lock.
    void redeliver() {
        const juce::SpinLock::ScopedLockType hold(lock);
        if (everDelivered.load(std::memory_order_relaxed)) pending = true;
    }

    // Whether a table waits now; waits for the lock.
    bool waiting() const {
        const juce::SpinLock::ScopedLockType hold(lock);
        return pending;
    }

    // Drops a waiting table without taking it (the slot keeps its contents).
    void discard() {
        const juce::SpinLock::ScopedLockType hold(lock);
        pending = false;
    }

private:
    mutable juce::SpinLock lock;
    Slot slot{};
    bool pending = false;
    std::atomic<bool> everDelivered{false};
};

using TableHandoff = Handoff<quor::ModeTable>;
