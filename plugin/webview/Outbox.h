#pragma once
// Frames for one socket (the helper's, or a page's own), sent without
// ever blocking the message thread: with nothing waiting a frame goes straight
// from the caller's buffers in one system call; what the socket does not
// take waits in order, within a bound, until the link's epoll set says
// there is room. A frame begun on the socket is always finished.

#include "Protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quor::webview {

struct Outgoing {
    std::string bytes;
    std::size_t sent = 0;
    std::uint32_t view = 0;
    bool latestWins = false;
    int descriptor = -1;  // ours, passed with the frame's first byte
};

struct Outbox {
    int fd = -1;
    std::deque<Outgoing> queue;
    std::size_t queuedBytes = 0;
    bool watching = false;  // in the link's epoll set
    FILE* trace = nullptr;  // for the frames that go to a page

    enum class Result { whole, waiting, dropped, ended };

    // A descriptor given goes with the frame's first byte; it is ours to
    // close whatever becomes of the frame.
    Result write(protocol::Type type, std::uint32_t view, std::initializer_list<std::string_view> parts,
                 std::size_t limit, bool latestWins, int descriptor);

    // False when the socket has ended: what waited is dropped then.
    bool flush();

    // Drops the first waiting frame not begun yet that `matches` picks.
    template <typename Matches>
    void dropWaiting(Matches&& matches) {
        for (auto it = queue.begin(); it != queue.end(); ++it)
            if (it->sent == 0 && matches(*it)) {
                drop(it);
                return;
            }
    }

    void clear();

private:
    void drop(std::deque<Outgoing>::iterator it);
};

}  // namespace quor::webview
