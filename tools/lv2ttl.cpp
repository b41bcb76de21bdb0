// quorvane-lv2-ttl BUNDLE/dsp.ttl
//
// Finishes the LV2 description that JUCE 7 writes for the plug-in, from the
// parameter table, so that hosts read what the instrument means and the
// description validates against the LV2 schemas, but for one limit of
// theirs. In dsp.ttl: JUCE gives discrete parameters scale points with
// normalised values (0..1) while their ranges are in real units, and marks
// nothing as integer; here every choice gets its names with the real values
// 0..N and is marked an integer enumeration, switches are integer toggles,
// and "Bend range" is an integer in semitones (not a list of 24 entries).
// Those marks are port properties, which the schema allows on ports only:
// it has no other way to say that a parameter is an enumeration or a toggle,
// and hosts (JUCE's among them) read them on parameters, while a parameter
// typed atom:Int has JUCE's LV2 host truncate the values it sends, so these
// stay the one thing lv2_validate reports. The plug-in is also a
// doap:Project (its maintainer and release belong to one), and the
// maintainer's mailbox, which JUCE writes as a plain address that RDF reads
// as a path next to the file, becomes a mailto: address. In ui.ttl: JUCE lists ui:noUserResize (a
// feature) as extension data and opts:interface (extension data) as a
// feature; each is left where it belongs. In manifest.ttl: the property the
// built-in presets' states use is described, and each preset says it is the
// plug-in's own. The rest of JUCE's text (labels, defaults, ranges, ports) is
// kept as written. Running it twice changes nothing more.
#include <juce_core/juce_core.h>

#include <cstring>
#include <functional>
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

// The maintainer and the release are a project's: the plug-in is one too.
bool rewriteClass(juce::String& text) {
    const juce::String a = "\ta lv2:InstrumentPlugin";
    const int at = text.indexOf(a);
    if (at < 0) return fail("no instrument class");
    if (!text.substring(at + a.length()).startsWith(" , doap:Project"))
        text = text.substring(0, at + a.length()) + " , doap:Project" + text.substring(at + a.length());
    return true;
}

// Removes `item` from the list that follows `predicate` (items separated by
// " ,\n\t\t", the list ended by " ;" or " ."), when it is there.
bool removeFromList(juce::String& text, const juce::String& predicate, const juce::String& item) {
    const int start = text.indexOf(predicate + "\n");
    if (start < 0) return fail("no " + predicate);
    int end = text.indexOf(start, " ;\n");
    if (end < 0) end = text.indexOf(start, " .\n");
    if (end < 0) return fail("no end of " + predicate);
    juce::StringArray items;
    items.addTokens(text.substring(start + predicate.length(), end), ",", "");
    items.trim();
    items.removeEmptyStrings();
    if (!items.contains(item)) return true;
    items.removeString(item);
    text = text.substring(0, start + predicate.length()) + "\n\t\t" + items.joinIntoString(" ,\n\t\t") +
           text.substring(end);
    return true;
}

bool rewriteUi(juce::String& text) {
    return removeFromList(text, "\tlv2:extensionData", "ui:noUserResize") &&
           removeFromList(text, "\tlv2:optionalFeature", "opts:interface");
}

// The presets' states hold the program number under a property of the
// plug-in's own; it is described once, and every preset is marked as the
// plug-in's own (hosts take a preset without a comment for the user's).
bool rewriteManifest(juce::String& text, const juce::String& plug) {
    const juce::String program = "<" + plug + "Program>";
    const juce::String described = program + "\n\ta rdf:Property";
    if (!text.contains(described)) {
        if (!text.contains("@prefix rdf:"))
            text = "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n" + text;
        text << "\n" << described << " ;\n\trdfs:label \"Program\" ;\n\trdfs:comment \"The number of a built-in sound.\" ;\n"
             << "\trdfs:range xsd:int .\n";
    }
    const juce::String preset = "\ta pset:Preset ;\n";
    const juce::String comment = "\trdfs:comment \"A built-in sound of Quorvane Dazurovuvaz One.\" ;\n";
    for (int at = text.indexOf(preset); at >= 0; at = text.indexOf(at + 1, preset)) {
        const int next = at + preset.length();
        if (!text.substring(next).startsWith(comment)) text = text.substring(0, next) + comment + text.substring(next);
    }
    return true;
}

bool rewriteFile(const juce::File& file, const std::function<bool(juce::String&)>& rewrite) {
    if (!file.existsAsFile()) return fail("cannot read " + file.getFullPathName());
    const auto original = file.loadFileAsString();
    auto text = original;
    if (!rewrite(text)) return false;
    if (text != original && !file.replaceWithText(text, false, false, "\n"))
        return fail("cannot write " + file.getFullPathName());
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
    const auto dsp = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[1]));
    juce::String plug;  // what "plug:" stands for: the plug-in's URI and JUCE's separator
    const bool ok = rewriteFile(dsp, [&](juce::String& text) {
        const juce::String prefix = "@prefix plug:  <";
        const int at = text.indexOf(prefix);
        if (at < 0) return fail("no plug: prefix");
        plug = text.substring(at + prefix.length(), text.indexOf(at, ">"));
        return rewriteParameters(text) && rewriteClass(text) && rewriteMaintainer(text);
    });
    if (!ok) return 1;
    const auto ui = dsp.getSiblingFile("ui.ttl");
    if (ui.existsAsFile() && !rewriteFile(ui, rewriteUi)) return 1;
    if (!rewriteFile(dsp.getSiblingFile("manifest.ttl"), [&](juce::String& text) { return rewriteManifest(text, plug); }))
        return 1;
    return 0;
}
