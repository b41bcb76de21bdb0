#include "ProgramAnnouncer.h"

ProgramAnnouncer::~ProgramAnnouncer() {
    cancelPendingUpdate();
    const juce::ScopedLock guard(lock);
    alive = false;
}

void ProgramAnnouncer::announce(std::uint64_t rows) {
    if (!started.load()) return;
    // The other formats hand parameter changes to the host from any thread
    // (LV2 in its next run call); on the message thread the VST3 wrapper has
    // already sent them as edits.
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_VST3) return;
    if (juce::MessageManager::existsAndIsCurrentThread()) return;
    pending.fetch_or((rows & ~programBit) | programBit);
    triggerAsyncUpdate();
}

void ProgramAnnouncer::handleAsyncUpdate() {
    const juce::ScopedLock guard(lock);
    if (!alive) return;
    const std::uint64_t rows = pending.exchange(0);
    if (rows == 0) return;
    sent.store(true);
    const auto& params = processor.getParameters();
    for (int i = 0; i < params.size() && i < 63; ++i) {
        if (((rows >> i) & 1) == 0) continue;
        auto* param = params[i];
        // The value as it is now: a host may have moved it since.
        param->beginChangeGesture();
        param->sendValueChangedMessageToListeners(param->getValue());
        param->endChangeGesture();
    }
    processor.updateHostDisplay(juce::AudioProcessor::ChangeDetails().withProgramChanged(true));
}
