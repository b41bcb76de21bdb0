#pragma once
// The frames that the plug-in and its web view helper exchange over their
// socket pair. Plain C++ with no framework, so the helper shares it.
//
// One helper serves every editor of a host process, each editor with a page
// of its own: a frame names the page it is about by a view id (0: the helper
// itself). A frame is a 12-byte header (type, view id, payload length; all
// 32-bit, host byte order: both ends run on the same machine) followed by the
// payload as raw bytes. Texts are UTF-8 without a terminator; where a payload holds two
// fields they are separated by one NUL byte. Events carry JSON text; resources
// carry their bytes unchanged. A reader never trusts a length: payloads above
// maxPayload are skipped unread, unknown types are dropped.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace quor::webview::protocol {

// Changes whenever the frames do: a helper of another version (another
// plug-in format or release installed beside this one) is never shared.
inline constexpr std::uint32_t version = 3;

inline constexpr std::uint32_t maxPayload = 8u << 20;
inline constexpr std::size_t headerSize = 12;

enum class Type : std::uint32_t {
    // plug-in to helper
    init = 1,          // a new page: root URL, NUL, data folder, NUL, cache folder, NUL, initialisation data (JSON object)
    navigate = 2,      // URL
    event = 3,         // JSON array [eventId, payload], delivered in order
    latestEvent = 4,   // the same, but a newer one replaces one not yet delivered
    resource = 5,      // request id (4 bytes), MIME type, NUL, bytes
    noResource = 6,    // request id (4 bytes)
    attach = 7,        // the embedding X window's id as decimal text
    detach = 8,        // empty
    close = 9,         // empty: the page goes; the helper ends with the socket, not with its last page
    channel = 10,      // request id (4 bytes) of the pageSocket it answers; carries one descriptor (see below)
    // helper to plug-in
    pageEvent = 101,   // JSON array [eventId, payload] posted by the page
    request = 102,     // request id (4 bytes), path with query below the root
    failed = 103,      // a plain sentence saying why the page (view 0: the helper) stops
    hello = 104,       // view 0: the helper's process id as decimal text, first on every connection
    pageSocket = 105,  // request id (4 bytes): the page's module is ready for a socket of its own
};

// Events straight to the page: when the helper's module in a page's web
// process asks for its socket, the helper sends pageSocket; the plug-in makes
// a socket pair, keeps one end and sends the other with a channel frame as
// SCM_RIGHTS ancillary data on the frame's first byte. That frame is the
// switch: every event of the page before it goes through the helper, every
// one after it over the plug-in's end, in the same frames (view id 0). The
// helper hands the end to the module only once the events before the switch
// have been delivered, so none overtakes another. A newer pageSocket (a new
// page) replaces the socket; a channel that answers an older one is closed.
inline bool isKnownType(std::uint32_t t) {
    return (t >= 1 && t <= 10) || (t >= 101 && t <= 105);
}

inline void appendFrame(std::string& out, Type type, std::uint32_t view, std::string_view payload) {
    const std::uint32_t head[3] = {static_cast<std::uint32_t>(type), view, static_cast<std::uint32_t>(payload.size())};
    out.append(reinterpret_cast<const char*>(head), sizeof head);
    out.append(payload);
}

inline std::string frame(Type type, std::uint32_t view, std::string_view payload) {
    std::string out;
    out.reserve(headerSize + payload.size());
    appendFrame(out, type, view, payload);
    return out;
}

inline std::string idPrefix(std::uint32_t id) { return std::string(reinterpret_cast<const char*>(&id), 4); }

inline bool splitId(std::string_view payload, std::uint32_t& id, std::string_view& rest) {
    if (payload.size() < 4) return false;
    std::memcpy(&id, payload.data(), 4);
    rest = payload.substr(4);
    return true;
}

// Splits at the first NUL; false when there is none.
inline bool splitNul(std::string_view payload, std::string_view& first, std::string_view& rest) {
    const auto at = payload.find('\0');
    if (at == std::string_view::npos) return false;
    first = payload.substr(0, at);
    rest = payload.substr(at + 1);
    return true;
}

// Cuts a byte stream into frames. Feed it what was read; it calls back once per
// whole frame of a known type and a sane size, with its type, view and payload. An oversized frame is skipped
// as its bytes arrive, so it costs no memory.
class FrameReader {
public:
    template <typename OnFrame, typename OnDrop>
    void feed(const char* data, std::size_t size, OnFrame&& onFrame, OnDrop&& onDrop) {
        while (size > 0) {
            if (skip > 0) {
                const auto n = size < skip ? size : static_cast<std::size_t>(skip);
                skip -= n;
                data += n;
                size -= n;
                base += n;
                continue;
            }
            buffer.append(data, size);
            size = 0;
            std::size_t at = 0;
            while (buffer.size() - at >= headerSize) {
                std::uint32_t head[3];
                std::memcpy(head, buffer.data() + at, sizeof head);
                const auto length = head[2];
                if (length > maxPayload) {
                    onDrop("oversized frame");
                    const auto have = buffer.size() - at - headerSize;
                    if (have >= length) {
                        at += headerSize + length;
                        continue;
                    }
                    skip = length - have;
                    at = buffer.size();
                    break;
                }
                if (buffer.size() - at - headerSize < length) break;
                const std::string_view payload(buffer.data() + at + headerSize, length);
                begun = base + at;
                at += headerSize + length;
                if (isKnownType(head[0]))
                    onFrame(static_cast<Type>(head[0]), head[1], payload);
                else
                    onDrop("unknown frame type");
            }
            buffer.erase(0, at);
            base += at;
        }
    }

    // Where in the stream the frame being called back for began: ancillary
    // data belongs to the bytes it came with.
    std::uint64_t frameStart() const { return begun; }

private:
    std::string buffer;
    std::uint64_t skip = 0;
    std::uint64_t base = 0;  // the stream offset of buffer's first byte
    std::uint64_t begun = 0;
};

// The editor's size limits. The helper sizes a page's window only within
// them, whatever size the embedding window has: a host may give its window
// any size, even one the display cannot make (over 32767 pixels).
inline constexpr int minWidth = 980, minHeight = 640, maxWidth = 2800, maxHeight = 1900;

struct WindowSize {
    int width, height;
    bool operator==(const WindowSize& o) const { return width == o.width && height == o.height; }
};

inline WindowSize withinEditorLimits(int width, int height) {
    return {std::clamp(width, minWidth, maxWidth), std::clamp(height, minHeight, maxHeight)};
}

}  // namespace quor::webview::protocol
