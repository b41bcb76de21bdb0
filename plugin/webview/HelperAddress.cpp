/*
 * Works out, on Linux and BSD, where this user's shared page helper is reached, and which folders
 * the page keeps its data and cache in. helperAddress builds a socket path from the runtime
 * folder, or a private folder below /tmp, plus a hash of the storage folder, the display and the
 * protocol version. Hosts that share a store and display therefore meet at one helper. connectTo
 * and listenAt both check the path through toAddress. ScopedStartLock serialises helper start-up
 * with a lock file beside that path.
 */
#include "HelperAddress.h"

#include "Protocol.h"
#include "Support.h"

#if JUCE_LINUX || JUCE_BSD
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#endif

namespace quor::webview {

namespace {

// The page's local storage lives with the user's other data, so it outlives the
// temporary folder; the cache is only a cache.
juce::File userFolder(const char* variable, const char* fallback) {
    const auto xdg = juce::SystemStats::getEnvironmentVariable(variable, {});
    // An XDG variable that is unset, empty or relative falls back to the home-based path.
    auto base = juce::File::isAbsolutePath(xdg) ? juce::File(xdg) : juce::File(fallback);
    return base.getChildFile("Quorvane Dazurovuvaz One");
}

}  // namespace

juce::File storageFolder() { return userFolder("XDG_DATA_HOME", "~/.local/share").getChildFile("webview"); }

juce::File cacheFolder() { return userFolder("XDG_CACHE_HOME", "~/.cache").getChildFile("webview"); }

#if JUCE_LINUX || JUCE_BSD

namespace {

bool toAddress(const std::string& address, sockaddr_un& out) {
    out = {};
    out.sun_family = AF_UNIX;
    // sun_path must hold the text and its terminating zero, so a path of sizeof sun_path bytes or
    // more is refused instead of being truncated.
    if (address.empty() || address.size() >= sizeof out.sun_path) return false;
    std::memcpy(out.sun_path, address.c_str(), address.size() + 1);
    return true;
}

}  // namespace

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
    // A different storage folder, DISPLAY or protocol version gives a different address, so
    // helpers of other stores, displays or protocol versions never share one.
    const auto key = storageFolder().getFullPathName() + "\n" + juce::SystemStats::getEnvironmentVariable("DISPLAY", {}) +
                     "\n" + juce::String(protocol::version);
    // Padding to 16 hex digits keeps every name the same length, whatever the hash.
    const auto address = folder + "/quorvane-webview-" +
                         juce::String::toHexString(key.hashCode64()).paddedLeft('0', 16).toStdString();
    return address.size() < sizeof(sockaddr_un::sun_path) ? address : std::string();
}

int connectTo(const std::string& address, bool& stale) {
    sockaddr_un to;
    stale = false;
    if (!toAddress(address, to)) return -1;
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return -1;
    if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        // Only these two errors mean that nothing listens. Any other failure leaves stale false,
        // so the caller does not replace a socket something may still serve.
        stale = errno == ECONNREFUSED || errno == ENOENT;
        ::close(s);
        return -1;
    }
    // Only a helper of this same user.
    ucred peer{};
    socklen_t size = sizeof peer;
    // SO_PEERCRED reports the uid of the process that is listening on the other end.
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

ScopedStartLock::ScopedStartLock(const std::string& address) {
    if (address.empty()) return;
    fd = ::open((address + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    // Up to 100 tries 10 ms apart, so about one second. After that the constructor returns with
    // locked still false and the caller goes on without the lock.
    for (int i = 0; i < 100; ++i) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            locked = true;
            return;
        }
        // Any error other than contention or an interrupt gives up at once.
        if (errno != EWOULDBLOCK && errno != EINTR) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ScopedStartLock::~ScopedStartLock() {
    if (fd >= 0) ::close(fd);  // releases the lock
}

#endif

}  // namespace quor::webview
