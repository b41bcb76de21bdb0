// The helper's clients: the plug-ins of the host processes connected to it,
// each over one socket. Frames from them are read as they come (with the page
// sockets some carry) and acted on; frames to them go without blocking, a
// client that takes nothing for a while is dropped with its pages, and the
// helper quits a moment after its last client has gone.

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Helper.h"

namespace quor::webview {

namespace {

void dropClient(Helper& helper, std::uint32_t id);

}  // namespace

bool sendRaw(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 3000) <= 0) return false;
            continue;
        }
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// A host whose socket takes nothing for this long (stopped, hung) is
// dropped with its pages; until then what it has not taken waits, up to a
// bound, and the pages of the other hosts go on.
constexpr guint stuckAfterMs = 3000;
constexpr std::size_t maxWaiting = 64u << 20;

// Not from inside whatever callback is sending.
void dropLater(Client& client) {
    if (client.dropping) return;
    client.dropping = true;
    client.out.clear();
    ::shutdown(client.fd, SHUT_RDWR);
    callLater(*client.ref, dropClient);
}

gboolean onClientStuck(gpointer data) {
    const auto& ref = *static_cast<Ref*>(data);
    auto& helper = *ref.helper;
    const auto it = helper.clients.find(ref.id);
    if (it == helper.clients.end()) return G_SOURCE_REMOVE;
    it->second.stuck = 0;
    std::fprintf(stderr, "quorvane-webview: a host took nothing for %u ms; its pages go\n", stuckAfterMs);
    dropLater(it->second);
    return G_SOURCE_REMOVE;
}

void flushClient(Client& client);

gboolean onClientWritable(gint, GIOCondition, gpointer data) {
    const auto& ref = *static_cast<Ref*>(data);
    auto& helper = *ref.helper;
    const auto it = helper.clients.find(ref.id);
    if (it == helper.clients.end()) return G_SOURCE_REMOVE;
    it->second.writable = 0;  // removed by returning so; flushClient adds it again while needed
    flushClient(it->second);
    return G_SOURCE_REMOVE;
}

void flushClient(Client& client) {
    bool moved = false;
    while (!client.out.empty()) {
        const auto n = ::send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            client.out.erase(0, static_cast<std::size_t>(n));
            moved = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        dropLater(client);  // the host is gone
        return;
    }
    // The host's clock starts again whenever its socket takes something.
    if ((moved || client.out.empty()) && client.stuck != 0) {
        g_source_remove(client.stuck);
        client.stuck = 0;
    }
    if (client.out.empty()) {
        if (client.writable != 0) g_source_remove(client.writable);
        client.writable = 0;
        return;
    }
    if (client.writable == 0)
        client.writable = g_unix_fd_add(client.fd, G_IO_OUT, onClientWritable, client.ref.get());
    if (client.stuck == 0) client.stuck = g_timeout_add(stuckAfterMs, onClientStuck, client.ref.get());
}

}  // namespace

void sendFrame(Helper& helper, std::uint32_t clientId, proto::Type type, std::uint32_t remote, std::string_view payload) {
    const auto it = helper.clients.find(clientId);
    if (it == helper.clients.end() || it->second.fd < 0 || it->second.dropping) return;
    auto& client = it->second;
    if (client.out.size() + proto::headerSize + payload.size() > maxWaiting) {
        std::fprintf(stderr, "quorvane-webview: a host left too much unread; its pages go\n");
        dropLater(client);
        return;
    }
    proto::appendFrame(client.out, type, remote, payload);
    flushClient(client);
}

void sendFrame(Helper& helper, const View& view, proto::Type type, std::string_view payload) {
    sendFrame(helper, view.client, type, view.remote, payload);
}

namespace {

gboolean onClient(gint fd, GIOCondition, gpointer data);

// ---- frames from the plug-ins ---------------------------------------------------

// The descriptor that came with the first byte of the frame being read, for
// a frame that should carry one; -1 otherwise. Any other descriptor (sent with
// a frame that carries none, or with none at all) is closed once the bytes it
// came with have gone by.
int takeDescriptor(Client& client, bool wanted) {
    const auto at = client.reader.frameStart();
    auto& passed = client.descriptors;
    while (!passed.empty() && passed.front().to <= at) {
        std::fprintf(stderr, "quorvane-webview: dropped a descriptor sent with no channel frame\n");
        ::close(passed.front().fd);
        passed.pop_front();
    }
    if (!wanted || passed.empty() || passed.front().from > at) return -1;
    const int fd = passed.front().fd;
    passed.pop_front();
    return fd;
}

// The page's end of a socket pair that a plug-in of this same user made: it
// goes into the page's web process, so nothing else (a file, a pipe, a socket
// to elsewhere) may.
bool isPageSocket(int fd) {
    struct stat info{};
    int domain = 0, kind = 0;
    ucred peer{};
    socklen_t size = sizeof domain;
    if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode) ||
        getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX)
        return false;
    size = sizeof kind;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &kind, &size) != 0 || kind != SOCK_STREAM) return false;
    size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

void onFrame(Helper& helper, Client& client, proto::Type type, std::uint32_t remote, std::string_view payload) {
    // Taken here even when its page has gone, so that it is closed.
    int descriptor = takeDescriptor(client, type == proto::Type::channel);
    if (descriptor >= 0 && !isPageSocket(descriptor)) {
        std::fprintf(stderr, "quorvane-webview: dropped a descriptor that is no socket of this user's\n");
        ::close(descriptor);
        descriptor = -1;
    }
    if (type == proto::Type::init) {
        createView(helper, client, remote, payload);
        return;
    }
    const auto known = client.views.find(remote);
    const auto id = known == client.views.end() ? 0 : known->second;
    const auto it = helper.views.find(id);
    if (it == helper.views.end()) {  // a page that went while its editor still wrote to it
        if (descriptor >= 0) ::close(descriptor);
        return;
    }
    auto& view = it->second;
    switch (type) {
        case proto::Type::navigate:
            if (view.web != nullptr && !view.ending) {
                const std::string url(payload);
                if (url.rfind(helper.root, 0) == 0) webkit_web_view_load_uri(view.web, url.c_str());
            }
            break;
        case proto::Type::event:
        case proto::Type::latestEvent:
            deliverEvent(helper, view, payload, type == proto::Type::latestEvent);
            break;
        case proto::Type::resource: {
            std::uint32_t request;
            std::string_view rest, mime, bytes;
            if (proto::splitId(payload, request, rest) && proto::splitNul(rest, mime, bytes))
                finishRequest(helper, id, request, &mime, bytes);
            break;
        }
        case proto::Type::noResource: {
            std::uint32_t request;
            std::string_view rest;
            if (proto::splitId(payload, request, rest)) finishRequest(helper, id, request, nullptr, {});
            break;
        }
        case proto::Type::attach:
            attach(helper, view, payload);
            break;
        case proto::Type::detach:
            detach(helper, view);
            break;
        case proto::Type::close:
            destroyView(helper, id);
            break;
        case proto::Type::channel:
            if (descriptor >= 0) takeSocket(helper, view, payload, descriptor);
            break;
        default:
            break;  // frames for the other direction mean nothing here
    }
}

}  // namespace

void addClient(Helper& helper, int fd) {
    const auto id = helper.nextClient++;
    auto& client = helper.clients[id];
    client.id = id;
    client.fd = fd;
    client.ref = std::make_unique<Ref>(Ref{&helper, id});
    client.source = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onClient, client.ref.get());
    sendFrame(helper, id, proto::Type::hello, 0, std::to_string(getpid()));
    if (helper.ending != 0) {
        g_source_remove(helper.ending);
        helper.ending = 0;
    }
}

namespace {

// Takes every editor of this user that knocks; false when none did.
bool acceptClients(Helper& helper) {
    bool any = false;
    while (helper.listener >= 0) {
        const int fd = accept4(helper.listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
            ::close(fd);
            continue;
        }
        addClient(helper, fd);
        any = true;
    }
    return any;
}

}  // namespace

gboolean onListener(gint, GIOCondition, gpointer data) {
    acceptClients(*static_cast<Helper*>(data));
    return G_SOURCE_CONTINUE;
}

namespace {

// The last connection went. WebKit writes local storage to disk a moment after
// a page changes it, so the pages went at once but the process goes a little
// later; an editor that opens in the meantime (in any host) is served still.
// The plug-ins hold the lock beside the address while they connect or start a
// helper, so taking it here means that nobody is about to connect: the last
// knock is answered, or the address is given up for good.
gboolean onEnding(gpointer data) {
    auto& helper = *static_cast<Helper*>(data);
    helper.ending = 0;
    if (!helper.clients.empty()) return G_SOURCE_REMOVE;
    int lock = -1;
    std::string address;
    if (helper.listener >= 0) {
        sockaddr_un at{};
        socklen_t size = sizeof at;
        if (getsockname(helper.listener, reinterpret_cast<sockaddr*>(&at), &size) == 0 && at.sun_path[0] == '/')
            address.assign(at.sun_path, strnlen(at.sun_path, sizeof at.sun_path));
        if (!address.empty()) lock = ::open((address + ".lock").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) != 0) {
            // A host is connecting right now: look again in a moment.
            ::close(lock);
            helper.ending = g_timeout_add(100, onEnding, &helper);
            return G_SOURCE_REMOVE;
        }
    }
    if (acceptClients(helper)) {
        if (lock >= 0) ::close(lock);
        return G_SOURCE_REMOVE;
    }
    if (helper.listener >= 0) {
        // Still ours: a host replaces an address only when nothing listens
        // there, and only while it holds the lock.
        if (lock >= 0) ::unlink(address.c_str());
        ::close(helper.listener);
        helper.listener = -1;
    }
    if (lock >= 0) ::close(lock);
    helper.quit();
    return G_SOURCE_REMOVE;
}

void dropClient(Helper& helper, std::uint32_t id) {
    const auto it = helper.clients.find(id);
    if (it == helper.clients.end()) return;
    std::vector<std::uint32_t> views;
    for (auto& [remote, view] : it->second.views) views.push_back(view);
    for (const auto view : views) destroyView(helper, view);
    for (const auto source : {it->second.source, it->second.writable, it->second.stuck})
        if (source != 0) g_source_remove(source);
    ::close(it->second.fd);
    for (const auto& d : it->second.descriptors) ::close(d.fd);
    helper.clients.erase(it);
    if (helper.clients.empty() && helper.ending == 0) helper.ending = g_timeout_add(1500, onEnding, &helper);
}

gboolean onClient(gint fd, GIOCondition, gpointer data) {
    auto& helper = *static_cast<Ref*>(data)->helper;
    const auto id = static_cast<Ref*>(data)->id;
    char buffer[65536];
    for (;;) {
        const auto it = helper.clients.find(id);
        if (it == helper.clients.end()) return G_SOURCE_REMOVE;
        // Descriptors come only with channel frames, one each, on the frame's
        // first byte: they wait here until the frame is whole. The kernel
        // ends a read after the bytes that came with descriptors, so one
        // read carries those of one send at most.
        alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
        iovec piece{buffer, sizeof buffer};
        msghdr message{};
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const auto n = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n >= 0) {
            std::vector<int> got;
            for (auto* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
                const auto count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < count; ++i) {
                    int d;
                    std::memcpy(&d, CMSG_DATA(c) + i * sizeof(int), sizeof d);
                    got.push_back(d);
                }
            }
            auto& client = it->second;
            const auto from = client.received;
            client.received += static_cast<std::uint64_t>(n);
            // More than one at once, or more than fitted (the kernel closed
            // the rest), is no channel frame of ours; nor is a backlog.
            if (got.size() > 1 || (message.msg_flags & MSG_CTRUNC) != 0 || client.descriptors.size() >= 4) {
                if (!got.empty() || (message.msg_flags & MSG_CTRUNC) != 0)
                    std::fprintf(stderr, "quorvane-webview: dropped descriptors sent otherwise than one with a channel frame\n");
                for (const int d : got) ::close(d);
            } else if (got.size() == 1) {
                client.descriptors.push_back({got[0], from, client.received});
            }
        }
        if (n > 0) {
            it->second.reader.feed(
                buffer, static_cast<std::size_t>(n),
                [&helper, id](proto::Type type, std::uint32_t remote, std::string_view payload) {
                    if (const auto c = helper.clients.find(id); c != helper.clients.end())
                        onFrame(helper, c->second, type, remote, payload);
                },
                [](const char* why) { std::fprintf(stderr, "quorvane-webview: dropped an %s\n", why); });
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
        // End of file or any error (a reset when the host was killed): that
        // editor's host is gone, and its pages with it.
        it->second.source = 0;  // removed by returning so
        dropClient(helper, id);
        return G_SOURCE_REMOVE;
    }
}

}  // namespace

}  // namespace quor::webview
