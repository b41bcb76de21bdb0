#include "Support.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quor::webview {

namespace {

void appendString(std::string& out, const juce::String& text) {
    out += '"';
    for (auto p = text.toRawUTF8(); *p != 0; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\u%04x", c);
                    out += hex;
                } else if (c == 0xe2 && static_cast<unsigned char>(p[1]) == 0x80 &&
                           (static_cast<unsigned char>(p[2]) == 0xa8 || static_cast<unsigned char>(p[2]) == 0xa9)) {
                    // Line and paragraph separators: valid JSON, but not inside
                    // script text in older engines.
                    out += static_cast<unsigned char>(p[2]) == 0xa8 ? "\\u2028" : "\\u2029";
                    p += 2;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

void appendNumber(std::string& out, double v) {
    std::array<char, maxJsonNumberChars> buf;
    out.append(buf.data(), writeJsonNumber(buf.data(), v));
}

void append(std::string& out, const juce::var& v, int depth) {
    if (depth > 64) {
        out += "null";
        return;
    }
    if (v.isBool()) {
        out += static_cast<bool>(v) ? "true" : "false";
    } else if (v.isInt() || v.isInt64()) {
        out += std::to_string(static_cast<juce::int64>(v));
    } else if (v.isDouble()) {
        appendNumber(out, static_cast<double>(v));
    } else if (v.isString()) {
        appendString(out, v.toString());
    } else if (const auto* array = v.getArray()) {
        out += '[';
        for (int i = 0; i < array->size(); ++i) {
            if (i > 0) out += ',';
            append(out, array->getReference(i), depth + 1);
        }
        out += ']';
    } else if (auto* object = v.getDynamicObject()) {
        out += '{';
        bool first = true;
        for (const auto& property : object->getProperties()) {
            if (!first) out += ',';
            first = false;
            appendString(out, property.name.toString());
            out += ':';
            append(out, property.value, depth + 1);
        }
        out += '}';
    } else {
        out += "null";
    }
}

}  // namespace

void appendJson(std::string& out, const juce::var& value) { append(out, value, 0); }

void logLine(const juce::String& text) { std::fprintf(stderr, "Quorvane web view: %s\n", text.toRawUTF8()); }

char* writeJsonNumber(char* at, float value) {
    if (!std::isfinite(value)) value = 0.0f;
    // Zero is the most common value by far (every silent voice).
    if (value == 0.0f && !std::signbit(value)) {
        *at = '0';
        return at + 1;
    }
    return std::to_chars(at, at + maxJsonNumberChars, value).ptr;
}

char* writeJsonNumber(char* at, double value) {
    if (!std::isfinite(value)) value = 0.0;
    // Most numbers sent are floats widened to doubles (levels, the picture of
    // the voices): their shortest float text reads back as the same float, in
    // about half the characters and half the time of the double's.
    const auto f = static_cast<float>(value);
    if (static_cast<double>(f) == value) return writeJsonNumber(at, f);
    return std::to_chars(at, at + maxJsonNumberChars, value).ptr;
}

// The reaper's thread sleeps until a helper ends (its process descriptor
// turns readable), a new one is handed over, or the nearest deadline; it never
// polls. Where the system has no process descriptors it looks every 25 ms.
struct Reaper::State {
    std::mutex lock;
    struct Child {
        int pid;
        std::chrono::steady_clock::time_point deadline;
        int pidfd;  // -1 when the system has none
    };
    std::vector<Child> children;
    std::thread thread;
    int wake = -1;  // eventfd: a child added or the reaper stopping
    bool running = false;
};

namespace {

#if JUCE_LINUX || JUCE_BSD
int openProcess(int pid) {
#ifdef SYS_pidfd_open
    // Close-on-exec from the start.
    if (const auto fd = ::syscall(SYS_pidfd_open, pid, 0); fd >= 0) return static_cast<int>(fd);
#endif
    juce::ignoreUnused(pid);
    return -1;
}
#endif

}  // namespace

Reaper& Reaper::instance() {
    static Reaper reaper;
    return reaper;
}

void Reaper::collect(int pid) {
#if JUCE_LINUX || JUCE_BSD
    if (state == nullptr) {
        state = new State();
        state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    std::unique_lock l(state->lock);
    state->children.push_back({pid, std::chrono::steady_clock::now() + std::chrono::seconds(6), openProcess(pid)});
    if (!state->running) {
        if (state->thread.joinable()) state->thread.join();
        state->running = true;
        state->thread = std::thread([this] { run(); });
    }
    if (state->wake >= 0) ::eventfd_write(state->wake, 1);
#else
    juce::ignoreUnused(pid);
#endif
}

int Reaper::pending() {
    if (state == nullptr) return 0;
    std::unique_lock l(state->lock);
    return static_cast<int>(state->children.size());
}

void Reaper::run() {
#if JUCE_LINUX || JUCE_BSD
    std::unique_lock l(state->lock);
    std::vector<pollfd> watched;
    while (!state->children.empty()) {
        const auto now = std::chrono::steady_clock::now();
        auto next = now + std::chrono::hours(1);
        bool blind = state->wake < 0;  // some child can only be looked at, not waited for
        for (auto it = state->children.begin(); it != state->children.end();) {
            int status = 0;
            const auto r = waitpid(it->pid, &status, WNOHANG);
            // ECHILD: the host reaps its children itself (SIGCHLD ignored).
            if (r == it->pid || (r < 0 && errno != EINTR)) {
                if (it->pidfd >= 0) ::close(it->pidfd);
                it = state->children.erase(it);
                continue;
            }
            if (now >= it->deadline) {
                kill(it->pid, SIGKILL);
                it->deadline = now + std::chrono::hours(1);
            }
            next = std::min(next, it->deadline);
            blind = blind || it->pidfd < 0;
            ++it;
        }
        if (state->children.empty()) break;
        watched.clear();
        if (state->wake >= 0) watched.push_back({state->wake, POLLIN, 0});
        for (const auto& c : state->children)
            if (c.pidfd >= 0) watched.push_back({c.pidfd, POLLIN, 0});
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
        if (blind) wait = std::min<decltype(wait)>(wait, 25);
        l.unlock();
        ::poll(watched.data(), static_cast<nfds_t>(watched.size()), static_cast<int>(wait));
        l.lock();
        if (state->wake >= 0) {
            eventfd_t ignored;
            ::eventfd_read(state->wake, &ignored);
        }
    }
    state->running = false;
#endif
}

Reaper::~Reaper() {
    if (state == nullptr) return;
    {
        std::unique_lock l(state->lock);
        // Killed at once; the thread ends when they have.
        for (auto& c : state->children) c.deadline = std::chrono::steady_clock::now();
#if JUCE_LINUX || JUCE_BSD
        if (state->wake >= 0) ::eventfd_write(state->wake, 1);
#endif
    }
    if (state->thread.joinable()) state->thread.join();
#if JUCE_LINUX || JUCE_BSD
    for (auto& c : state->children)
        if (c.pidfd >= 0) ::close(c.pidfd);
    if (state->wake >= 0) ::close(state->wake);
#endif
    delete state;
}

}  // namespace quor::webview
