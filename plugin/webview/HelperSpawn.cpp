#include "HelperSpawn.h"

#include "HelperAddress.h"
#include "Support.h"

#if JUCE_LINUX || JUCE_BSD
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace quor::webview {

juce::File helperProgram() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&helperProgram), &info) == 0 || info.dli_fname == nullptr) return {};
    return juce::File(juce::String::fromUTF8(info.dli_fname)).getSiblingFile("quorvane-webview");
}

int spawnHelper(const std::string& address, int& ownChild, juce::String& why) {
    ownChild = 0;
    const auto program = helperProgram();
    if (!program.existsAsFile()) {
        why = "The page cannot be shown: the program \"quorvane-webview\" is missing beside the plug-in.";
        return -1;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        why = "The page cannot be shown: no socket for its helper.";
        return -1;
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
        return -1;
    }
    // One that serves other hosts hands its work to a child of its own
    // and ends at once: collected now, not left a zombie for the host's
    // whole life.
    if (listening >= 0)
        Reaper::instance().collect(child);
    else
        ownChild = child;
    return pair[0];
}

}  // namespace quor::webview

#endif
