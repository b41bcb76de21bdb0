// quorvane-records: prints the plug-in's fixed records as one JSON object -
// the parameter table (kinds, ranges, defaults, choice names, units and each
// float parameter's value text at eleven knob positions), the value laws at
// the same positions (the decay's for each material), the materials, the
// objects (with the geometry knob's value text) and the exciters - so the
// page's copies can be checked against them (tests/web/table_parity.test.mjs,
// tests/web/params_parity.test.mjs).
#include <cstdio>
#include <string>

#include "Material.h"
#include "Parameters.h"
#include "ShapeInfo.h"
#include "ValueLaws.h"

namespace {

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string number(double x) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

const char* kindName(int kind) {
    switch (kind) {
        case PDef::Float: return "float";
        case PDef::Choice: return "choice";
        case PDef::Bool: return "bool";
        default: return "int";
    }
}

constexpr int knobPoints = 11;

template <typename F>
std::string atKnobPoints(F&& f) {
    std::string s = "[";
    for (int k = 0; k < knobPoints; ++k) s += (k ? "," : "") + f(k / (double) (knobPoints - 1));
    return s + "]";
}

} // namespace

int main() {
    std::string s = "{\"params\":[";
    const auto& defs = paramDefs();
    for (size_t i = 0; i < defs.size(); ++i) {
        const PDef& d = defs[i];
        s += (i ? "," : "") + std::string("{\"id\":") + quoted(d.id) + ",\"name\":" + quoted(d.name) +
             ",\"kind\":" + quoted(kindName(d.kind)) + ",\"global\":" + (d.global ? "true" : "false") +
             ",\"min\":" + number(d.min) + ",\"max\":" + number(d.max) + ",\"def\":" + number(d.def) +
             ",\"unit\":" + quoted(paramUnit((int) i)) + ",\"choices\":[";
        for (size_t c = 0; c < d.choices.size(); ++c) s += (c ? "," : "") + quoted(d.choices[c]);
        s += "]";
        // Object and material at their defaults: "geo" and "decay" are given per object and material below.
        if (d.kind == PDef::Float)
            s += ",\"texts\":" + atKnobPoints([&](double v) {
                     return quoted(floatValueText((int) i, (float) v, defs[0].def, defs[5].def).toStdString());
                 });
        s += "}";
    }
    s += "],\"materials\":[";
    for (int i = 0; i < quor::numMaterials; ++i) {
        const auto& m = quor::material(i);
        s += (i ? "," : "") + std::string("{\"name\":") + quoted(m.name) + ",\"decay\":" + number(m.decay) +
             ",\"hf\":" + number(m.hf) + ",\"bright\":" + number(m.bright) + ",\"grain\":" + number(m.grain) + "}";
    }
    s += "],\"shapes\":[";
    for (int i = 0; i < quor::numShapes; ++i) {
        const auto& r = quor::shapeInfo(i);
        s += (i ? "," : "") + std::string("{\"id\":") + quoted(r.id) + ",\"name\":" + quoted(r.name) +
             ",\"pname\":" + quoted(r.pname) + ",\"sname\":" + quoted(r.sname) + ",\"def\":" + number(r.def) +
             ",\"mod\":" + number(r.mod) + ",\"steps\":" + std::to_string(r.steps) + ",\"geoText\":[";
        for (int k = 0; k <= 10; ++k) s += (k ? "," : "") + quoted(r.geometryText(k / 10.0));
        s += "]}";
    }
    s += "],\"exciters\":[";
    for (int i = 0; i < quor::numExciters; ++i) {
        const auto& e = quor::exciterInfo(i);
        s += (i ? "," : "") + std::string("{\"name\":") + quoted(e.name) + ",\"rhoSoft\":" + number(e.rhoSoft) +
             ",\"rhoHard\":" + number(e.rhoHard) + "}";
    }
    s += "],\"laws\":{\"knob\":" + atKnobPoints([](double v) { return number(v); });
    s += ",\"hallSeconds\":" + atKnobPoints([](double v) { return number(quor::law::hallSeconds(v)); });
    s += ",\"micGain\":" + atKnobPoints([](double v) { return number(quor::law::micGain(v)); });
    s += ",\"glideSeconds\":" + atKnobPoints([](double v) { return number(quor::law::glideSeconds(v)); });
    // The decay knob's law and text for each material, in the material order.
    std::string seconds, texts;
    for (int i = 0; i < quor::numMaterials; ++i) {
        const double decay = quor::material(i).decay;
        seconds += (i ? "," : "") + atKnobPoints([&](double v) { return number(quor::law::decaySeconds(decay, v)); });
        texts += (i ? "," : "") + atKnobPoints([&](double v) {
            return quoted(floatValueText(paramIndex("decay"), (float) v, 0, (float) i).toStdString());
        });
    }
    s += ",\"decaySeconds\":[" + seconds + "],\"decayText\":[" + texts + "]}}";
    std::puts(s.c_str());
    return 0;
}
