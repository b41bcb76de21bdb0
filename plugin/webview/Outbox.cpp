#include "Outbox.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace quor::webview {

namespace {

void closeDescriptor(int& descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
}

std::string joined(std::string_view header, std::initializer_list<std::string_view> parts) {
    std::size_t size = header.size();
    for (const auto part : parts) size += part.size();
    std::string bytes;
    bytes.reserve(size);
    bytes.append(header);
    for (const auto part : parts) bytes.append(part);
    return bytes;
}

// One sendmsg, with a descriptor as SCM_RIGHTS when one is given.
ssize_t sendPieces(int socket, iovec* pieces, int count, int descriptor) {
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
void traceSent(FILE* trace, std::initializer_list<std::string_view> parts) {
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

}  // namespace

Outbox::Result Outbox::write(protocol::Type type, std::uint32_t view, std::initializer_list<std::string_view> parts,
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

bool Outbox::flush() {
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
            traceSent(trace, {std::string_view(front.bytes).substr(protocol::headerSize)});
            queuedBytes -= front.bytes.size();
            queue.pop_front();
        }
    }
    return true;
}

void Outbox::drop(std::deque<Outgoing>::iterator it) {
    closeDescriptor(it->descriptor);
    queuedBytes -= it->bytes.size();
    queue.erase(it);
}

void Outbox::clear() {
    for (auto& item : queue) closeDescriptor(item.descriptor);
    queue.clear();
    queuedBytes = 0;
}

}  // namespace quor::webview
