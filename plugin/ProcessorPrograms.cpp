// Host programs (the built-in sounds) and the state the host saves with a
// project.
#include "BinaryData.h"
#include "PluginProcessor.h"
#include "UserData.h"

void QuorProcessor::loadFactoryPresets() {
    factoryPresets.clear();
    const auto parsed = juce::JSON::parse(juce::String::fromUTF8(BinaryData::presets_json, BinaryData::presets_jsonSize));
    if (auto* list = parsed.getArray()) factoryPresets.addArray(*list);
}

int QuorProcessor::getNumPrograms() { return juce::jmax(1, factoryPresets.size()); }

int QuorProcessor::getCurrentProgram() {
    if (factoryPresets.isEmpty()) return 0;
    return juce::jlimit(0, factoryPresets.size() - 1, currentProgram.load());
}

const juce::String QuorProcessor::getProgramName(int index) {
    if (!juce::isPositiveAndBelow(index, factoryPresets.size())) return {};
    return factoryPresets.getReference(index).getProperty("name", {}).toString();
}

// Built-in names are fixed.
void QuorProcessor::changeProgramName(int, const juce::String&) {}

void QuorProcessor::setCurrentProgram(int index) {
    if (!juce::isPositiveAndBelow(index, factoryPresets.size())) return;
    const auto& record = factoryPresets.getReference(index);
    const auto values = record.getProperty("p", {});
    const bool hasValues = values.isObject();

    std::uint64_t changed = 0;
    for (int row = 0; row < numParams; ++row) {
        const PDef& d = paramDefs()[(size_t) row];
        if (d.global) continue;
        const auto v = hasValues ? values.getProperty(d.id, {}) : juce::var();
        const bool isNumber = v.isInt() || v.isInt64() || v.isDouble();
        const float before = liveValue(row);
        setParamJS(d.id, isNumber ? (double) v : (double) d.def);
        if (liveValue(row) != before) changed |= std::uint64_t{1} << row;
    }
    currentProgram.store(index);
    {
        const juce::ScopedLock lock(presetLock);
        currentName = record.getProperty("name", {}).toString();
    }
    paramCount.fetch_add(1);
    announcer.announce(changed);
}

namespace {

// The tree keeps its children in the order they were first made (by
// identifier); the saved state lists them in the parameter table's order.
struct TableOrder {
    static int rowOf(const juce::XmlElement* e) {
        const int row = paramIndex(e->getStringAttribute("id"));
        return row < 0 ? numParams : row;
    }
    static int compareElements(const juce::XmlElement* a, const juce::XmlElement* b) {
        return rowOf(a) - rowOf(b);
    }
};

// The state's attributes for the tuning: the scale's and the map's text and
// their file names.
constexpr const char* tuningAttributes[] = {"tuningScl", "tuningKbm", "tuningSclName", "tuningKbmName"};

}  // namespace

void QuorProcessor::getStateInformation(juce::MemoryBlock& destData) {
    auto xml = apvts.copyState().createXml();
    if (xml == nullptr) return;
    TableOrder order;
    xml->sortChildElements(order, true);
    juce::String name;
    std::unique_ptr<juce::XmlElement> slots;
    {
        const juce::ScopedLock lock(presetLock);
        name = currentName;
        slots = compare.toXml();
    }
    if (slots != nullptr) xml->addChildElement(slots.release());
    // A restored tree carries both as properties; write them last, once.
    xml->removeAttribute("presetName");
    xml->removeAttribute("program");
    xml->removeAttribute("mpe");
    // The zones before the sound's name and program, which stay the last two.
    xml->setAttribute("mpe", mpeLayout().toText());
    xml->setAttribute("presetName", name);
    xml->setAttribute("program", currentProgram.load());
    // The tuning's two files, as text, only when there is one: a state
    // without them is 12-TET.
    for (const char* a : tuningAttributes) xml->removeAttribute(a);
    {
        const juce::ScopedLock lock(tuningLock);
        const juce::String texts[] = {juce::String::fromUTF8(tuning.sclText.data(), (int) tuning.sclText.size()),
                                      juce::String::fromUTF8(tuning.kbmText.data(), (int) tuning.kbmText.size()),
                                      sclName, kbmName};
        for (size_t i = 0; i < std::size(texts); ++i)
            if (texts[i].isNotEmpty()) xml->setAttribute(tuningAttributes[i], texts[i]);
    }
    copyXmlToBinary(*xml, destData);
}

void QuorProcessor::setStateInformation(const void* data, int sizeInBytes) {
    const auto stateType = apvts.state.getType().toString();
    auto xml = userdata::readStateBlob(data, sizeInBytes, stateType);
    if (xml == nullptr) return;

    // Keep the tree's own type even when the blob spelt it in another case.
    xml->setTagName(stateType);
    // A stepped value between two steps (a state written elsewhere) is taken
    // as the step it plays, so the host is never told of anything else.
    for (auto* child : xml->getChildIterator()) {
        const int row = paramIndex(child->getStringAttribute("id"));
        if (row >= 0 && paramDefs()[(size_t) row].kind != PDef::Float && child->hasAttribute("value"))
            child->setAttribute("value", onStep(row, (float) child->getDoubleAttribute("value")));
    }
    // The comparison is ours, not the tree's; a state saved before it existed
    // has none, and loads with the other slot equal to this one.
    const auto slots = CompareSlots::fromXml(xml->getChildByName(CompareSlots::xmlTag));
    while (auto* e = xml->getChildByName(CompareSlots::xmlTag)) xml->removeChildElement(e, true);
    // What a program change announced or left waiting would tell the host
    // now is the restored state, which the host reads with the restore.
    const std::lock_guard<std::mutex> holdProgram(programLock);
    pendingProgram.store(-1, std::memory_order_release);
    const auto holdAnnouncer = announcer.supersede();
    apvts.replaceState(juce::ValueTree::fromXml(*xml));
    currentProgram.store(userdata::leadingInt(xml->getStringAttribute("program")));
    setMpeLayout(MpeLayout::fromText(xml->getStringAttribute("mpe")));
    {
        const juce::ScopedLock lock(presetLock);
        currentName = xml->getStringAttribute("presetName");
        compare = slots;
    }
    // A tuning that no longer reads (or none, in an older state) is 12-TET.
    if (setTuning(xml->getStringAttribute(tuningAttributes[0]), xml->getStringAttribute(tuningAttributes[1]),
                  xml->getStringAttribute(tuningAttributes[2]), xml->getStringAttribute(tuningAttributes[3]))
            .isNotEmpty())
        resetTuning();
    restoreCount.fetch_add(1);
    paramCount.fetch_add(1);
    restoredForHost.store(true, std::memory_order_release);
}
