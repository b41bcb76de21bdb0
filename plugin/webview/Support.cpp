#include "Support.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
#include <signal.h>
#include <sys/wait.h>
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

struct Reaper::State {
    std::mutex lock;
    std::condition_variable wake;
    struct Child {
        int pid;
        std::chrono::steady_clock::time_point deadline;
    };
    std::vector<Child> children;
    std::thread thread;
    bool running = false;
    bool stopping = false;
};

Reaper& Reaper::instance() {
    static Reaper reaper;
    return reaper;
}

void Reaper::collect(int pid) {
#if JUCE_LINUX || JUCE_BSD
    if (state == nullptr) state = new State();
    std::unique_lock l(state->lock);
    state->children.push_back({pid, std::chrono::steady_clock::now() + std::chrono::seconds(6)});
    if (!state->running) {
        if (state->thread.joinable()) state->thread.join();
        state->running = true;
        state->thread = std::thread([this] { run(); });
    }
    state->wake.notify_all();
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
    while (!state->children.empty()) {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = state->children.begin(); it != state->children.end();) {
            int status = 0;
            const auto r = waitpid(it->pid, &status, WNOHANG);
            // ECHILD: the host reaps its children itself (SIGCHLD ignored).
            if (r == it->pid || (r < 0 && errno != EINTR)) {
                it = state->children.erase(it);
                continue;
            }
            if (now > it->deadline) {
                kill(it->pid, SIGKILL);
                it->deadline = now + std::chrono::hours(1);
            }
            ++it;
        }
        if (state->children.empty()) break;
        // Short waits only while a helper is ending.
        state->wake.wait_for(l, std::chrono::milliseconds(state->stopping ? 5 : 25));
    }
    state->running = false;
#endif
}

Reaper::~Reaper() {
    if (state == nullptr) return;
    {
        std::unique_lock l(state->lock);
        state->stopping = true;
        for (auto& c : state->children) c.deadline = std::chrono::steady_clock::now();
    }
    if (state->thread.joinable()) state->thread.join();
    delete state;
}

}  // namespace quor::webview
