// The state the host saves with a project: the blob's layout, the round trip
// into a fresh instance, and blobs that must change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "PluginProcessor.h"
#include "processor_probe.h"

namespace {

void setName(QuorProcessor& p, const juce::String& name) { p.setPresetName(name); }

// Copies the saved state into a std::string with its size given explicitly, so zero bytes and the
// header's raw length bytes survive and blobs compare byte for byte.
std::string blobOf(QuorProcessor& p) {
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return std::string((const char*) block.getData(), block.getSize());
}

// A blob around `xml` with the stored length given (by default the true one).
std::string makeBlob(const std::string& xml, long long storedLength = -1) {
    std::string b = "VC2!";
    // A negative storedLength selects the true length, which counts the XML plus its trailing zero
    // byte: for 100 bytes of XML the header says 101. A given value is cut to 32 bits, so
    // 0xfffffff0 is written as it stands.
    const auto n = (juce::uint32) (storedLength < 0 ? (long long) xml.size() + 1 : storedLength);
    // The length goes in low byte first: 1 << 20 becomes the bytes 00 00 10 00.
    for (int i = 0; i < 4; ++i) b += (char) ((n >> (8 * i)) & 0xff);
    // The result is 8 header bytes, the XML and one zero byte, so its size is xml.size() + 9.
    return b + xml + '\0';
}

// Strips the 8-byte header and the final zero byte, leaving blob.size() - 9 bytes; the blob must
// hold at least 9 bytes.
std::string xmlOf(const std::string& blob) { return blob.substr(8, blob.size() - 9); }

void restore(QuorProcessor& p, const std::string& blob) { p.setStateInformation(blob.data(), (int) blob.size()); }

// Every parameter away from its default and from program 0's sound.
void setEverything(QuorProcessor& p) {
    const auto& defs = paramDefs();
    for (int row = 0; row < numParams; ++row) {
        const PDef& d = defs[(size_t) row];
        // fmod of row * 0.377 lies in [0, 1), so frac lies in [0.13, 0.84) and the value stays
        // clear of both ends of the range. Row 1 gives 0.13 + 0.71 * 0.377 ≈ 0.398; row 3 gives
        // fmod(1.131) = 0.131, so frac ≈ 0.223.
        const double frac = 0.13 + 0.71 * std::fmod(row * 0.377, 1.0);
        double v = d.min + frac * (d.max - d.min);
        // Every kind other than Float takes whole numbers only, so the value is rounded.
        if (d.kind != PDef::Float) v = std::round(v);
        // If the pick matches the current value, another is taken: a Float is halved, any other
        // kind jumps to whichever end of its range it is not at.
        if (std::abs(v - p.liveValue(row)) < 1e-6) v = d.kind == PDef::Float ? v * 0.5 : (v == d.min ? d.max : d.min);
        p.setParamJS(d.id, v);
    }
}

TEST(State, BlobLayout) {
    QuorProcessor p;
    p.setCurrentProgram(12);
    const auto blob = blobOf(p);
    ASSERT_GT(blob.size(), 9u);
    EXPECT_EQ(blob.substr(0, 4), "VC2!");
    juce::uint32 stored = 0;
    // Reads the four length bytes back, low byte first, the same order makeBlob writes them in.
    for (int i = 0; i < 4; ++i) stored |= (juce::uint32) (unsigned char) blob[4 + (size_t) i] << (8 * i);
    // The processor's own length counts only the XML text, one less than makeBlob's default.
    // AcceptedVariants shows that both readings load.
    EXPECT_EQ(stored, blob.size() - 9);
    EXPECT_EQ(blob.back(), '\0');

    const auto xml = xmlOf(blob);
    EXPECT_EQ(xml.find('\0'), std::string::npos);
    EXPECT_EQ(xml.find('\n'), std::string::npos);
    // rfind at position 0 can only match at the start, so this checks that the blob begins with
    // the declaration and the opening of the root tag.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QuorvaneOneState ", 0), 0u) << xml;

    auto root = juce::parseXML(juce::String(xml));
    ASSERT_NE(root, nullptr);
    // presetName and program must be the last two attributes, in that order, after whatever the
    // tree itself stores.
    const int n = root->getNumAttributes();
    ASSERT_GE(n, 2);
    EXPECT_EQ(root->getAttributeName(n - 2), "presetName");
    EXPECT_EQ(root->getAttributeValue(n - 2), "Bowed Torus");
    EXPECT_EQ(root->getAttributeName(n - 1), "program");
    EXPECT_EQ(root->getAttributeValue(n - 1), "12");
    // One child per parameter, in the order of paramDefs.
    ASSERT_EQ(root->getNumChildElements(), numParams);
    for (int row = 0; row < numParams; ++row)
        EXPECT_EQ(root->getChildElement(row)->getStringAttribute("id"), paramDefs()[(size_t) row].id);
}

TEST(State, RoundTripIntoAFreshInstance) {
    QuorProcessor saved;
    saved.setCurrentProgram(7);
    setEverything(saved);
    // Mixes multi-byte UTF-8 with every character XML escapes, so both the escaping and the
    // encoding must round-trip.
    const juce::String name = juce::CharPointer_UTF8("Caf\xc3\xa9 <\"&'> \xe4\xb8\xad");
    setName(saved, name);
    const auto blob = blobOf(saved);

    QuorProcessor fresh;
    // Without this guard the comparison after the restore could pass with nothing restored.
    ASSERT_NE(liveValues(fresh), liveValues(saved));
    const int serial = fresh.paramSerial();
    restore(fresh, blob);
    EXPECT_EQ(liveValues(fresh), liveValues(saved));
    EXPECT_EQ(fresh.getCurrentProgram(), 7);
    EXPECT_EQ(nameOf(fresh), name);
    // A successful restore must raise paramSerial; MalformedBlobsChangeNothing checks that a
    // rejected one leaves it alone.
    EXPECT_GT(fresh.paramSerial(), serial);

    // Saving again gives the same blob: the attributes do not pile up.
    EXPECT_EQ(blobOf(fresh), blob);
}

TEST(State, AcceptedVariants) {
    QuorProcessor source;
    source.setCurrentProgram(3);
    setEverything(source);
    setName(source, "Named");
    const auto xml = xmlOf(blobOf(source));
    const auto replaceAll = [](std::string s, const std::string& from, const std::string& to) {
        // The search resumes after the inserted text, so a replacement that contains `from` is not
        // replaced again.
        for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
        return s;
    };

    struct Case { const char* what; std::string blob; int program; const char* name; };
    // Expected results: "12abc" keeps its leading digits and gives 12, "x9" gives 0, and a missing
    // program and name give 0 and "". A stored length past the data, or one that leaves out the
    // zero byte, still loads.
    const Case cases[] = {
        {"root tag in lower case", makeBlob(replaceAll(xml, "QuorvaneOneState", "quorvaneonestate")), 3, "Named"},
        {"stored length beyond the data", makeBlob(xml, 1 << 20), 3, "Named"},
        {"stored length one short of the zero byte", makeBlob(xml, (long long) xml.size()), 3, "Named"},
        {"program with trailing text", makeBlob(replaceAll(xml, "program=\"3\"", "program=\"12abc\"")), 12, "Named"},
        {"program not a number", makeBlob(replaceAll(xml, "program=\"3\"", "program=\"x9\"")), 0, "Named"},
        {"no program, no name", makeBlob(replaceAll(replaceAll(xml, " program=\"3\"", ""), " presetName=\"Named\"", "")), 0, ""},
        {"text and comments between the elements",
         makeBlob(replaceAll(xml, "/><PARAM", "/>text<!-- note --><![CDATA[<x>]]><PARAM")), 3, "Named"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QuorProcessor p;
        restore(p, c.blob);
        // Whatever the variant, the parameter values come from the PARAM elements and must equal
        // the source's.
        EXPECT_EQ(liveValues(p), liveValues(source));
        EXPECT_EQ(p.getCurrentProgram(), c.program);
        EXPECT_EQ(nameOf(p), c.name);
        // The tree keeps its own type name, whatever case the blob used.
        EXPECT_NE(blobOf(p).find("<QuorvaneOneState "), std::string::npos);
    }
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::string replaceLast(std::string s, const std::string& from, const std::string& to) {
    // `from` must occur in s: rfind would return npos, and replace throws std::out_of_range for a
    // position past the end.
    return s.replace(s.rfind(from), from.size(), to);
}

TEST(State, MalformedBlobsChangeNothing) {
    QuorProcessor source;
    setEverything(source);
    const auto xml = xmlOf(blobOf(source));
    // Builds a string from ints, so zero bytes and bytes above 0x7f can be written directly.
    const auto bytes = [](std::initializer_list<int> b) {
        std::string s;
        for (int c : b) s += (char) c;
        return s;
    };

    struct Case { const char* what; std::string blob; };
    const Case cases[] = {
        {"empty", ""},
        {"eight bytes", makeBlob("").substr(0, 8)},
        {"header and zero byte only", makeBlob("")},
        {"bad magic", "VC3!" + makeBlob(xml).substr(4)},
        {"magic in the wrong byte order", "!2CV" + makeBlob(xml).substr(4)},
        {"zero length", makeBlob(xml, 0)},
        {"negative length", makeBlob(xml, 0xfffffff0u)},
        {"truncated XML", makeBlob(xml.substr(0, xml.size() / 2))},
        {"length cuts the XML short", makeBlob(xml, (long long) xml.size() - 20)},
        {"not XML", makeBlob("just some text")},
        {"other root", makeBlob("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OtherState program=\"5\"/>")},
        {"root with a longer name", makeBlob("<QuorvaneOneStateX program=\"5\"/>")},
        {"binary junk", bytes({0x56, 0x43, 0x32, 0x21, 5, 0, 0, 0, 0xff, 0xfe, 0x00, 0x3c, 0x00})},
        {"invalid UTF-8 in a tag", makeBlob(replaceLast(xml, "</QuorvaneOneState>", "</Quorvan\xff\xff\xff\xffeOneState>"))},
        // An overlong form would be read, then written back as bytes that no
        // reader accepts: the next project load would lose the state.
        {"overlong UTF-8 in the preset name",
         makeBlob(replaceLast(xml, "presetName=\"", "presetName=\"\xc1\xb2"))},
        {"UTF-16 surrogate encoded in UTF-8", makeBlob(replaceLast(xml, "presetName=\"", "presetName=\"\xed\xa0\x80"))},
        {"nested far too deep", makeBlob("<QuorvaneOneState>" + repeat("<a x='/>'>", 300000))},
        // Markup the reader might still take for elements, hiding deep nesting.
        {"stray quote in a tag, then deep nesting", makeBlob("<QuorvaneOneState><<x\" a>" + repeat("<a>", 300000))},
        {"unknown declaration, then deep nesting", makeBlob("<QuorvaneOneState><!x>" + repeat("<a>", 300000))},
        {"space before a tag name, deep", makeBlob("<QuorvaneOneState>" + repeat("< a>", 300000))},
    };

    // One processor serves every case, so a partly applied blob would also show up in the cases
    // after it. "Klein Gong" is program 9's name.
    QuorProcessor p;
    p.setCurrentProgram(9);
    p.setParamJS("vol", 0.33);
    const auto before = liveValues(p);
    const int serial = p.paramSerial();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restore(p, c.blob);
        EXPECT_EQ(liveValues(p), before);
        EXPECT_EQ(p.getCurrentProgram(), 9);
        EXPECT_EQ(nameOf(p), "Klein Gong");
        // A rejected blob must not count as a restore at all: the serial stays where it was.
        EXPECT_EQ(p.paramSerial(), serial);
    }
    // A null pointer, with or without a size, must also change nothing.
    p.setStateInformation(nullptr, 0);
    p.setStateInformation(nullptr, 100);
    EXPECT_EQ(liveValues(p), before);
}

TEST(State, ValuesThatAreNotNumbersFallBackToDefaults) {
    QuorProcessor p;
    p.setCurrentProgram(2);
    const auto xml = xmlOf(blobOf(p));
    auto root = juce::parseXML(juce::String(xml));
    ASSERT_NE(root, nullptr);
    const char* texts[] = {"nan", "-nan", "inf", "-inf", "1e999", "banana", ""};
    // Children 1 to 7 get the seven texts; child 1 is "geo", which gets "nan".
    for (int i = 0; i < 7; ++i) root->getChildElement(1 + i)->setAttribute("value", texts[i]);
    // After the restore this value must read back as 1.0.
    root->getChildElement(29)->setAttribute("value", "3");  // "vol" beyond its range
    // Written back as one line, in the form the processor writes itself.
    restore(p, makeBlob(root->toString(juce::XmlElement::TextFormat().singleLine()).toStdString()));

    for (int row = 0; row < numParams; ++row) EXPECT_TRUE(std::isfinite(p.liveValue(row))) << paramDefs()[(size_t) row].id;
    EXPECT_FLOAT_EQ(p.liveValue(1), paramDefs()[1].def);  // "geo" was "nan"
    EXPECT_EQ(p.liveValue(29), 1.0f);
}

// The A/B comparison is kept with the project: the slot being edited and the
// other slot's sound (never the player's globals); a state without it (saved
// before it existed, or by a fresh instance) loads with B equal to A; a
// damaged one is read as far as it makes sense.
TEST(State, CompareSlotsRoundTripAndOldStates) {
    QuorProcessor saved;
    const auto fresh = blobOf(saved);
    // A fresh instance has no comparison to keep, so its blob holds no COMPARE element.
    EXPECT_EQ(fresh.find("COMPARE"), std::string::npos) << "nothing to keep: the blob is as before";
    setEverything(saved);
    // The message mixes cases: "imperf" out of range, "pos" not a number, "vol" a global value and
    // "junk" an unknown id.
    auto slots = CompareSlots::fromMessage(juce::JSON::parse(
        R"({"slot": "B", "name": "Other <&>", "other": {"geo": 0.125, "imperf": 7, "pos": "x", "vol": 0.1, "junk": 1}})"));
    saved.setCompareSlots(slots);
    const auto blob = blobOf(saved);
    auto root = juce::parseXML(juce::String(xmlOf(blob)));
    ASSERT_NE(root, nullptr);
    // COMPARE is one extra child after the PARAM rows, and program stays the last attribute of the
    // root.
    EXPECT_EQ(root->getNumChildElements(), numParams + 1);
    const auto* e = root->getChildByName("COMPARE");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getNumChildElements(), 29) << "the 29 values of a sound, no global one";
    EXPECT_EQ(root->getAttributeName(root->getNumAttributes() - 1), "program");

    QuorProcessor loaded;
    const int serial = loaded.restoreSerial();
    restore(loaded, blob);
    EXPECT_EQ(liveValues(loaded), liveValues(saved));
    // The restore must raise restoreSerial.
    EXPECT_GT(loaded.restoreSerial(), serial);
    {
        const auto c = loaded.compareSlots();
        EXPECT_TRUE(c.editingB);
        EXPECT_TRUE(c.hasOther);
        EXPECT_EQ(c.otherName, "Other <&>");
        EXPECT_EQ(c.other[(size_t) paramIndex("geo")], 0.125);
        // imperf's 7 comes back as 1.0, and pos's "x" falls back to its default.
        EXPECT_EQ(c.other[(size_t) paramIndex("imperf")], 1.0) << "clamped";
        EXPECT_EQ(c.other[(size_t) paramIndex("pos")], (double) paramDefs()[(size_t) paramIndex("pos")].def);
    }
    EXPECT_EQ(blobOf(loaded), blob) << "saved again: the same blob, the slots once";

    // An old state (no slots) and slots with junk in them.
    const auto withCompare = [&](const std::string& element) {
        // Puts the element just before the root's closing tag, after the last PARAM row.
        return makeBlob(replaceLast(xmlOf(fresh), "/></QuorvaneOneState>", "/>" + element + "</QuorvaneOneState>"));
    };
    struct Case { const char* what; std::string blob; bool editingB, hasOther; double geo; };
    const double geoDef = paramDefs()[(size_t) paramIndex("geo")].def;
    // A non-number value still leaves hasOther true with that row at its default. Only global or
    // unknown rows give no other sound at all. With two elements only the first is read, and its
    // lowercase "b" does not count as B.
    const Case cases[] = {
        {"a state from before", fresh, false, false, geoDef},
        {"editing B, values not numbers", withCompare(R"(<COMPARE editing="B"><PARAM id="geo" value="nan"/><PARAM id="vol" value="0.5"/></COMPARE>)"), true, true, geoDef},
        {"only global or unknown rows", withCompare(R"(<COMPARE editing="A"><PARAM id="vol" value="0.5"/><PARAM id="nope" value="1"/><PARAM/></COMPARE>)"), false, false, geoDef},
        {"two elements: the first counts", withCompare(R"(<COMPARE editing="b"><PARAM id="geo" value="0.5"/></COMPARE><COMPARE editing="B"/>)"), false, true, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restore(loaded, c.blob);
        const auto slots = loaded.compareSlots();
        EXPECT_EQ(slots.editingB, c.editingB);
        EXPECT_EQ(slots.hasOther, c.hasOther);
        EXPECT_EQ(slots.other[(size_t) paramIndex("geo")], c.geo);
        // The global "vol" is never taken into the other slot, whatever the blob holds.
        EXPECT_EQ(slots.other[(size_t) paramIndex("vol")], (double) paramDefs()[(size_t) paramIndex("vol")].def);
    }
    // After the last case, which was read as editing A, saving again must not write editing="B".
    EXPECT_EQ(blobOf(loaded).find("<COMPARE editing=\"B\""), std::string::npos);
}

}  // namespace
