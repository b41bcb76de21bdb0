// quorvane-records: prints the plug-in's fixed records as one JSON object -
// the parameter table, the materials, the objects (with the geometry knob's
// value text at eleven knob positions) and the exciters - so the page's copies
// can be checked against them (tests/web/table_parity.test.mjs).
#include <cstdio>
#include <string>

#include "Material.h"
#include "Parameters.h"
#include "ShapeInfo.h"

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

} // namespace

int main() {
    std::string s = "{\"params\":[";
    const auto& defs = paramDefs();
    for (size_t i = 0; i < defs.size(); ++i) {
        const PDef& d = defs[i];
        s += (i ? "," : "") + std::string("{\"id\":") + quoted(d.id) + ",\"name\":" + quoted(d.name) +
             ",\"min\":" + number(d.min) + ",\"max\":" + number(d.max) + ",\"def\":" + number(d.def) +
             ",\"choices\":[";
        for (size_t c = 0; c < d.choices.size(); ++c) s += (c ? "," : "") + quoted(d.choices[c]);
        s += "]}";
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
    s += "]}";
    std::puts(s.c_str());
    return 0;
}
