#pragma once
// What the page keeps with the plug-in besides the parameters: the A/B
// comparison (which slot the page edits and the other slot's sound), saved
// with the project, and the page's edit history (undo and redo), which lives
// as long as the instance so that closing the editor loses nothing, and is
// never saved. The page owns the meaning of both; the plug-in keeps them,
// hands them back when an editor opens, and reads them as untrusted input.

#include <juce_core/juce_core.h>

#include <array>
#include <memory>

#include "Parameters.h"

struct CompareSlots {
    bool editingB = false;
    // False until the page first switches or copies: the other slot then
    // starts as a copy of the one being edited (an older state loads so).
    bool hasOther = false;
    juce::String otherName;
    // The other slot's sound by parameter row; global rows are not part of it.
    std::array<double, numParams> other{};

    bool isDefault() const noexcept { return !editingB && !hasOther; }

    // The page's "ab" message: "slot" ("A" or "B"), "other" (identifier to
    // number, or null) and "name". Unknown keys are ignored, missing or
    // non-numeric values take the row's default, numbers are clamped.
    static CompareSlots fromMessage(const juce::var& message);
    juce::DynamicObject::Ptr toMessage() const;

    // The state's "COMPARE" element (null when there is nothing to keep) and
    // back; a missing element gives the default slots.
    std::unique_ptr<juce::XmlElement> toXml() const;
    static CompareSlots fromXml(const juce::XmlElement* element);
    static constexpr const char* xmlTag = "COMPARE";
};

// The page's steps, oldest first; the last `redo` of them have been undone.
// Message thread only.
class EditHistory {
public:
    static constexpr int limit = 200;

    // A new step drops the undone ones; the oldest go beyond the limit.
    void push(const juce::var& step);
    void setRedo(int count);
    void clear();
    bool isEmpty() const noexcept { return steps.isEmpty(); }
    juce::DynamicObject::Ptr toMessage() const;

    // The restore counter last seen: a state restored since then replaced the
    // sound the steps were made on, and the history starts again.
    int restoreSeen = 0;

private:
    juce::Array<juce::var> steps;
    int redo = 0;
};
