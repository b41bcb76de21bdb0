#include "Parameters.h"

#include <cmath>
#include <cstring>

#include "BodyBank.h"
#include "Material.h"
#include "ShapeInfo.h"
#include "ValueLaws.h"

const std::vector<PDef>& paramDefs() {
    static const std::vector<PDef> defs = [] {
        std::vector<std::string> objects, materials, exciters, bodies;
        for (int i = 0; i < quor::numShapes; ++i) objects.emplace_back(quor::shapeInfo(i).name);
        for (int i = 0; i < quor::numMaterials; ++i) materials.emplace_back(quor::material(i).name);
        for (int i = 0; i < quor::numExciters; ++i) exciters.emplace_back(quor::exciterInfo(i).name);
        for (int i = 0; i < quor::numBodies; ++i) bodies.emplace_back(quor::bodyDef(i).name);
        const std::vector<std::string> voiceModes(voiceModeNames.begin(), voiceModeNames.end());
        const auto F = PDef::Float;
        return std::vector<PDef>{
            {"shape", "Object", PDef::Choice, 0, quor::numShapes - 1, 0, objects, false},
            {"geo", "Geometry", F, 0, 1, 0.111f, {}, false},
            {"pos", "Strike point", F, 0, 1, 0.3f, {}, false},
            {"imperf", "Imperfection", F, 0, 1, 0.15f, {}, false},
            {"tune", "Tune to note", PDef::Bool, 0, 1, 1, {}, false},
            {"material", "Material", PDef::Choice, 0, quor::numMaterials - 1, 2, materials, false},
            {"decay", "Decay", F, 0, 1, 0.5f, {}, false},
            {"exciter", "Exciter", PDef::Choice, 0, quor::numExciters - 1, 0, exciters, false},
            {"hard", "Hardness", F, 0, 1, 0.6f, {}, false},
            {"inc", "Incidentals: All", F, 0, 1, 1, {}, false},
            {"iContact", "Incidentals: Contact", F, 0, 1, 0, {}, false},
            {"iBuzz", "Incidentals: Buzz", F, 0, 1, 0, {}, false},
            {"iMount", "Incidentals: Mount", F, 0, 1, 0, {}, false},
            {"iGlide", "Incidentals: Glide", F, 0, 1, 0, {}, false},
            {"iCouple", "Incidentals: Coupling", F, 0, 1, 0, {}, false},
            {"iSymp", "Incidentals: Sympathy", F, 0, 1, 0, {}, false},
            {"iSlice", "Incidentals: Rift", F, 0, 1, 0, {}, false},
            {"micClose", "Mic: Close", F, 0, 1, 0.707f, {}, false},
            {"mic2m", "Mic: 2 Meter", F, 0, 1, 0.3f, {}, false},
            {"micAud", "Mic: Audience", F, 0, 1, 0.4f, {}, false},
            {"micAmb", "Mic: Ambience", F, 0, 1, 0.15f, {}, false},
            {"hall", "Hall decay", F, 0, 1, 0.575f, {}, false},
            {"dark", "Hall darkness", F, 0, 1, 0.5f, {}, false},
            {"mono", "Voices", PDef::Choice, 0, (int) voiceModeNames.size() - 1, 0, voiceModes, false},
            {"glide", "Glide", F, 0, 1, 0, {}, false},
            {"ring", "Ring out", PDef::Bool, 0, 1, 0, {}, false},
            {"vary", "Variation", F, 0, 1, 0.15f, {}, false},
            {"body", "Body", PDef::Choice, 0, quor::numBodies - 1, 0, bodies, false},
            {"bodyMix", "Body mix", F, 0, 1, 0.3f, {}, false},
            {"vol", "Volume", F, 0, 1, 0.7f, {}, true},
            {"width", "Width", F, 0, 1, 0.5f, {}, true},
            {"pan", "Pan", F, 0, 1, 0.5f, {}, true},
            {"velCurve", "Velocity curve", F, 0, 1, 0.5f, {}, true},
            {"bendRange", "Bend range", PDef::Int, 1, 24, 2, {}, true},
        };
    }();
    return defs;
}

int paramIndex(const char* id) {
    if (id == nullptr) return -1;
    const auto& defs = paramDefs();
    for (int i = 0; i < (int) defs.size(); ++i)
        if (std::strcmp(defs[(size_t) i].id, id) == 0) return i;
    return -1;
}

float onStep(int row, float v) {
    const PDef& d = paramDefs()[(size_t) row];
    v = juce::jlimit(d.min, d.max, v);
    return d.kind == PDef::Float ? v : d.min + std::floor(v - d.min + 0.5f);
}

namespace {

juce::String fixed(double x, int decimals) { return juce::String(x, decimals); }

// Nearest integer, halves to the even neighbour (the default rounding mode).
int nearestEven(float x) { return (int) std::nearbyint(x); }

} // namespace

juce::String floatValueText(int row, float v, float shape, float material) {
    const juce::String id = paramDefs()[(size_t) row].id;

    if (id == "geo") {
        const auto& info = quor::shapeInfo(juce::jlimit(0, quor::numShapes - 1, (int) shape));
        return juce::String(info.pname) + " " + juce::String(info.geometryText(v));
    }
    namespace law = quor::law;
    if (id.startsWith("mic")) {
        const double level = law::micGain((double) v);
        if (level < law::micOffGain) return "off";
        return fixed(20.0 * std::log10(level), 1) + " dB";
    }
    if (id == "hall") return fixed(law::hallSeconds(v), 2) + " s";
    if (id == "decay") {
        const int m = juce::jlimit(0, quor::numMaterials - 1, (int) material);
        return fixed(law::decaySeconds(quor::material(m).decay, v), 1) + " s";
    }
    if (id == "glide") return fixed(law::glideSeconds(v), 2) + " s";
    if (id == "width") return juce::String(nearestEven(law::widthPercent(v))) + "%";
    if (id == "pan") {
        const int p = nearestEven(law::panPercent(v));
        if (p == 0) return "C";
        return p < 0 ? "L " + juce::String(-p) : "R " + juce::String(p);
    }
    if (id == "dark") return fixed(v, 2);
    return juce::String(nearestEven(100.0f * v)) + "%";
}

juce::String floatValueText(int row, float v, const LiveValues& live) {
    static const int shapeRow = paramIndex("shape"), materialRow = paramIndex("material");
    return floatValueText(row, v, live[shapeRow], live[materialRow]);
}

const char* paramUnit(int row) {
    if (row < 0 || row >= numParams) return "";
    const PDef& d = paramDefs()[(size_t) row];
    if (d.kind == PDef::Int) return "st";
    if (d.kind != PDef::Float) return "";
    const juce::String id = d.id;
    if (id == "geo" || id == "pan" || id == "dark") return "";
    if (id.startsWith("mic")) return "dB";
    if (id == "hall" || id == "decay" || id == "glide") return "s";
    return "%";
}

namespace {

// JUCE 7 tells hosts that an integer parameter is continuous (no step count
// in VST3); the bend range is offered in whole semitones only.
struct SteppedInt : juce::AudioParameterInt {
    using juce::AudioParameterInt::AudioParameterInt;
    bool isDiscrete() const override { return true; }
};

// JUCE 7 keeps the raw value a host or a state gives a switch (0.66 reads as
// on, but the host is shown 0.66, and a restore that finds the switch already
// on leaves it there). This one keeps only 0 or 1, so the host always reads a
// step. Its value lives here: the base class's get() is not used.
class SteppedBool : public juce::AudioParameterBool {
public:
    SteppedBool(const juce::ParameterID& id, const juce::String& name, bool def)
        : juce::AudioParameterBool(id, name, def), stepped(def ? 1.0f : 0.0f) {}

private:
    float getValue() const override { return stepped.load(std::memory_order_relaxed); }
    void setValue(float v) override { stepped.store(v >= 0.5f ? 1.0f : 0.0f, std::memory_order_relaxed); }

    std::atomic<float> stepped;
};

} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createLayout(const LiveValues* live) {
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    const auto& defs = paramDefs();
    for (int row = 0; row < (int) defs.size(); ++row) {
        const PDef& d = defs[(size_t) row];
        const juce::ParameterID pid{d.id, 1};
        switch (d.kind) {
            case PDef::Float: {
                auto text = [live, row](float value, int) {
                    return live != nullptr ? floatValueText(row, value, *live) : floatValueText(row, value, 0, 0);
                };
                layout.add(std::make_unique<juce::AudioParameterFloat>(
                    pid, d.name, juce::NormalisableRange<float>(d.min, d.max, 0.0f, 1.0f), d.def,
                    juce::AudioParameterFloatAttributes().withStringFromValueFunction(text).withLabel(
                        paramUnit(row))));
                break;
            }
            case PDef::Choice: {
                juce::StringArray names;
                for (const auto& c : d.choices) names.add(juce::String::fromUTF8(c.c_str()));
                layout.add(std::make_unique<juce::AudioParameterChoice>(pid, d.name, names, (int) d.def));
                break;
            }
            case PDef::Bool:
                layout.add(std::make_unique<SteppedBool>(pid, d.name, d.def > 0.5f));
                break;
            default:
                layout.add(std::make_unique<SteppedInt>(pid, d.name, (int) d.min, (int) d.max, (int) d.def,
                                                        juce::AudioParameterIntAttributes().withLabel(paramUnit(row))));
                break;
        }
    }
    return layout;
}
