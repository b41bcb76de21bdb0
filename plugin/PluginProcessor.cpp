/*
 * Builds and tears down the processor and answers the host's and the editor's simple questions.
 * The constructor binds each parameter row to its live value and listener, then loads presets and
 * the learn map, selects program 0, and only then starts the announcer and the worker thread.
 * paramCount is the change counter the editor's paramSerial reads: it moves on any listened
 * parameter change, on a changed MPE layout and on a new preset name. presetLock guards the preset
 * name and the A/B slots.
 */
#include "PluginProcessor.h"

#include <cmath>

#include "PluginEditor.h"

QuorProcessor::QuorProcessor()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      juce::Thread("Quorvane One worker"),
      apvts(*this, nullptr, "QuorvaneOneState", createLayout(&live)) {
    const auto& defs = paramDefs();
    // liveValue(row) reads the pointer stored here, and the listener added here makes every
    // host-side change of the row move paramCount.
    for (int row = 0; row < numParams; ++row) {
        live.raw[(size_t) row] = apvts.getRawParameterValue(defs[(size_t) row].id);
        apvts.addParameterListener(defs[(size_t) row].id, this);
    }
    // Every controller starts linked to no row (-1) until loadLearnMap fills the saved links.
    for (auto& slot : learnMap) slot.store(-1);

    loadFactoryPresets();
    loadUserPresets();
    loadLearnMap();
    // The presets must already be loaded here, because selecting a program reads them.
    setCurrentProgram(0);
    announcer.start();
    startThread(juce::Thread::Priority::low);
}

QuorProcessor::~QuorProcessor() {
    // Waits for the worker's turn to end, however long: the framework kills a
    // thread that outlives a bound, and a thread killed halfway through a room
    // remake leaves its allocator's locks and lists corrupt (a host then
    // crashes later). The longest turn is a remake of the room's responses.
    stopThread(-1);
    // The listeners are removed only after the worker has stopped, so no turn can still set a
    // parameter.
    for (const auto& d : paramDefs()) apvts.removeParameterListener(d.id, this);
}

const juce::String QuorProcessor::getName() const { return "Quorvane Dazurovuvaz One"; }

double QuorProcessor::getTailLengthSeconds() const { return 8.0; }
bool QuorProcessor::acceptsMidi() const { return true; }
bool QuorProcessor::producesMidi() const { return false; }
bool QuorProcessor::isMidiEffect() const { return false; }
juce::AudioProcessorEditor* QuorProcessor::createEditor() { return new QuorEditor(*this, *this); }
bool QuorProcessor::hasEditor() const { return true; }

bool QuorProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const {
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void QuorProcessor::parameterChanged(const juce::String&, float) {
    paramCount.fetch_add(1, std::memory_order_seq_cst);
}

bool QuorProcessor::setParamJS(const juce::String& id, double value) {
    const int row = paramIndex(id);
    if (row < 0) return false;
    auto* param = dynamic_cast<juce::RangedAudioParameter*>(apvts.getParameter(id));
    if (param == nullptr) return false;
    const float v = onStep(row, (float) value);
    // For example, a page value that onStep brings to within 1e-7 of the current value is dropped,
    // so nothing reaches the host.
    if (std::abs(v - liveValue(row)) < 1e-7f) return false;
    param->beginChangeGesture();
    // The host call reaches parameterChanged, which is what moves paramCount once for this change.
    param->setValueNotifyingHost(param->convertTo0to1(v));
    param->endChangeGesture();
    return true;
}

bool QuorProcessor::setMpeLayout(const MpeLayout& layout) noexcept {
    // exchange returns the previous layout, so writing the same layout again leaves the counter
    // untouched.
    if (mpeShared.exchange(layout.pack(), std::memory_order_acq_rel) == layout.pack()) return false;
    paramCount.fetch_add(1, std::memory_order_seq_cst);
    return true;
}

juce::String QuorProcessor::presetName() const {
    const juce::ScopedLock lock(presetLock);
    return currentName;
}

void QuorProcessor::setPresetName(const juce::String& name) {
    {
        const juce::ScopedLock lock(presetLock);
        currentName = name;
    }
    // The counter is bumped after the lock is released, so readers of paramSerial can take
    // presetLock without waiting on this call.
    paramCount.fetch_add(1, std::memory_order_seq_cst);
}

CompareSlots QuorProcessor::compareSlots() const {
    const juce::ScopedLock lock(presetLock);
    return compare;
}

void QuorProcessor::setCompareSlots(const CompareSlots& slots) {
    const juce::ScopedLock lock(presetLock);
    compare = slots;
}

bool QuorProcessor::inPluginHost() const {
    return wrapperType != juce::AudioProcessor::wrapperType_Standalone &&
           juce::PluginHostType::getPluginLoadedAs() != juce::AudioProcessor::wrapperType_Standalone;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new QuorProcessor(); }
