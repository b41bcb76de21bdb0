#include "PluginEditor.h"

#include "PluginProcessor.h"

QuorEditor::QuorEditor(QuorProcessor& p) : juce::AudioProcessorEditor(p), processor(p) {
    setResizable(true, true);
    setResizeLimits(980, 640, 2800, 1900);
    setSize(1360, 880);
}

void QuorEditor::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(0xff121315));
    g.setColour(juce::Colours::white);
    g.setFont(28.0f);
    g.drawFittedText(processor.getName(), getLocalBounds(), juce::Justification::centred, 1);
}

void QuorEditor::resized() {}
