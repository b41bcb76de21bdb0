#include "UserData.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>

namespace {

std::mutex& writeMutex() {
    static std::mutex m;
    return m;
}

bool isBlank(const juce::String& text) { return text.trim().isEmpty(); }

// The framework's JSON and XML readers recurse once per level of nesting, so a
// small file or blob of brackets or tags could exhaust the host's stack. Real
// files and states nest a few levels; anything deeper is refused unread.
constexpr int maxNesting = 256;

bool jsonNestingWithin(const juce::String& text) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p) {
        const auto c = *p;
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxNesting) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// Counts open elements the way a reader of well-formed XML would: quoted
// attribute values, comments, processing instructions and declarations are
// skipped, "/>" closes at once. Text that does not look like XML at all only
// ever counts higher than it nests, never lower.
// Well-formed UTF-8 in the strict sense: no overlong forms, no surrogates,
// nothing above U+10FFFF. The framework's own check lets overlong forms
// through, and text read with them is written back as bytes no reader accepts,
// so a state restored from such a blob would save one that can never load.
bool strictUtf8(const char* text, int length) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    int i = 0;
    while (i < length) {
        const unsigned c = p[i];
        int extra = 0;
        unsigned lo = 0x80, hi = 0xbf;
        if (c < 0x80) { ++i; continue; }
        if (c >= 0xc2 && c <= 0xdf) extra = 1;
        else if (c == 0xe0) { extra = 2; lo = 0xa0; }
        else if (c == 0xed) { extra = 2; hi = 0x9f; }
        else if (c >= 0xe1 && c <= 0xef) extra = 2;
        else if (c == 0xf0) { extra = 3; lo = 0x90; }
        else if (c >= 0xf1 && c <= 0xf3) extra = 3;
        else if (c == 0xf4) { extra = 3; hi = 0x8f; }
        else return false;
        if (i + extra >= length) return false;  // cut short
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (int k = 2; k <= extra; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xbf) return false;
        i += extra + 1;
    }
    return true;
}

// The framework's XML reader recurses once per nested element, so a state
// nested deep enough overflows the host thread's stack. Tags are checked here
// strictly (a name, then name="value" pairs, then '>' or "/>", no '<' inside a
// value): anything the reader might take for an element in a way this count
// would miss is refused outright, which a saved state never needs.
bool xmlNestingWithin(const char* text, int length) {
    int depth = 0;
    const char* end = text + length;
    const auto skipPast = [&](const char* from, const char* marker) {
        const auto n = std::strlen(marker);
        for (const char* q = from; q + n <= end; ++q)
            if (std::memcmp(q, marker, n) == 0) return q + n;
        return end;
    };
    const auto nameChar = [](char c) {
        const auto u = (unsigned char) c;
        return std::isalnum(u) || c == '_' || c == '-' || c == ':' || c == '.' || u >= 0x80;
    };
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    for (const char* p = text; p < end;) {
        if (*p != '<') { ++p; continue; }
        if (end - p >= 4 && std::memcmp(p, "<!--", 4) == 0) { p = skipPast(p + 4, "-->"); continue; }
        if (end - p >= 9 && std::memcmp(p, "<![CDATA[", 9) == 0) { p = skipPast(p + 9, "]]>"); continue; }
        if (end - p >= 2 && p[1] == '?') { p = skipPast(p + 2, "?>"); continue; }
        if (end - p >= 2 && p[1] == '/') { --depth; p = skipPast(p + 2, ">"); continue; }
        // An opening tag, read strictly.
        const char* q = p + 1;
        if (q >= end || !nameChar(*q)) return false;
        while (q < end && nameChar(*q)) ++q;
        bool selfClosing = false;
        for (;;) {
            while (q < end && space(*q)) ++q;
            if (q >= end) return false;
            if (*q == '>') { ++q; break; }
            if (*q == '/') {
                if (q + 1 < end && q[1] == '>') { selfClosing = true; q += 2; break; }
                return false;
            }
            if (!nameChar(*q)) return false;
            while (q < end && nameChar(*q)) ++q;
            while (q < end && space(*q)) ++q;
            if (q >= end || *q != '=') return false;
            ++q;
            while (q < end && space(*q)) ++q;
            if (q >= end || (*q != '"' && *q != '\'')) return false;
            const char quote = *q++;
            while (q < end && *q != quote) {
                if (*q == '<') return false;
                ++q;
            }
            if (q >= end) return false;
            ++q;
        }
        if (!selfClosing && ++depth > maxNesting) return false;
        p = q;
    }
    return true;
}

// A processing instruction anywhere after the declaration: the framework's
// reader can spend minutes on a kilobyte of nested ones, and a saved state
// never holds any (its writer escapes every '<' in text and attributes).
bool instructionAfterDeclaration(const char* text, int length) {
    const char* end = text + length;
    const char* p = text;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
    if (end - p >= 5 && std::memcmp(p, "<?xml", 5) == 0) {
        p += 5;
        while (p + 1 < end && !(p[0] == '?' && p[1] == '>')) ++p;
        p += 2;
    }
    for (; p + 1 < end; ++p)
        if (p[0] == '<' && p[1] == '?') return true;
    return false;
}

// Text and CDATA between elements mean nothing to a parameter tree (which
// drops them) and trip the framework's single-line writer, so they go.
void dropTextElements(juce::XmlElement& e) {
    e.deleteAllTextElements();
    for (auto* child : e.getChildIterator()) dropTextElements(*child);
}

}  // namespace

juce::File dataFolder() {
#if JUCE_MAC
    auto base = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("Application Support");
#elif JUCE_WINDOWS
    auto base = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
#else
    // The framework reads only user-dirs.dirs here, not the environment; the
    // XDG rules say a relative XDG_CONFIG_HOME is to be ignored.
    const auto xdg = juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", {});
    auto base = juce::File::isAbsolutePath(xdg) ? juce::File(xdg) : juce::File("~/.config");
#endif
    return base.getChildFile("Quorvane Dazurovuvaz One");
}

juce::File dataFile(const juce::String& name) { return dataFolder().getChildFile(name); }

namespace userdata {

int leadingInt(const juce::String& text) noexcept {
    auto p = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';
    if (negative) ++p;
    long long v = 0;
    constexpr long long cap = (long long) std::numeric_limits<int>::max() + 1;
    for (;;) {
        const auto c = p.getAndAdvance();
        if (c < '0' || c > '9') break;
        v = std::min(cap, v * 10 + (long long) (c - '0'));
    }
    if (negative) return (int) std::max(-v, (long long) std::numeric_limits<int>::min());
    return (int) std::min(v, (long long) std::numeric_limits<int>::max());
}

bool readUserPresets(const juce::String& text, juce::Array<juce::var>& out) {
    out.clear();
    if (!jsonNestingWithin(text)) return false;
    const auto parsed = juce::JSON::parse(text);
    if (!parsed.isArray()) return false;
    out.addArray(*parsed.getArray());
    return true;
}

bool readLearnMap(const juce::String& text, const RowOf& rowOf, LearnRows& rows) {
    if (!jsonNestingWithin(text)) return false;
    const auto parsed = juce::JSON::parse(text);
    auto* object = parsed.getDynamicObject();
    if (object == nullptr) return false;
    for (const auto& property : object->getProperties()) {
        const int cc = leadingInt(property.name.toString());
        if (cc < 0 || cc >= numControllers) continue;
        if (property.value.isObject() || property.value.isArray()) continue;
        const int row = rowOf(property.value.toString());
        if (row >= 0) rows[(size_t) cc] = row;
    }
    return true;
}

juce::var learnMapObject(const LearnRows& rows, const std::function<juce::String(int)>& idOfRow) {
    auto* object = new juce::DynamicObject();
    juce::var result(object);
    for (int cc = 0; cc < numControllers; ++cc)
        if (rows[(size_t) cc] >= 0) object->setProperty(juce::String(cc), idOfRow(rows[(size_t) cc]));
    return result;
}

juce::String fileText(const juce::var& value) {
    return juce::JSON::toString(value, false).replace("\r\n", "\n").replace("\n", "\r\n");
}

juce::File unreadableCopyName(const juce::File& target) {
    const auto stamp = juce::Time::getCurrentTime().formatted("%Y%m%d-%H%M%S");
    const auto base = target.getFileName() + ".unreadable-" + stamp;
    auto copy = target.getSiblingFile(base);
    for (int n = 2; copy.exists(); ++n) copy = target.getSiblingFile(base + "-" + juce::String(n));
    return copy;
}

std::filesystem::path fsPath(const juce::File& f) {
    return std::filesystem::path(reinterpret_cast<const char8_t*>(f.getFullPathName().toRawUTF8()));
}

bool saveFile(const juce::File& link, const juce::String& text,
              const std::function<bool(const juce::String&)>& readable) {
    std::lock_guard<std::mutex> lock(writeMutex());

    // A file the user has linked elsewhere (a dotfiles folder, say) is written
    // where it lives; the link stays.
    const auto target = link.isSymbolicLink() ? link.getLinkedTarget() : link;

    const auto folder = target.getParentDirectory();
    if (!folder.createDirectory()) return false;

    if (target.existsAsFile() && target.getSize() > 0) {
        const auto old = target.loadFileAsString();
        if (!isBlank(old) && !readable(old) && !target.copyFileTo(unreadableCopyName(target))) return false;
    }

    // A unique name per write: two processes saving at once each rename their
    // own complete file, and the last rename wins.
    const auto temp = folder.getChildFile("." + target.getFileName() + "." + juce::Uuid().toDashedString() + ".tmp");
    bool written = false;
    {
        juce::FileOutputStream out(temp);
        if (out.openedOk()) {
            const char* utf8 = text.toRawUTF8();
            written = out.write(utf8, std::strlen(utf8));
            out.flush();  // syncs the file to disk
            written = written && out.getStatus().wasOk();
        }
    }
    if (written) {
        std::error_code error;
        std::filesystem::rename(fsPath(temp), fsPath(target), error);
        written = !error;
    }
    if (!written) temp.deleteFile();
    return written;
}

std::unique_ptr<juce::XmlElement> readStateBlob(const void* data, int size, const juce::String& stateType) {
    constexpr juce::uint32 magic = 0x21324356;  // "VC2!"
    if (data == nullptr || size <= 8) return nullptr;
    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != magic) return nullptr;
    const auto stored = (int) juce::ByteOrder::littleEndianInt(bytes + 4);
    if (stored <= 0) return nullptr;

    // The framework's XML reader trusts its text to be valid UTF-8 and can run
    // past the end of a malformed one, so anything else is refused here.
    const char* text = bytes + 8;
    const auto length = (int) strnlen(text, (size_t) std::min(size - 8, stored));
    if (!strictUtf8(text, length) || !xmlNestingWithin(text, length) || instructionAfterDeclaration(text, length))
        return nullptr;
    auto xml = juce::parseXML(juce::String::fromUTF8(text, length));
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(stateType)) return nullptr;

    dropTextElements(*xml);

    for (auto* param : xml->getChildIterator())
        if (param->hasAttribute("value") && !std::isfinite(param->getDoubleAttribute("value")))
            param->removeAttribute("value");
    return xml;
}

}  // namespace userdata
