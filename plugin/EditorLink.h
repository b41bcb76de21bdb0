#pragma once
// EditorLink: everything the editor may read from the processor or ask of it,
// and nothing more. The processor implements it; the editor holds only this,
// so it never reaches the state the audio thread and the worker own, and the
// tests drive an editor through the same door. The calls are the message
// thread's (the counters and the live values may be read from any thread);
// the audio thread never calls through it.

#include <juce_core/juce_core.h>

#include "MpeLayout.h"
#include "PageEdits.h"
#include "Parameters.h"
#include "Queues.h"
#include "Telemetry.h"

class EditorLink {
public:
    virtual ~EditorLink() = default;

    // Counters that move whenever what the page shows changed: the parameters,
    // the preset name or the MPE zones; the learn map; the tuning; a restored
    // state. Compared for inequality only, so a wrapped counter still counts.
    virtual int paramSerial() const = 0;
    virtual int learnSerial() const = 0;
    virtual int tuningSerial() const = 0;
    virtual int restoreSerial() const = 0;

    virtual const LiveValues& liveValues() const = 0;
    // The page's way of setting a parameter: real units, clamped, and nothing
    // is sent to the host when the value does not change. True when it
    // changed (paramSerial then moved once for it).
    virtual bool setParamJS(const juce::String& id, double value) = 0;
    // The sound's name as the page shows it; setting it moves paramSerial once.
    virtual juce::String presetName() const = 0;
    virtual void setPresetName(const juce::String& name) = 0;
    virtual MpeLayout mpeLayout() const noexcept = 0;
    // True when the zones changed (paramSerial then moved once for it).
    virtual bool setMpeSwitch(bool on) noexcept = 0;

    // The user's presets (stored at once) and the MIDI learn map.
    virtual juce::var userPresetList() const = 0;
    virtual void setUserPresets(const juce::var& list) = 0;
    virtual void learn(const juce::String& id, bool clear) = 0;
    virtual juce::var getLearnMap() const = 0;
    // The row waiting for a controller, or -1.
    virtual int learningRow() const = 0;

    // The player's tuning: what the page shows, whether it is 12-TET, a scale
    // or keyboard map file applied ("" or why it was refused), and 12-TET again.
    virtual juce::var tuningInfo() const = 0;
    virtual bool tuningIsDefault() const = 0;
    virtual juce::String loadTuningFile(const juce::File& file, bool isMap) = 0;
    virtual void resetTuning() = 0;

    // The page's A/B slots (saved with the state) and its undo steps (kept
    // while editors come and go).
    virtual CompareSlots compareSlots() const = 0;
    virtual void setCompareSlots(const CompareSlots& slots) = 0;
    virtual EditHistory& editHistory() = 0;

    // What the audio thread publishes about the voices, at this rate (0 before
    // the first preparation); the page's notes, played at the next block
    // (false when the queue is full).
    virtual Telemetry& telemetry() noexcept = 0;
    virtual double currentSampleRate() const = 0;
    virtual bool playNote(const NoteRecord& note) = 0;
    // Whether the processor runs inside a plug-in host (not the Standalone).
    virtual bool inPluginHost() const = 0;

protected:
    EditorLink() = default;
    EditorLink(const EditorLink&) = default;
    EditorLink& operator=(const EditorLink&) = default;
};
