#include "HelperLink.h"

#if JUCE_LINUX || JUCE_BSD
#include "HelperAddress.h"
#include "HelperSpawn.h"
#include "Support.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <tuple>
#include <vector>

namespace quor::webview {

namespace proto = protocol;

juce::String stoppedBecause(std::string_view why) {
    return "The page has stopped: " +
           juce::String::fromUTF8(why.data(), static_cast<int>(std::min<std::size_t>(why.size(), 200))) + ".";
}

HelperLink* HelperLink::get(juce::String& why) {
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

std::uint32_t HelperLink::open(LinkedPage& view) {
    const auto id = nextView++;
    views[id] = &view;
    return id;
}

void HelperLink::close(std::uint32_t id) {
    if (views.erase(id) == 0) return;
    closePageSocket(id);
    send(proto::Type::close, id, std::string_view());
    if (views.empty()) delete this;
}

void HelperLink::send(proto::Type type, std::uint32_t view, std::initializer_list<std::string_view> parts,
                      int descriptor) {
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


HelperLink::~HelperLink() {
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

// ---- events straight to the page -------------------------------------

// The helper asks for a page's socket: the pair is made here, our end
// kept, the page's end sent along with the channel frame. Events of that
// page go over our end from now on (a page made anew replaces it).
void HelperLink::openPageSocket(std::uint32_t view, std::string_view payload) {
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

void HelperLink::closePageSocket(std::uint32_t view) {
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
void HelperLink::stopTimerWhenNoTickWaits() {
    if (!isTimerRunning()) return;
    for (const auto& [view, page] : pages)
        if (page.tickWaiting) return;
    stopTimer();
}

// Bytes written to the page's socket that its web process has not read yet.
bool HelperLink::pageBehind(const PageSocket& page) {
    int unread = 0;
    return !page.out.queue.empty() || (ioctl(page.out.fd, SIOCOUTQ, &unread) == 0 && unread > 0);
}

void HelperLink::sendToPage(std::uint32_t view, PageSocket& page, proto::Type type,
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
bool HelperLink::writeToPage(std::uint32_t view, PageSocket& page, proto::Type type,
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

void HelperLink::timerCallback() {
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

bool HelperLink::start(juce::String& why) {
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

bool HelperLink::startOwn(juce::String& why, const std::string& address) {
    const int socket = spawnHelper(address, pid, why);
    if (socket < 0) return false;
    adopt(socket);
    return true;
}

void HelperLink::adopt(int socket) {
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

void HelperLink::onWritable() {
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
void HelperLink::watch(Outbox& box, std::uint32_t key) { watch(box.fd, key, !box.queue.empty(), box.watching); }

void HelperLink::watch(int socket, std::uint32_t key, bool on, bool& watched) {
    if (on == watched || writable < 0) return;
    epoll_event event{};
    event.events = EPOLLOUT;
    event.data.u32 = key;
    if (epoll_ctl(writable, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, socket, &event) == 0 || !on) watched = on;
}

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
                end(stoppedBecause(payload));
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
    std::vector<LinkedPage*> ended;
    for (auto& [id, page] : views) ended.push_back(page);
    views.clear();
    delete this;
    for (auto* page : ended) page->helperEnded(why);
}

}  // namespace quor::webview

#endif
