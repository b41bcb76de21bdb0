#include "WebBrowserComponent.h"

#include "Protocol.h"
#include "Support.h"

#if JUCE_LINUX || JUCE_BSD
#include <juce_gui_extra/juce_gui_extra.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <string_view>
#include <thread>
#include <tuple>

extern char** environ;
#endif

namespace quor::webview {

namespace proto = protocol;
using Options = WebBrowserComponent::Options;

Options Options::withNativeIntegrationEnabled(bool enabled) const {
    auto o = *this;
    o.nativeIntegration = enabled;
    return o;
}

Options Options::withInitialisationData(const juce::String& name, const juce::var& value) const {
    auto o = *this;
    o.initData.emplace_back(name, value);
    return o;
}

Options Options::withEventListener(const juce::Identifier& eventId, NativeEventListener listener) const {
    auto o = *this;
    o.listeners.emplace_back(eventId, std::move(listener));
    return o;
}

Options Options::withResourceProvider(ResourceProvider p, std::optional<juce::String> origin) const {
    auto o = *this;
    o.provider = std::move(p);
    o.allowedOrigin = std::move(origin);
    return o;
}

Options Options::withKeepPageLoadedWhenBrowserIsHidden() const {
    auto o = *this;
    o.keepLoaded = true;
    return o;
}

namespace {

WebBrowserComponent::EmitHook& emitHook() {
    static WebBrowserComponent::EmitHook hook;
    return hook;
}

WebBrowserComponent::EmitTextHook& emitTextHook() {
    static WebBrowserComponent::EmitTextHook hook;
    return hook;
}

void logLine(const juce::String& text) { std::fprintf(stderr, "Quorvane web view: %s\n", text.toRawUTF8()); }

bool isTick(const juce::var& object) {
    if (auto* o = object.getDynamicObject()) return o->getProperty("t").toString() == "tick";
    return false;
}

bool isTick(std::string_view json) { return json.rfind(R"({"t":"tick")", 0) == 0; }

// The frame payload of an event: the JSON array of its name and its payload.
std::string eventPrefix(const juce::Identifier& eventId) {
    std::string prefix = "[";
    appendJson(prefix, juce::var(eventId.toString()));
    prefix += ',';
    return prefix;
}

// The page's local storage lives with the user's other data, so it outlives the
// temporary folder; the cache is only a cache.
juce::File userFolder(const char* variable, const char* fallback) {
    const auto xdg = juce::SystemStats::getEnvironmentVariable(variable, {});
    auto base = juce::File::isAbsolutePath(xdg) ? juce::File(xdg) : juce::File(fallback);
    return base.getChildFile("Quorvane Dazurovuvaz One");
}

}  // namespace

juce::File storageFolder() { return userFolder("XDG_DATA_HOME", "~/.local/share").getChildFile("webview"); }

#if JUCE_LINUX || JUCE_BSD

juce::File helperProgram() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&helperProgram), &info) == 0 || info.dli_fname == nullptr) return {};
    return juce::File(juce::String::fromUTF8(info.dli_fname)).getSiblingFile("quorvane-webview");
}

namespace {

// Where the helper of this user's page store (on this display) takes editors
// of other host processes: a socket in the user's runtime folder, or failing
// that in a folder of this user's own below /tmp. Empty when there is none
// (every process then has a helper of its own).
std::string helperAddress() {
    std::string folder = juce::SystemStats::getEnvironmentVariable("XDG_RUNTIME_DIR", {}).toStdString();
    struct stat info{};
    if (folder.empty() || folder[0] != '/' || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != getuid()) {
        folder = "/tmp/quorvane-webview-" + std::to_string(getuid());
        ::mkdir(folder.c_str(), 0700);
        // Ours alone, or not used at all.
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
            (info.st_mode & 077) != 0)
            return {};
    }
    const auto key = storageFolder().getFullPathName() + "\n" + juce::SystemStats::getEnvironmentVariable("DISPLAY", {}) +
                     "\n" + juce::String(proto::version);
    const auto address = folder + "/quorvane-webview-" +
                         juce::String::toHexString(key.hashCode64()).paddedLeft('0', 16).toStdString();
    return address.size() < sizeof(sockaddr_un::sun_path) ? address : std::string();
}

bool toAddress(const std::string& address, sockaddr_un& out) {
    out = {};
    out.sun_family = AF_UNIX;
    if (address.empty() || address.size() >= sizeof out.sun_path) return false;
    std::memcpy(out.sun_path, address.c_str(), address.size() + 1);
    return true;
}

// A connection to the running helper, or -1; stale says that nothing listens there.
int connectTo(const std::string& address, bool& stale) {
    sockaddr_un to;
    stale = false;
    if (!toAddress(address, to)) return -1;
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return -1;
    if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        stale = errno == ECONNREFUSED || errno == ENOENT;
        ::close(s);
        return -1;
    }
    // Only a helper of this same user.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
        ::close(s);
        return -1;
    }
    return s;
}

int listenAt(const std::string& address) {
    sockaddr_un at;
    if (!toAddress(address, at)) return -1;
    ::unlink(address.c_str());  // a stale one: nothing listened there
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(s, 16) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// An advisory lock beside the address. Waits a moment at most: a process
// that holds it longer is stuck, and this one then goes on without it.
class ScopedStartLock {
public:
    explicit ScopedStartLock(const std::string& address) {
        if (address.empty()) return;
        fd = ::open((address + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return;
        for (int i = 0; i < 100; ++i) {
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                locked = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~ScopedStartLock() {
        if (fd >= 0) ::close(fd);  // releases the lock
    }
    bool held() const { return locked; }

private:
    int fd = -1;
    bool locked = false;
};

// This process's connection to the helper: made by the first editor that
// shows (to the helper another host process of the same user already runs
// for the same page store and display, or else to one started here), shared by
// every editor after it (each with a page of its own, named by its view id in
// the frames), closed when the last editor lets go of it. One helper means one
// WebKit context, so every editor's page sees the same local storage. A page
// whose module in its web process is ready gets its events over a socket of
// its own, straight from here (Protocol.h tells how the two routes meet), so
// the helper is not woken for each tick.
class HelperLink : private juce::Timer {
public:
    // The running helper, started if need be; nullptr (and why) when it cannot start.
    static HelperLink* get(juce::String& why) {
        if (current == nullptr) {
            auto* link = new HelperLink();
            if (!link->start(why)) {
                delete link;
                return nullptr;
            }
            current = link;
        }
        return current;
    }
    static HelperLink* running() { return current; }

    std::uint32_t open(WebBrowserComponent::Impl& view) {
        const auto id = nextView++;
        views[id] = &view;
        return id;
    }

    // The page goes; with the last one this connection goes too (and the
    // helper a moment later, unless editors of other hosts use it).
    void close(std::uint32_t id) {
        if (views.erase(id) == 0) return;
        closePageSocket(id);
        send(proto::Type::close, id, std::string_view());
        if (views.empty()) delete this;
    }

    // Never blocks (see Outbox), and a newer tick for a page replaces one of
    // that page still waiting. The payload is the given parts one after the other.
    void send(proto::Type type, std::uint32_t view, std::initializer_list<std::string_view> parts,
              int descriptor = -1) {
        const bool latest = type == proto::Type::latestEvent;
        if ((latest || type == proto::Type::event) && !pages.empty())
            if (const auto page = pages.find(view); page != pages.end()) {
                sendToPage(view, page->second, type, parts);
                return;
            }
        if (latest) out.dropWaiting([&](const Outgoing& o) { return o.latestWins && o.view == view; });
        // On an ended socket the helper is gone; the read side reports it.
        if (out.write(type, view, parts, maxQueued, latest, descriptor) == Outbox::Result::dropped)
            logLine("the page is not taking messages; one dropped");
        watch(out, 0);
    }

    void send(proto::Type type, std::uint32_t view, std::string_view payload) { send(type, view, {payload}); }

    // The helper's process id, as it tells it (not always our child: it may
    // serve other hosts, and then outlives the process that started it).
    int processId() const { return helperPid; }

private:
    HelperLink() = default;

    ~HelperLink() {
        if (current == this) current = nullptr;
        while (!pages.empty()) closePageSocket(pages.begin()->first);
        out.clear();
        if (trace != nullptr) std::fclose(trace);
        if (writable >= 0) {
            juce::LinuxEventLoop::unregisterFdCallback(writable);
            ::close(writable);
        }
        if (out.fd >= 0) {
            juce::LinuxEventLoop::unregisterFdCallback(out.fd);
            ::close(out.fd);  // the helper drops this process's pages when its socket closes
        }
        // The reaper collects the process we started (and kills it if it
        // lingers) without blocking this thread. One that serves other hosts
        // was handed to it when it started.
        if (pid > 0) Reaper::instance().collect(pid);
        *alive = false;
    }

    struct Outgoing {
        std::string bytes;
        std::size_t sent = 0;
        std::uint32_t view = 0;
        bool latestWins = false;
        int descriptor = -1;  // ours, passed with the frame's first byte
    };

    static void closeDescriptor(int& descriptor) {
        if (descriptor >= 0) ::close(descriptor);
        descriptor = -1;
    }

    static std::string joined(std::string_view header, std::initializer_list<std::string_view> parts) {
        std::size_t size = header.size();
        for (const auto part : parts) size += part.size();
        std::string bytes;
        bytes.reserve(size);
        bytes.append(header);
        for (const auto part : parts) bytes.append(part);
        return bytes;
    }

    // One sendmsg, with a descriptor as SCM_RIGHTS when one is given.
    static ssize_t sendPieces(int socket, iovec* pieces, int count, int descriptor) {
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(count);
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        if (descriptor >= 0) {
            std::memset(control, 0, sizeof control);
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            auto* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &descriptor, sizeof(int));
        }
        ssize_t n;
        do {
            n = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    // What went to a page over its own socket, into the trace the helper
    // writes for what it delivers (QUOR_WEBVIEW_TRACE; see the helper).
    static void traceSent(FILE* trace, std::initializer_list<std::string_view> parts) {
        if (trace == nullptr) return;
        std::string text;
        for (const auto part : parts) {
            text.append(part.substr(0, 300 - std::min<std::size_t>(300, text.size())));
            if (text.size() >= 300) break;
        }
        for (auto& c : text)
            if (c == '\n' || c == '\r') c = ' ';
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
        std::fprintf(trace, "%lld in %s\n", static_cast<long long>(ms), text.c_str());
        std::fflush(trace);
    }

    // Frames for one socket (the helper's, or a page's own), sent without
    // ever blocking this thread: with nothing waiting a frame goes straight
    // from the caller's buffers in one system call; what the socket does not
    // take waits in order, within a bound, until the link's epoll set says
    // there is room. A frame begun on the socket is always finished.
    struct Outbox {
        int fd = -1;
        std::deque<Outgoing> queue;
        std::size_t queuedBytes = 0;
        bool watching = false;  // in the link's epoll set
        FILE* trace = nullptr;  // for the frames that go to a page

        enum class Result { whole, waiting, dropped, ended };

        // A descriptor given goes with the frame's first byte; it is ours to
        // close whatever becomes of the frame.
        Result write(proto::Type type, std::uint32_t view, std::initializer_list<std::string_view> parts,
                     std::size_t limit, bool latestWins, int descriptor) {
            std::size_t size = 0;
            for (const auto part : parts) size += part.size();
            const std::uint32_t head[3] = {static_cast<std::uint32_t>(type), view, static_cast<std::uint32_t>(size)};
            const std::string_view header(reinterpret_cast<const char*>(head), sizeof head);
            std::size_t sent = 0;
            if (queue.empty() && parts.size() < 8) {
                iovec pieces[8];
                int count = 0;
                pieces[count++] = {const_cast<char*>(header.data()), header.size()};
                for (const auto part : parts) pieces[count++] = {const_cast<char*>(part.data()), part.size()};
                const auto n = sendPieces(fd, pieces, count, descriptor);
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                    closeDescriptor(descriptor);
                    return Result::ended;
                }
                if (n > 0) {
                    sent = static_cast<std::size_t>(n);
                    closeDescriptor(descriptor);  // the receiver has its own now
                }
                if (sent == header.size() + size) {
                    traceSent(trace, parts);
                    return Result::whole;
                }
            }
            if (sent == 0 && queuedBytes + header.size() + size > limit) {
                closeDescriptor(descriptor);
                return Result::dropped;
            }
            queuedBytes += header.size() + size;
            queue.push_back({joined(header, parts), sent, view, latestWins, descriptor});
            return flush() ? Result::waiting : Result::ended;
        }

        // False when the socket has ended: what waited is dropped then.
        bool flush() {
            while (!queue.empty()) {
                auto& front = queue.front();
                iovec piece{front.bytes.data() + front.sent, front.bytes.size() - front.sent};
                const auto n = sendPieces(fd, &piece, 1, front.sent == 0 ? front.descriptor : -1);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
                if (n < 0) {
                    clear();
                    return false;
                }
                if (n > 0) closeDescriptor(front.descriptor);
                front.sent += static_cast<std::size_t>(n);
                if (front.sent == front.bytes.size()) {
                    traceSent(trace, {std::string_view(front.bytes).substr(proto::headerSize)});
                    queuedBytes -= front.bytes.size();
                    queue.pop_front();
                }
            }
            return true;
        }

        // Drops the first waiting frame not begun yet that `matches` picks.
        template <typename Matches>
        void dropWaiting(Matches&& matches) {
            for (auto it = queue.begin(); it != queue.end(); ++it)
                if (it->sent == 0 && matches(*it)) {
                    closeDescriptor(it->descriptor);
                    queuedBytes -= it->bytes.size();
                    queue.erase(it);
                    return;
                }
        }

        void clear() {
            for (auto& item : queue) closeDescriptor(item.descriptor);
            queue.clear();
            queuedBytes = 0;
        }
    };

    // A page's own socket, written by us and read by the helper's module in
    // the page's web process. Events go in order; a tick goes only once the
    // page has read everything before it, so a page that falls behind gets
    // the newest tick when it is free again, never a backlog.
    struct PageSocket {
        Outbox out;
        std::string tick;  // the newest tick, held while the page is behind
        bool tickWaiting = false;
    };

    // ---- events straight to the page -------------------------------------

    // The helper asks for a page's socket: the pair is made here, our end
    // kept, the page's end sent along with the channel frame. Events of that
    // page go over our end from now on (a page made anew replaces it).
    void openPageSocket(std::uint32_t view, std::string_view payload) {
        std::uint32_t request;
        std::string_view rest;
        if (views.count(view) == 0 || !proto::splitId(payload, request, rest)) return;
        // An answer to an earlier request that has not left yet answers
        // nothing now: each request would otherwise keep a descriptor of ours
        // for as long as the helper does not read.
        out.dropWaiting([&](const Outgoing& o) { return o.descriptor >= 0 && o.view == view; });
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) return;  // the helper's route stays
        closePageSocket(view);
        send(proto::Type::channel, view, {proto::idPrefix(request)}, pair[1]);
        auto& page = pages[view];
        page.out.fd = pair[0];
        page.out.trace = trace;
    }

    void closePageSocket(std::uint32_t view) {
        const auto it = pages.find(view);
        if (it == pages.end()) return;
        auto& page = it->second;
        watch(page.out.fd, view, false, page.out.watching);
        ::close(page.out.fd);
        pages.erase(it);
        stopTimerWhenNoTickWaits();
    }

    // The timer looks again for pages that have read what came before a held
    // tick; with none held it must not wake this thread at all.
    void stopTimerWhenNoTickWaits() {
        if (!isTimerRunning()) return;
        for (const auto& [view, page] : pages)
            if (page.tickWaiting) return;
        stopTimer();
    }

    // Bytes written to the page's socket that its web process has not read yet.
    static bool pageBehind(const PageSocket& page) {
        int unread = 0;
        return !page.out.queue.empty() || (ioctl(page.out.fd, SIOCOUTQ, &unread) == 0 && unread > 0);
    }

    void sendToPage(std::uint32_t view, PageSocket& page, proto::Type type,
                    std::initializer_list<std::string_view> parts) {
        if (type == proto::Type::latestEvent) {
            if (pageBehind(page)) {
                page.tick.clear();
                for (const auto part : parts) page.tick.append(part);
                page.tickWaiting = true;
                if (!isTimerRunning()) startTimer(10);  // looks again while a tick waits
                return;
            }
            const bool held = page.tickWaiting;
            page.tickWaiting = false;  // an older one that waited is stale now
            page.tick.clear();
            if (held) stopTimerWhenNoTickWaits();
            writeToPage(view, page, type, parts);
            return;
        }
        // In order behind a tick that waits.
        if (page.tickWaiting) {
            page.tickWaiting = false;
            const auto tick = std::move(page.tick);
            page.tick.clear();
            stopTimerWhenNoTickWaits();
            if (!writeToPage(view, page, proto::Type::latestEvent, {tick})) {
                send(type, view, parts);
                return;
            }
        }
        writeToPage(view, page, type, parts);
    }

    // False when the page's socket has ended (its web process is gone or
    // has let go of it): it is closed, and this event goes through the helper
    // instead, to whatever page it shows now; a page made anew asks again.
    bool writeToPage(std::uint32_t view, PageSocket& page, proto::Type type,
                     std::initializer_list<std::string_view> parts) {
        const auto result = page.out.write(type, 0, parts, maxQueuedForPage, false, -1);
        if (result == Outbox::Result::dropped) logLine("the page is not taking messages; one dropped");
        if (result != Outbox::Result::ended) {
            watch(page.out, view);
            return true;
        }
        closePageSocket(view);
        send(type, view, parts);
        return false;
    }

    void timerCallback() override {
        bool waiting = false;
        for (auto it = pages.begin(); it != pages.end();) {
            const auto view = it->first;
            auto& page = it->second;
            ++it;  // the page's socket may close below
            if (!page.tickWaiting) continue;
            if (pageBehind(page)) {
                waiting = true;
                continue;
            }
            page.tickWaiting = false;
            const auto tick = std::move(page.tick);
            page.tick.clear();
            writeToPage(view, page, proto::Type::latestEvent, {tick});
        }
        if (!waiting) stopTimer();
    }

    bool start(juce::String& why) {
        if (const char* file = std::getenv("QUOR_WEBVIEW_TRACE")) trace = std::fopen(file, "ae");
        // Held only while this process finds or starts the helper, so that two
        // hosts opening editors at once still end up with one.
        const auto address = helperAddress();
        const ScopedStartLock lock(address);
        if (!address.empty()) {
            bool stale = false;
            const int s = connectTo(address, stale);
            if (s >= 0) {
                adopt(s);
                return true;
            }
            if (!stale || !lock.held()) return startOwn(why, {});  // not ours to replace
        }
        return startOwn(why, address);
    }

    // Starts a helper of this process's own; given an address, it also
    // serves the editors of other processes that connect there.
    bool startOwn(juce::String& why, const std::string& address) {
        const auto program = helperProgram();
        if (!program.existsAsFile()) {
            why = "The page cannot be shown: the program \"quorvane-webview\" is missing beside the plug-in.";
            return false;
        }
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            why = "The page cannot be shown: no socket for its helper.";
            return false;
        }
        const int listener = address.empty() ? -1 : listenAt(address);
        // Above the descriptors the child gets, so that none is dup2'ed onto
        // itself (which would keep close-on-exec).
        const auto above = [](int f) {
            if (f < 0 || f >= 10) return f;
            const int moved = fcntl(f, F_DUPFD_CLOEXEC, 10);
            ::close(f);
            return moved;
        };
        pair[1] = above(pair[1]);
        const int listening = above(listener);
        // The child's end becomes its descriptor 3 (the listener 4) and
        // everything else is closed, so none of the host's descriptors leak into it.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
        if (listening >= 0) posix_spawn_file_actions_adddup2(&actions, listening, 4);
        posix_spawn_file_actions_addclosefrom_np(&actions, listening >= 0 ? 5 : 4);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        auto path = program.getFullPathName().toStdString();
        std::string fdArg = "--fd=3", listenArg = "--listen=4";
        char* argv[] = {path.data(), fdArg.data(), listening >= 0 ? listenArg.data() : nullptr, nullptr};
        pid_t child = 0;
        const int rc = posix_spawn(&child, path.c_str(), &actions, &attr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(pair[1]);
        if (listening >= 0) ::close(listening);
        if (rc != 0) {
            ::close(pair[0]);
            if (listening >= 0) ::unlink(address.c_str());
            why = "The page cannot be shown: its helper did not start (" + juce::String(strerror(rc)) + ").";
            return false;
        }
        // One that serves other hosts hands its work to a child of its own
        // and ends at once: collected now, not left a zombie for the host's
        // whole life.
        if (listening >= 0)
            Reaper::instance().collect(child);
        else
            pid = child;
        adopt(pair[0]);
        return true;
    }

    void adopt(int socket) {
        out.fd = socket;
        fcntl(out.fd, F_SETFL, fcntl(out.fd, F_GETFL) | O_NONBLOCK);
        // The framework's loop collects the callbacks of every ready
        // descriptor first and then calls them all, even one unregistered by
        // an earlier call: the socket's end, read first, deletes this link
        // while its writability set is ready in the same round.
        juce::LinuxEventLoop::registerFdCallback(out.fd, [this, flag = alive](int) { if (*flag) onReadable(); }, POLLIN);
        // Writability is watched through a descriptor of its own that turns
        // readable when the socket can take more: a host's run loop (VST3's
        // IRunLoop) reports descriptors as readable only, and the framework's
        // loop takes one callback per descriptor. The socket is in its set
        // only while data waits, so it costs nothing otherwise.
        // The pages' own sockets share the set, each named by its view id (0: this link).
        writable = epoll_create1(EPOLL_CLOEXEC);
        if (writable >= 0) juce::LinuxEventLoop::registerFdCallback(writable, [this, flag = alive](int) { if (*flag) onWritable(); }, POLLIN);
    }

    void onWritable() {
        epoll_event events[16];
        int n;
        while ((n = epoll_wait(writable, events, 16, 0)) < 0 && errno == EINTR) {
        }
        for (int i = 0; i < n; ++i) {
            const auto view = events[i].data.u32;
            if (view == 0) {
                out.flush();  // on an ended socket the helper is gone; the read side reports it
                watch(out, 0);
            } else if (const auto page = pages.find(view); page != pages.end()) {
                if (page->second.out.flush())
                    watch(page->second.out, view);
                else
                    closePageSocket(view);
            }
        }
    }

    // A socket in the writability set exactly while data waits for it.
    void watch(Outbox& box, std::uint32_t key) { watch(box.fd, key, !box.queue.empty(), box.watching); }
    void watch(int socket, std::uint32_t key, bool on, bool& watched) {
        if (on == watched || writable < 0) return;
        epoll_event event{};
        event.events = EPOLLOUT;
        event.data.u32 = key;
        if (epoll_ctl(writable, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, socket, &event) == 0 || !on) watched = on;
    }

    void onReadable();

    // The helper is gone (or cannot go on): every page with it.
    void end(const juce::String& why);

    static constexpr std::size_t maxQueued = 16u << 20;
    static constexpr std::size_t maxQueuedForPage = 4 * std::size_t{proto::maxPayload};
    static inline HelperLink* current = nullptr;

    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    Outbox out;  // to the helper
    int writable = -1;  // epoll set that holds a socket while data waits for it
    pid_t pid = 0;  // our child, when we started the helper
    int helperPid = 0;
    proto::FrameReader reader;
    std::map<std::uint32_t, WebBrowserComponent::Impl*> views;
    std::map<std::uint32_t, PageSocket> pages;  // of the views whose events go straight to the page
    std::uint32_t nextView = 1;
    FILE* trace = nullptr;
};

}  // namespace

class WebBrowserComponent::Impl : private juce::ComponentMovementWatcher {
public:
    Impl(WebBrowserComponent& o, const Options& opts) : juce::ComponentMovementWatcher(&o), owner(o), options(opts) {
        restart.setButtonText("Start again");
        restart.onClick = [this] {
            failure.clear();
            restart.setVisible(false);
            update();
        };
        owner.addChildComponent(restart);
    }

    ~Impl() {
        *alive = false;
        closePage();
    }

    // Starts, attaches or detaches as the component's showing state asks.
    void update() {
        auto* peer = owner.getPeer();
        const bool showing = owner.isShowing() && peer != nullptr;
        if (showing && view == 0 && failure.isEmpty()) start();
        if (view == 0) return;
        // In another window now (the host gave the editor a new one, perhaps
        // after destroying the old one with ours inside): attached anew.
        if (embed != nullptr && (!showing || peer->getNativeHandle() != embedWindow)) {
            // The framework's embedding ignores visibility: hiding is detaching.
            send(proto::Type::detach, {});
            removeEmbed();
        }
        if (showing && embed == nullptr) {
            embed = std::make_unique<juce::XEmbedComponent>(true, false);
            embed->setBounds(owner.getLocalBounds());
            owner.addAndMakeVisible(*embed);
            embedWindow = peer->getNativeHandle();
            // The framework queues the embedding window's size and mapping for
            // the display; a query sends them, so the helper, which sizes the
            // page by that window, never sees it before it has its size.
            embed->updateEmbeddedBounds();
            send(proto::Type::attach, juce::String(static_cast<juce::int64>(embed->getHostWindowID())).toStdString());
        }
    }

    void resized() {
        if (embed != nullptr) embed->setBounds(owner.getLocalBounds());
        restart.setBounds(owner.getLocalBounds().withSizeKeepingCentre(160, 32).translated(0, 40));
    }

    void paint(juce::Graphics& g) {
        if (failure.isEmpty()) return;
        g.setColour(juce::Colour(0xffd8dade));
        g.setFont(18.0f);
        g.drawFittedText(failure, owner.getLocalBounds().withSizeKeepingCentre(owner.getWidth() - 40, 60).translated(0, -20),
                         juce::Justification::centred, 2);
    }

    void goToURL(const juce::String& url) {
        currentUrl = url;
        if (view != 0) send(proto::Type::navigate, url.toStdString());
    }

    void emit(const juce::Identifier& eventId, const juce::var& object) {
        if (view == 0 && !emitTextHook()) return;
        std::string json;
        appendJson(json, object);
        emit(eventId, json, isTick(object));
    }

    void emit(const juce::Identifier& eventId, std::string_view json, bool latestWins) {
        auto* link = HelperLink::running();
        const bool sending = link != nullptr && view != 0;
        if (!sending && !emitTextHook()) return;
        if (eventId != lastEventId) {
            lastEventId = eventId;
            lastEventPrefix = eventPrefix(eventId);
        }
        if (auto& hook = emitTextHook()) hook(owner, lastEventPrefix + std::string(json) + "]");
        if (sending)
            link->send(latestWins ? proto::Type::latestEvent : proto::Type::event, view, {lastEventPrefix, json, "]"});
    }

    void deliver(const juce::Identifier& eventId, const juce::var& payload) {
        const auto flag = alive;
        for (auto& [id, listener] : options.getEventListeners()) {
            if (id == eventId && listener) listener(payload);
            if (!*flag) return;
        }
    }

    int helperPid() const {
        auto* link = HelperLink::running();
        return view != 0 && link != nullptr ? link->processId() : 0;
    }

    // From the helper, about this editor's page.
    void handle(proto::Type type, std::string_view payload) {
        switch (type) {
            case proto::Type::pageEvent: {
                const auto parsed = juce::JSON::parse(juce::String::fromUTF8(payload.data(), static_cast<int>(payload.size())));
                const auto* array = parsed.getArray();
                if (array == nullptr || array->size() != 2 || !(*array)[0].isString()) {
                    logLine("dropped a malformed page event");
                    return;
                }
                deliver(juce::Identifier((*array)[0].toString().isEmpty() ? "-" : (*array)[0].toString()), (*array)[1]);
                break;
            }
            case proto::Type::request: {
                std::uint32_t id;
                std::string_view path;
                if (!proto::splitId(payload, id, path)) return;
                std::optional<Resource> resource;
                if (const auto& provider = options.getResourceProvider())
                    resource = provider(juce::String::fromUTF8(path.data(), static_cast<int>(path.size())));
                if (resource && resource->data.size() <= proto::maxPayload - 512) {
                    std::string reply = proto::idPrefix(id);
                    reply += resource->mimeType.toStdString();
                    reply += '\0';
                    reply.append(reinterpret_cast<const char*>(resource->data.data()), resource->data.size());
                    send(proto::Type::resource, std::move(reply));
                } else {
                    send(proto::Type::noResource, proto::idPrefix(id));
                }
                break;
            }
            case proto::Type::failed:
                // This page alone has stopped (its web process); the helper goes on for the others.
                closePage();
                fail(stoppedBecause(payload));
                break;
            default:
                logLine("dropped a frame of the wrong direction");
                break;
        }
    }

    // The helper has gone: the page with it.
    void helperEnded(const juce::String& why) {
        view = 0;
        removeEmbed();
        fail(why);
    }

    static juce::String stoppedBecause(std::string_view why) {
        return "The page has stopped: " +
               juce::String::fromUTF8(why.data(), static_cast<int>(std::min<std::size_t>(why.size(), 200))) + ".";
    }

private:
    // A parent shown or hidden, or the window changed: attach or detach.
    void componentMovedOrResized(bool, bool) override {}
    void componentPeerChanged() override { update(); }
    void componentVisibilityChanged() override { update(); }

    void start() {
        juce::String why;
        auto* link = HelperLink::get(why);
        if (link == nullptr) {
            fail(why);
            return;
        }
        view = link->open(*this);

        juce::DynamicObject::Ptr init = new juce::DynamicObject();
        if (options.getNativeIntegrationEnabled())
            for (auto& [name, value] : options.getInitialisationData()) {
                // The page reads element 0 of each entry.
                juce::Array<juce::var> wrapped;
                if (auto* existing = init->getProperty(name).getArray()) wrapped = *existing;
                wrapped.add(value);
                init->setProperty(name, wrapped);
            }
        std::string payload = getResourceProviderRoot().toStdString();
        payload += '\0';
        const auto data = storageFolder();
        const auto cache = userFolder("XDG_CACHE_HOME", "~/.cache").getChildFile("webview");
        payload += data.getFullPathName().toStdString();
        payload += '\0';
        payload += cache.getFullPathName().toStdString();
        payload += '\0';
        appendJson(payload, juce::var(init.get()));
        send(proto::Type::init, std::move(payload));
        if (currentUrl.isNotEmpty()) send(proto::Type::navigate, currentUrl.toStdString());
    }

    void removeEmbed() {
        if (embed == nullptr) return;
        // From now on no event of the page's window reaches it. The framework
        // answers some of those events later, through the message queue, with
        // the embedding component's own address: it goes once they have run.
        embed->removeClient();
        owner.removeChildComponent(embed.get());
        juce::MessageManager::callAsync([stale = embed.release()] { delete stale; });
        embedWindow = nullptr;
    }

    // Lets go of this editor's page (and so, with the last editor, of the helper).
    void closePage() {
        removeEmbed();
        if (view == 0) return;
        const auto id = view;
        view = 0;
        if (auto* link = HelperLink::running()) link->close(id);
    }

    void fail(const juce::String& why) {
        logLine(why);
        failure = why;
        restart.setVisible(true);
        resized();
        owner.repaint();
    }

    void send(proto::Type type, std::string_view payload) {
        if (auto* link = HelperLink::running(); link != nullptr && view != 0) link->send(type, view, payload);
    }

    WebBrowserComponent& owner;
    Options options;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    juce::String currentUrl;
    juce::Identifier lastEventId;
    std::string lastEventPrefix;  // of lastEventId's frames, made once
    std::uint32_t view = 0;  // this editor's page in the helper; 0 while there is none
    std::unique_ptr<juce::XEmbedComponent> embed;
    void* embedWindow = nullptr;  // the native window `embed` was made in
    juce::String failure;
    juce::TextButton restart;
};

void HelperLink::onReadable() {
    char buffer[65536];
    std::vector<std::tuple<proto::Type, std::uint32_t, std::string>> frames;
    bool ended = false;
    for (;;) {
        const auto n = ::recv(out.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            reader.feed(buffer, static_cast<std::size_t>(n),
                        [&](proto::Type t, std::uint32_t v, std::string_view p) { frames.emplace_back(t, v, std::string(p)); },
                        [](const char* why) { logLine(juce::String("dropped an ") + why + " from the helper"); });
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        ended = true;  // end of file or any error, a reset included
        break;
    }
    // Any frame may close an editor, and so this link.
    const auto flag = alive;
    for (auto& [type, view, payload] : frames) {
        if (view == 0) {
            if (type == proto::Type::hello) {
                helperPid = juce::String::fromUTF8(payload.data(), static_cast<int>(payload.size())).getIntValue();
                continue;
            }
            if (type == proto::Type::failed) {
                end(WebBrowserComponent::Impl::stoppedBecause(payload));
                return;
            }
            logLine("dropped a frame for no page");
            continue;
        }
        const auto it = views.find(view);
        if (it == views.end()) continue;  // a page already closed
        if (type == proto::Type::pageSocket) {
            openPageSocket(view, payload);
            continue;
        }
        it->second->handle(type, payload);
        if (!*flag) return;
    }
    if (ended) end("The page has stopped.");
}

void HelperLink::end(const juce::String& why) {
    std::vector<WebBrowserComponent::Impl*> ended;
    for (auto& [id, page] : views) ended.push_back(page);
    views.clear();
    delete this;
    for (auto* page : ended) page->helperEnded(why);
}

#else

// Other platforms: not built yet (see the plan atop the header).
class WebBrowserComponent::Impl {
public:
    Impl(WebBrowserComponent&, const Options& o) : options(o) {}
    void update() {}
    void resized() {}
    void paint(juce::Graphics&) {}
    void goToURL(const juce::String&) {}
    void emit(const juce::Identifier&, const juce::var&) {}
    void emit(const juce::Identifier&, std::string_view, bool) {}
    void deliver(const juce::Identifier& eventId, const juce::var& payload) {
        for (auto& [id, listener] : options.getEventListeners())
            if (id == eventId && listener) listener(payload);
    }
    int helperPid() const { return 0; }
    Options options;
};

#endif

WebBrowserComponent::WebBrowserComponent(const Options& options) : impl(std::make_unique<Impl>(*this, options)) {}

WebBrowserComponent::~WebBrowserComponent() { impl.reset(); }

void WebBrowserComponent::goToURL(const juce::String& url) { impl->goToURL(url); }

void WebBrowserComponent::emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& object) {
    if (!isVisible()) return;
    if (auto& hook = emitHook()) hook(*this, eventId, object);
    impl->emit(eventId, object);
}

void WebBrowserComponent::emitEventIfBrowserIsVisible(const juce::Identifier& eventId, JsonText payload) {
    if (!isVisible()) return;
    if (auto& hook = emitHook())
        hook(*this, eventId, juce::JSON::parse(juce::String::fromUTF8(payload.text.data(), static_cast<int>(payload.text.size()))));
    impl->emit(eventId, payload.text, isTick(payload.text));
}

juce::String WebBrowserComponent::getResourceProviderRoot() { return "quor://app/"; }

void WebBrowserComponent::setEmitHookForTesting(EmitHook hook) { emitHook() = std::move(hook); }

void WebBrowserComponent::setEmitTextHookForTesting(EmitTextHook hook) { emitTextHook() = std::move(hook); }

void WebBrowserComponent::deliverEventForTesting(const juce::Identifier& eventId, const juce::var& payload) {
    impl->deliver(eventId, payload);
}

int WebBrowserComponent::getHelperProcessIdForTesting() const { return impl->helperPid(); }

juce::String WebBrowserComponent::getHelperAddressForTesting() {
#if JUCE_LINUX || JUCE_BSD
    return helperAddress();
#else
    return {};
#endif
}

void WebBrowserComponent::paint(juce::Graphics& g) { impl->paint(g); }
void WebBrowserComponent::resized() { impl->resized(); }
void WebBrowserComponent::visibilityChanged() { impl->update(); }
void WebBrowserComponent::parentHierarchyChanged() { impl->update(); }

}  // namespace quor::webview
