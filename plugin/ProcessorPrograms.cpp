// Host programs and the saved state. Until the built-in sounds land there is a
// single program and the state is the parameter tree as XML.
#include "PluginProcessor.h"

int QuorProcessor::getNumPrograms() { return 1; }
int QuorProcessor::getCurrentProgram() { return currentProgram.load(); }
void QuorProcessor::setCurrentProgram(int index) { juce::ignoreUnused(index); }
const juce::String QuorProcessor::getProgramName(int) { return "Default"; }
void QuorProcessor::changeProgramName(int, const juce::String&) {}

void QuorProcessor::getStateInformation(juce::MemoryBlock& destData) {
    if (auto xml = apvts.copyState().createXml()) copyXmlToBinary(*xml, destData);
}

void QuorProcessor::setStateInformation(const void* data, int sizeInBytes) {
    if (auto xml = getXmlFromBinary(data, sizeInBytes))
        if (xml->hasTagName(apvts.state.getType())) apvts.replaceState(juce::ValueTree::fromXml(*xml));
}
