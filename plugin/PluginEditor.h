#pragma once
// The editor window. For now a plain window with the product name; it needs no
// display at construction (the LV2 build step instantiates it headless).

#include <juce_audio_processors/juce_audio_processors.h>

class QuorProcessor;

class QuorEditor : public juce::AudioProcessorEditor {
public:
    explicit QuorEditor(QuorProcessor& p);
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    QuorProcessor& processor;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuorEditor)
};
