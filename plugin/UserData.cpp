#include "UserData.h"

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
    const auto parsed = juce::JSON::parse(text);
    if (!parsed.isArray()) return false;
    out.addArray(*parsed.getArray());
    return true;
}

bool readLearnMap(const juce::String& text, const RowOf& rowOf, LearnRows& rows) {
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

bool saveFile(const juce::File& target, const juce::String& text,
              const std::function<bool(const juce::String&)>& readable) {
    std::lock_guard<std::mutex> lock(writeMutex());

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
        std::filesystem::rename(temp.getFullPathName().toStdString(), target.getFullPathName().toStdString(), error);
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

    auto xml = juce::parseXML(juce::String::fromUTF8(bytes + 8, std::min(size - 8, stored)));
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(stateType)) return nullptr;

    for (auto* param : xml->getChildIterator())
        if (param->hasAttribute("value") && !std::isfinite(param->getDoubleAttribute("value")))
            param->removeAttribute("value");
    return xml;
}

}  // namespace userdata
