// The player's tuning: a Scala scale and keyboard map read on the message
// thread, their key table handed to the audio thread, and the MIDI Tuning
// Standard's messages applied there at their sample.
#include "MidiTuning.h"
#include "PluginProcessor.h"

namespace {

std::string utf8(const juce::String& s) { return s.toStdString(); }
juce::String fromUtf8(const std::string& s) { return juce::String::fromUTF8(s.data(), (int) s.size()); }

} // namespace

juce::String QuorProcessor::readTuningFile(const juce::File& file, juce::String& text) {
    if (!file.existsAsFile()) return "the file cannot be found";
    if (file.getSize() > (juce::int64) quor::maxTuningFileBytes) return "the file is larger than 1 MiB";
    juce::MemoryBlock data;
    if (!file.loadFileAsData(data)) return "the file cannot be read";
    if (data.getSize() > quor::maxTuningFileBytes) return "the file is larger than 1 MiB";
    text = fromUtf8(quor::tuningText(std::string_view((const char*) data.getData(), data.getSize())));
    if (text.isEmpty()) return "the file is empty";
    return {};
}

juce::String QuorProcessor::setTuning(const juce::String& scl, const juce::String& kbm, const juce::String& newSclName,
                                      const juce::String& newKbmName) {
    // Texts from the state may come from anywhere: the same cleaning as a file's.
    const std::string sclText = quor::tuningText(utf8(scl)), kbmText = quor::tuningText(utf8(kbm));
    quor::Tuning next;
    quor::TuningFailure failure;
    if (!quor::makeTuning(sclText, kbmText, next, failure)) {
        const juce::String file = failure.inMap ? (newKbmName.isNotEmpty() ? newKbmName : juce::String("the keyboard map"))
                                                : (newSclName.isNotEmpty() ? newSclName : juce::String("the scale"));
        return file + ": " + fromUtf8(failure.error.text());
    }
    {
        const juce::ScopedLock lock(tuningLock);
        // The same files again (a state restored twice, say) change nothing.
        if (next.sclText == tuning.sclText && next.kbmText == tuning.kbmText && newSclName == sclName &&
            newKbmName == kbmName && !midiRetuned.load(std::memory_order_acquire))
            return {};
        tuning = std::move(next);
        sclName = tuning.sclText.empty() ? juce::String() : newSclName;
        kbmName = tuning.kbmText.empty() ? juce::String() : newKbmName;
        keyHandoff.deliver(tuning.keys);
        publishKeys(tuning.keys);
    }
    return {};
}

juce::String QuorProcessor::loadTuningFile(const juce::File& file, bool isMap) {
    juce::String text;
    if (auto error = readTuningFile(file, text); error.isNotEmpty()) return file.getFileName() + ": " + error;
    juce::String scl, kbm, sName, kName;
    {
        const juce::ScopedLock lock(tuningLock);
        scl = fromUtf8(tuning.sclText);
        kbm = fromUtf8(tuning.kbmText);
        sName = sclName;
        kName = kbmName;
    }
    return isMap ? setTuning(scl, text, sName, file.getFileName()) : setTuning(text, kbm, file.getFileName(), kName);
}

void QuorProcessor::resetTuning() { setTuning({}, {}, {}, {}); }

bool QuorProcessor::tuningIsDefault() const {
    const juce::ScopedLock lock(tuningLock);
    return tuning.isDefault() && !midiRetuned.load(std::memory_order_acquire);
}

juce::var QuorProcessor::tuningInfo() const {
    auto* o = new juce::DynamicObject();
    juce::var info(o);
    juce::Array<juce::var> cents, keys;
    {
        const juce::ScopedLock lock(tuningLock);
        o->setProperty("name", tuning.sclText.empty() ? juce::String("12-TET") : fromUtf8(tuning.scale.description));
        o->setProperty("scl", sclName);
        o->setProperty("kbm", kbmName);
        for (double c : tuning.scale.cents) cents.add(c);
    }
    for (const auto& k : liveKeys) keys.add((double) k.load(std::memory_order_acquire));
    o->setProperty("cents", cents);
    o->setProperty("keys", keys);
    o->setProperty("midi", midiRetuned.load(std::memory_order_acquire));
    return info;
}

// Message thread, when a table is handed over, and the audio thread, when
// its keys change; the editor reads the keys as a set of atomics.
void QuorProcessor::publishKeys(const quor::KeyTable& keys) {
    for (int k = 0; k < quor::numKeys; ++k)
        liveKeys[(size_t) k].store((float) keys[(size_t) k], std::memory_order_release);
    tuningCount.fetch_add(1, std::memory_order_acq_rel);
}

// Audio thread.
void QuorProcessor::applyTuningMessage(const juce::uint8* data, int size) {
    quor::TuningChange change;
    if (!quor::readTuningMessage(data, size, change) || change.count == 0) return;
    for (int i = 0; i < change.count; ++i) engine.tuneKey(change.key[i], change.hz[i], change.realTime);
    midiRetuned.store(true, std::memory_order_release);
    publishKeys(engine.keyHz);
}
