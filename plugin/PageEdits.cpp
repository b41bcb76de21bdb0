#include "PageEdits.h"

#include <cmath>

namespace {

// A slot holds a value at the parameter's own (float) precision, so that its
// text in a saved state reads back as the same number and saves again as the
// same text.
double kept(const PDef& d, double x) {
    return std::isfinite(x) ? (double) (float) juce::jlimit((double) d.min, (double) d.max, x) : (double) d.def;
}

double clampedOrDefault(const PDef& d, const juce::var& v) {
    if (!(v.isInt() || v.isInt64() || v.isDouble() || v.isBool())) return d.def;
    return kept(d, (double) v);
}

}  // namespace

CompareSlots CompareSlots::fromMessage(const juce::var& message) {
    CompareSlots s;
    s.editingB = message["slot"].toString() == "B";
    const auto name = message["name"];
    if (name.isString()) s.otherName = name.toString();
    const auto other = message["other"];
    s.hasOther = other.isObject() && other.getDynamicObject() != nullptr;
    const auto& defs = paramDefs();
    for (int row = 0; row < numParams; ++row) {
        const PDef& d = defs[(size_t) row];
        s.other[(size_t) row] = s.hasOther && !d.global ? clampedOrDefault(d, other[d.id]) : (double) d.def;
    }
    return s;
}

juce::DynamicObject::Ptr CompareSlots::toMessage() const {
    juce::DynamicObject::Ptr m = new juce::DynamicObject();
    m->setProperty("t", "ab");
    m->setProperty("slot", editingB ? "B" : "A");
    if (hasOther) {
        juce::DynamicObject::Ptr values = new juce::DynamicObject();
        const auto& defs = paramDefs();
        for (int row = 0; row < numParams; ++row)
            if (!defs[(size_t) row].global) values->setProperty(defs[(size_t) row].id, other[(size_t) row]);
        m->setProperty("other", juce::var(values.get()));
    } else {
        m->setProperty("other", juce::var());
    }
    m->setProperty("name", otherName);
    return m;
}

std::unique_ptr<juce::XmlElement> CompareSlots::toXml() const {
    if (isDefault()) return nullptr;
    auto e = std::make_unique<juce::XmlElement>(xmlTag);
    e->setAttribute("editing", editingB ? "B" : "A");
    e->setAttribute("name", otherName);
    if (hasOther) {
        const auto& defs = paramDefs();
        for (int row = 0; row < numParams; ++row) {
            if (defs[(size_t) row].global) continue;
            auto* p = e->createNewChildElement("PARAM");
            p->setAttribute("id", defs[(size_t) row].id);
            p->setAttribute("value", other[(size_t) row]);
        }
    }
    return e;
}

CompareSlots CompareSlots::fromXml(const juce::XmlElement* element) {
    CompareSlots s;
    const auto& defs = paramDefs();
    for (int row = 0; row < numParams; ++row) s.other[(size_t) row] = defs[(size_t) row].def;
    if (element == nullptr) return s;
    s.editingB = element->getStringAttribute("editing") == "B";
    s.otherName = element->getStringAttribute("name");
    for (const auto* p : element->getChildWithTagNameIterator("PARAM")) {
        const int row = paramIndex(p->getStringAttribute("id"));
        if (row < 0 || defs[(size_t) row].global) continue;
        s.hasOther = true;
        const PDef& d = defs[(size_t) row];
        const double v = p->getDoubleAttribute("value", d.def);
        s.other[(size_t) row] = kept(d, v);
    }
    return s;
}

void EditHistory::push(const juce::var& step) {
    steps.removeRange(steps.size() - redo, redo);
    redo = 0;
    steps.add(step);
    if (steps.size() > limit) steps.removeRange(0, steps.size() - limit);
}

void EditHistory::setRedo(int count) { redo = juce::jlimit(0, steps.size(), count); }

void EditHistory::clear() {
    steps.clear();
    redo = 0;
}

juce::DynamicObject::Ptr EditHistory::toMessage() const {
    juce::DynamicObject::Ptr m = new juce::DynamicObject();
    m->setProperty("t", "history");
    m->setProperty("steps", juce::var(steps));
    m->setProperty("redo", redo);
    return m;
}
