#pragma once
// Where the helper of this user's page store on this display is found: the
// socket it listens on for editors of other host processes, and the lock
// beside it that keeps two hosts opening editors at once from starting two
// helpers. Also the folders the pages keep their data in (storageFolder(),
// declared in Support.h for the tests, and cacheFolder()), which name the
// store the address belongs to.

#include <juce_core/juce_core.h>

#include <string>

namespace quor::webview {

// The page's cache, with the user's other caches (storageFolder() holds the
// data that must outlive it).
juce::File cacheFolder();

#if JUCE_LINUX || JUCE_BSD

// Where the helper of this user's page store (on this display) takes editors
// of other host processes: a socket in the user's runtime folder, or failing
// that in a folder of this user's own below /tmp. Empty when there is none
// (every process then has a helper of its own).
std::string helperAddress();

// A connection to the running helper, or -1; stale says that nothing listens there.
int connectTo(const std::string& address, bool& stale);

// A listening socket at the address, replacing a stale one; -1 when there is none.
int listenAt(const std::string& address);

// An advisory lock beside the address. Waits a moment at most: a process
// that holds it longer is stuck, and this one then goes on without it.
class ScopedStartLock {
public:
    explicit ScopedStartLock(const std::string& address);
    ~ScopedStartLock();
    ScopedStartLock(const ScopedStartLock&) = delete;
    ScopedStartLock& operator=(const ScopedStartLock&) = delete;
    bool held() const { return locked; }

private:
    int fd = -1;
    bool locked = false;
};

#endif

}  // namespace quor::webview
