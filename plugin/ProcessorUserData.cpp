// The user's presets and the MIDI learn map: the processor's side of the
// per-user files kept by UserData.
#include "PluginProcessor.h"
#include "ShapeInfo.h"
#include "UserData.h"

namespace {

const juce::String userPresetsFile = "UserPresets.json";
const juce::String learnFile = "MidiLearn.json";

bool isArrayText(const juce::String& text) {
    juce::Array<juce::var> list;
    return userdata::readUserPresets(text, list);
}
bool isObjectText(const juce::String& text) {
    userdata::LearnRows rows;
    return userdata::readLearnMap(text, [](const juce::String&) { return -1; }, rows);
}

juce::String idOfRow(int row) {
    return juce::isPositiveAndBelow(row, numParams) ? juce::String(paramDefs()[(size_t) row].id) : juce::String();
}

juce::String readIfFile(const juce::File& f) { return f.existsAsFile() ? f.loadFileAsString() : juce::String(); }

// saveLearn runs on the message thread and on the worker (of every instance):
// the snapshot must be taken in the same turn as its write, or an older map
// could land on disk after a newer one.
juce::CriticalSection& learnSaveLock() {
    static juce::CriticalSection lock;
    return lock;
}

}  // namespace

void QuorProcessor::loadUserPresets() {
    const auto f = dataFile(userPresetsFile);
    if (f.existsAsFile()) userdata::readUserPresets(f.loadFileAsString(), userPresets);
}

void QuorProcessor::setUserPresets(const juce::var& list) {
    userPresets.clear();
    if (auto* elements = list.getArray()) userPresets.addArray(*elements);
    // A failed write is not reported: the list keeps working in memory.
    userdata::saveFile(dataFile(userPresetsFile), userdata::fileText(juce::var(userPresets)), isArrayText);
}

void QuorProcessor::loadLearnMap() {
    userdata::LearnRows rows;
    rows.fill(-1);
    userdata::readLearnMap(readIfFile(dataFile(learnFile)), [](const juce::String& id) { return paramIndex(id); }, rows);
    for (size_t cc = 0; cc < rows.size(); ++cc) learnMap[cc].store(rows[cc], std::memory_order_release);
}

juce::var QuorProcessor::getLearnMap() const {
    userdata::LearnRows rows;
    for (size_t cc = 0; cc < rows.size(); ++cc) rows[cc] = learnMap[cc].load(std::memory_order_acquire);
    return userdata::learnMapObject(rows, idOfRow);
}

void QuorProcessor::saveLearn() {
    const juce::ScopedLock lock(learnSaveLock());
    userdata::saveFile(dataFile(learnFile), userdata::fileText(getLearnMap()), isObjectText);
}

void QuorProcessor::unlinkRow(int row) {
    for (auto& entry : learnMap) {
        int expected = row;
        entry.compare_exchange_strong(expected, -1, std::memory_order_acq_rel);
    }
}

void QuorProcessor::learn(const juce::String& id, bool clear) {
    int row = paramIndex(id);
    if (clear && row >= 0) {
        unlinkRow(row);
        saveLearn();
        row = -1;
    }
    learningParam.store(row, std::memory_order_release);
    learnCount.fetch_add(1);
}

bool QuorProcessor::completeLearn(int cc) {
    if (!juce::isPositiveAndBelow(cc, (int) learnMap.size())) return false;
    const int row = learningParam.exchange(-1, std::memory_order_acq_rel);
    if (row < 0) return false;
    unlinkRow(row);
    learnMap[(size_t) cc].store(row, std::memory_order_release);
    saveLearn();
    learnCount.fetch_add(1);
    return true;
}

void QuorProcessor::applyLearnedController(int cc, int value) {
    if (!juce::isPositiveAndBelow(cc, (int) learnMap.size())) return;
    const int row = learnMap[(size_t) cc].load(std::memory_order_acquire);
    if (!juce::isPositiveAndBelow(row, numParams)) return;
    const PDef& d = paramDefs()[(size_t) row];
    auto* param = dynamic_cast<juce::RangedAudioParameter*>(apvts.getParameter(d.id));
    if (param == nullptr) return;

    const float span = (d.max - d.min) * (float) juce::jlimit(0, 127, value);
    float v = d.min + span / 127.0f;
    if (row == paramIndex("geo"))  // a stepped geometry knob lands on its steps
        v = quor::shapeInfo(juce::jlimit(0, quor::numShapes - 1, (int) liveValue(paramIndex("shape")))).quantise(v);
    param->setValueNotifyingHost(param->convertTo0to1(onStep(row, v)));
}

void QuorProcessor::handleControllerRecord(const CcRecord& record) {
    if (record.kind == CcRecord::Learn && !completeLearn(record.cc)) return;
    applyLearnedController(record.cc, record.value);
}
