#pragma once
// Loads the plug-in just built, in one format, through JUCE's own hosting
// classes: the VST3 from its artefact folder (or the bundle given), the LV2 by
// our URI from the build's LV2 folder.
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

inline std::unique_ptr<juce::AudioPluginInstance> loadBuilt(const juce::String& formatName, double rate, int block,
                                                             juce::String& error,
                                                             const juce::String& vst3 = QUOR_VST3_PATH) {
    juce::AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : manager.getFormats()) {
        if (format->getName() != formatName) continue;
        if (formatName == "VST3") {
            format->findAllTypesForFile(found, vst3);
        } else {
            for (const auto& id : format->searchPathsForPlugins(juce::FileSearchPath(QUOR_LV2_DIR_PATH), true, false))
                if (id.startsWith("urn:quorvane")) format->findAllTypesForFile(found, id);
        }
    }
    if (found.isEmpty()) {
        error = "no " + formatName + " plug-in found";
        return nullptr;
    }
    return manager.createPluginInstance(*found[0], rate, block, error);
}
