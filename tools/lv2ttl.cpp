// quorvane-lv2-ttl BUNDLE/dsp.ttl
//
// Finishes the LV2 description that JUCE 7 writes for the plug-in, from the
// parameter table. JUCE gives discrete parameters scale points with
// normalised values (0..1) while their ranges are in real units, so a host
// labels a choice's values wrongly; it marks nothing as integer; and it writes
// the maintainer's mailbox as a plain address, which RDF reads as a path next
// to the file. Here every choice gets its names with the real values 0..N and
// is marked an integer enumeration, switches are integer toggles, "Bend range"
// is an integer in semitones (not a list of 24 entries), and the mailbox
// becomes a mailto: address. The rest of JUCE's text (labels, defaults,
// ranges, ports) is kept as written. Running it twice changes nothing more.
#include <juce_core/juce_core.h>

#include <cstring>
#include <iostream>

#include "Parameters.h"

namespace {

juce::String literal(const juce::String& s) {
    return "\"" + s.replace("\\", "\\\\").replace("\"", "\\\"") + "\"";
}

juce::String scalePoints(const juce::StringArray& labels) {
    juce::String s = "\tlv2:scalePoint ";
    for (int i = 0; i < labels.size(); ++i)
        s << (i != 0 ? " , " : "") << "[\n\t\trdfs:label " << literal(labels[i]) << " ;\n\t\trdf:value " << i
          << " ;\n\t]";
    return s;
}

// The LV2 unit of a row whose real value is itself in that unit. Only the
// bend range is: every float parameter runs 0..1 and its unit belongs to the
// text made from that value (a hall decay of 0.575 reads 2.50 s), which LV2
// cannot carry, so a unit there would have a host show "0.58 s".
juce::String lv2Unit(int row) {
    if (paramDefs()[(size_t) row].kind != PDef::Int) return {};
    const juce::String unit = paramUnit(row);
    if (unit == "st") return "units:semitone12TET";
    if (unit == "s") return "units:s";
    if (unit == "dB") return "units:db";
    if (unit == "%") return "units:pc";
    return {};
}

// What follows "lv2:maximum N" in the parameter's block, up to its final ".".
juce::String blockTail(int row) {
    const PDef& d = paramDefs()[(size_t) row];
    juce::String s;
    switch (d.kind) {
        case PDef::Choice: {
            juce::StringArray names;
            for (const auto& c : d.choices) names.add(juce::String::fromUTF8(c.c_str()));
            s << " ;\n\tlv2:portProperty lv2:integer , lv2:enumeration ;\n" << scalePoints(names);
            break;
        }
        case PDef::Bool:
            s << " ;\n\tlv2:portProperty lv2:integer , lv2:enumeration , lv2:toggled ;\n"
              << scalePoints({"Off", "On"});
            break;
        case PDef::Int:
            s << " ;\n\tlv2:portProperty lv2:integer";
            if (const auto unit = lv2Unit(row); unit.isNotEmpty()) s << " ;\n\tunits:unit " << unit;
            break;
        default: break;
    }
    return s + " .";
}

bool fail(const juce::String& message) {
    std::cerr << "quorvane-lv2-ttl: " << message << "\n";
    return false;
}

bool rewriteParameters(juce::String& text) {
    for (int row = 0; row < numParams; ++row) {
        const juce::String id = paramDefs()[(size_t) row].id;
        const int start = text.indexOf("plug:" + id + "\n\ta lv2:Parameter ;");
        if (start < 0) return fail("no block for the parameter \"" + id + "\"");
        const juce::String maxKey = "\tlv2:maximum ";
        const int max = text.indexOf(start, maxKey);
        const int end = text.indexOf(start, " .\n");
        if (max < 0 || end < 0 || max > end) return fail("no maximum in the block of \"" + id + "\"");
        int numberEnd = max + maxKey.length();
        while (numberEnd < end && !juce::CharacterFunctions::isWhitespace(text[numberEnd]) && text[numberEnd] != ';')
            ++numberEnd;
        text = text.substring(0, numberEnd) + blockTail(row) + text.substring(end + 2);
    }
    return true;
}

bool rewriteMaintainer(juce::String& text) {
    for (const char* key : {"foaf:homepage <", "foaf:mbox <"}) {
        const int at = text.indexOf(key);
        if (at < 0) return fail(juce::String("no ") + key + ">");
        if (text[at + (int) strlen(key)] == '>') return fail(juce::String("empty ") + key + "> (set it in CMake)");
    }
    const juce::String mbox = "foaf:mbox <";
    const int at = text.indexOf(mbox) + mbox.length();
    if (!text.substring(at).startsWith("mailto:")) text = text.substring(0, at) + "mailto:" + text.substring(at);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quorvane-lv2-ttl BUNDLE/dsp.ttl\n";
        return 2;
    }
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[1]));
    if (!file.existsAsFile()) return fail("cannot read " + file.getFullPathName()), 1;
    const auto original = file.loadFileAsString();
    auto text = original;
    if (!rewriteParameters(text) || !rewriteMaintainer(text)) return 1;
    if (text != original && !file.replaceWithText(text, false, false, "\n"))
        return fail("cannot write " + file.getFullPathName()), 1;
    return 0;
}
