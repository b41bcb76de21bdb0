#pragma once
// Makes sure a VST3 host sees the values a program set when the program was
// applied off the framework's message thread: by the worker after a MIDI
// program change, or by a host that calls from a thread of its own (on Linux
// the plug-in runs its own message thread until an editor is opened, so that
// is every host's program list and "Program" parameter). JUCE 7's VST3 wrapper
// passes such changes on only as output parameter changes of the next
// processed block, with no edit, gesture or restart: hosts that take their
// values from edits (JUCE's own hosting classes among them) keep showing the
// old sound. The announcer repeats each changed value from the message
// thread, where the wrapper turns it into an edit, and then lets the host
// re-read the current program.
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

class ProgramAnnouncer : private juce::AsyncUpdater {
public:
    explicit ProgramAnnouncer(juce::AudioProcessor& owner) : processor(owner) {}
    ~ProgramAnnouncer() override;

    // Announcements before this are dropped: the program applied while the
    // processor is constructed is what the host reads when it connects.
    void start() { started.store(true); }

    // A program was applied that changed the host parameters whose indices
    // are set in `rows` (bit i: parameter i). Never called on the audio thread.
    void announce(std::uint64_t rows);

    // Held by a state restore. An announcement running finishes first, one
    // waiting is dropped. When one was sent or waiting since the last restore,
    // the restored values are announced again once the restore is done: edits
    // already on their way to the host carry the program's values, and the
    // host may hand them back to the instrument after the restore, so the
    // last word the host hears from the plug-in is the restored state.
    class Superseded {
    public:
        explicit Superseded(ProgramAnnouncer& a)
            : announcer(a), guard(a.lock), again((a.pending.exchange(0) != 0) | a.sent.exchange(false)) {}
        ~Superseded() {
            if (!again) return;
            announcer.pending.fetch_or(~std::uint64_t{0});
            announcer.triggerAsyncUpdate();
        }

    private:
        ProgramAnnouncer& announcer;
        const juce::ScopedLock guard;
        const bool again;
    };
    [[nodiscard]] Superseded supersede() { return Superseded(*this); }

private:
    void handleAsyncUpdate() override;

    static constexpr std::uint64_t programBit = std::uint64_t{1} << 63;

    juce::AudioProcessor& processor;
    std::atomic<std::uint64_t> pending{0};
    std::atomic<bool> started{false};
    std::atomic<bool> sent{false};  // an announcement ran since the last restore
    // Held while an announcement runs, so that destruction waits for it.
    juce::CriticalSection lock;
    bool alive = true;
};
