// The host's state blob: whatever the bytes, reading never fails badly, and
// what is accepted is a tree of the right type whose values are all numbers
// and which reads back the same after it is written again.
#include <cmath>
#include <cstdint>

#include "UserData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const juce::String type = "QuorvaneOneState";
    auto xml = userdata::readStateBlob(data, (int) std::min<size_t>(size, 1 << 20), type);
    if (xml == nullptr) return 0;
    if (!xml->getTagName().equalsIgnoreCase(type)) __builtin_trap();
    for (auto* child : xml->getChildIterator()) {
        if (child->isTextElement()) __builtin_trap();
        if (child->hasAttribute("value") && !std::isfinite(child->getDoubleAttribute("value"))) __builtin_trap();
    }
    (void) userdata::leadingInt(xml->getStringAttribute("program"));

    juce::MemoryOutputStream out;
    out.writeInt(0x21324356);
    out.writeInt(0);
    xml->writeTo(out, juce::XmlElement::TextFormat().singleLine());
    out.writeByte(0);
    juce::MemoryBlock blob = out.getMemoryBlock();
    const auto n = (juce::uint32) blob.getSize() - 9;
    blob.copyFrom(&n, 4, 4);
    auto again = userdata::readStateBlob(blob.getData(), (int) blob.getSize(), type);
    if (again == nullptr || !again->isEquivalentTo(xml.get(), false)) __builtin_trap();
    return 0;
}
