#pragma once
// This process's connection to the helper: made by the first editor that
// shows (to the helper another host process of the same user already runs
// for the same page store and display, or else to one started here), shared by
// every editor after it (each with a page of its own, named by its view id in
// the frames), closed when the last editor lets go of it. One helper means one
// WebKit context, so every editor's page sees the same local storage. A page
// whose module in its web process is ready gets its events over a socket of
// its own, straight from here (Protocol.h tells how the two routes meet), so
// the helper is not woken for each tick.

#include <juce_events/juce_events.h>

#include "Outbox.h"
#include "Protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace quor::webview {

// An editor's page as the link sees it: what the helper says about it.
class LinkedPage {
public:
    virtual void handle(protocol::Type type, std::string_view payload) = 0;
    // The helper has gone: the page with it.
    virtual void helperEnded(const juce::String& why) = 0;

protected:
    ~LinkedPage() = default;
};

// What a page that has stopped shows, from the helper's reason.
juce::String stoppedBecause(std::string_view why);

class HelperLink : private juce::Timer {
public:
    // The running helper, started if need be; nullptr (and why) when it cannot start.
    static HelperLink* get(juce::String& why);
    static HelperLink* running() { return current; }

    std::uint32_t open(LinkedPage& view);

    // The page goes; with the last one this connection goes too (and the
    // helper a moment later, unless editors of other hosts use it).
    void close(std::uint32_t id);

    // Never blocks (see Outbox), and a newer tick for a page replaces one of
    // that page still waiting. The payload is the given parts one after the other.
    void send(protocol::Type type, std::uint32_t view, std::initializer_list<std::string_view> parts,
              int descriptor = -1);

    void send(protocol::Type type, std::uint32_t view, std::string_view payload) { send(type, view, {payload}); }

    // The helper's process id, as it tells it (not always our child: it may
    // serve other hosts, and then outlives the process that started it).
    int processId() const { return helperPid; }

private:
    HelperLink() = default;
    ~HelperLink() override;

    // A page's own socket, written by us and read by the helper's module in
    // the page's web process. Events go in order; a tick goes only once the
    // page has read everything before it, so a page that falls behind gets
    // the newest tick when it is free again, never a backlog.
    struct PageSocket {
        Outbox out;
        std::string tick;  // the newest tick, held while the page is behind
        bool tickWaiting = false;
    };

    void openPageSocket(std::uint32_t view, std::string_view payload);
    void closePageSocket(std::uint32_t view);
    void stopTimerWhenNoTickWaits();
    static bool pageBehind(const PageSocket& page);
    void sendToPage(std::uint32_t view, PageSocket& page, protocol::Type type,
                    std::initializer_list<std::string_view> parts);
    bool writeToPage(std::uint32_t view, PageSocket& page, protocol::Type type,
                     std::initializer_list<std::string_view> parts);
    void timerCallback() override;

    bool start(juce::String& why);
    // Starts a helper of this process's own; given an address, it also
    // serves the editors of other processes that connect there.
    bool startOwn(juce::String& why, const std::string& address);
    void adopt(int socket);
    void onWritable();
    void watch(Outbox& box, std::uint32_t key);
    void watch(int socket, std::uint32_t key, bool on, bool& watched);
    void onReadable();
    // The helper is gone (or cannot go on): every page with it.
    void end(const juce::String& why);

    static constexpr std::size_t maxQueued = 16u << 20;
    static constexpr std::size_t maxQueuedForPage = 4 * std::size_t{protocol::maxPayload};
    static inline HelperLink* current = nullptr;

    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    Outbox out;  // to the helper
    int writable = -1;  // epoll set that holds a socket while data waits for it
    int pid = 0;  // our child, when we started the helper
    int helperPid = 0;
    protocol::FrameReader reader;
    std::map<std::uint32_t, LinkedPage*> views;
    std::map<std::uint32_t, PageSocket> pages;  // of the views whose events go straight to the page
    std::uint32_t nextView = 1;
    FILE* trace = nullptr;
};

}  // namespace quor::webview
