#pragma once
// The helper's one context: its clients (the plug-ins connected to it, one per
// host process), the pages it shows for them, the WebKit context they share and
// the requests of theirs that wait for an answer. main owns the one Helper and
// hands it to every part; a callback of GLib or WebKit gets a Ref, the helper
// and the id of the client or page it is about, and looks that up anew, since
// the client or page may have gone before the callback runs.
//
// The parts: Clients.cpp (the sockets to the plug-ins and their frames),
// Pages.cpp (the web views and their scripts), UriScheme.cpp (the page's
// resources, answered by the plug-in), Embedding.cpp (the page's window in
// the editor's).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "../Protocol.h"

namespace quor::webview {

namespace proto = protocol;

struct Helper;

// What a callback is given: see the top of this file.
struct Ref {
    Helper* helper = nullptr;
    std::uint32_t id = 0;
};

struct View {
    std::uint32_t id = 0;      // ours
    std::uint32_t client = 0;  // the connection of the editor that shows it
    std::uint32_t remote = 0;  // that editor's name for it
    std::unique_ptr<Ref> ref;  // for the callbacks of its web view, its window and its plug
    WebKitUserContentManager* content = nullptr;
    WebKitWebView* web = nullptr;
    GtkWidget* plug = nullptr;
    GdkWindow* socket = nullptr;  // the editor's window the plug sits in, while attached
    bool plugShown = false;       // the editor has mapped the plug
    bool pageShown = true;        // what the page was last told of its window
    guint wakeEditor = 0;         // wakes the editor's side until then
    int wakes = 0;
    // Scripts to run in the page, one evaluation at a time: WebKit queues
    // evaluations without bound while a page is stalled.
    std::deque<std::pair<std::string, bool>> pending;  // script, latest-wins
    bool evaluating = false;
    bool ending = false;
    // Our module's request for its socket, answered once the plug-in has sent
    // the page's end (`channel`) and the scripts before it have run.
    WebKitUserMessage* hello = nullptr;
    std::uint32_t asked = 0;  // the request id of our latest pageSocket frame
    int channel = -1;         // the page's end, until it goes to the module
};

struct Request {
    WebKitURISchemeRequest* request;
    std::uint32_t view;
};

struct Client {
    std::uint32_t id = 0;
    int fd = -1;
    std::unique_ptr<Ref> ref;  // for the callbacks of its socket
    guint source = 0;
    proto::FrameReader reader;
    std::map<std::uint32_t, std::uint32_t> views;  // remote id to ours
    // A descriptor received with the bytes [from, to) of the stream.
    struct Passed {
        int fd;
        std::uint64_t from, to;
    };
    std::deque<Passed> descriptors;
    std::uint64_t received = 0;
    std::string out;        // frames its socket has not taken yet
    guint writable = 0;     // watches the socket while `out` waits
    guint stuck = 0;        // drops the host once its socket has taken nothing for a while
    bool dropping = false;
};

struct Helper {
    std::map<std::uint32_t, Client> clients;
    std::uint32_t nextClient = 1, nextView = 1;
    int listener = -1;
    guint ending = 0;  // the timer that quits once the last connection went
    WebKitWebContext* context = nullptr;
    std::string root;
    std::map<std::uint32_t, View> views;
    std::map<std::uint32_t, Request> requests;
    std::uint32_t nextRequest = 1;
    std::uint32_t nextSocketRequest = 1;
    FILE* trace = nullptr;
    std::string extensions;  // the folder of our web-process module, empty when it is missing
    bool quitting = false;
    int compositing = -1;  // decided with the first page: 0 or 1

    View* findView(std::uint32_t id);
    View* findView(WebKitWebView* web);
    // One line of QUOR_WEBVIEW_TRACE (see main.cpp).
    void traceLine(const char* direction, std::string_view text);
    void quit();
};

// The helper and the page a callback's data (a Ref) names; the page is
// nullptr once it has gone.
inline Helper& helperOf(gpointer data) { return *static_cast<Ref*>(data)->helper; }
View* viewOf(gpointer data);

// Calls fn with the Ref's helper and id from the main loop, once the callback
// now running (a signal of the very page or socket fn ends) is over.
void callLater(const Ref& ref, void (*fn)(Helper&, std::uint32_t));

// ---- Clients.cpp
void addClient(Helper& helper, int fd);
gboolean onListener(gint, GIOCondition, gpointer data);
void sendFrame(Helper& helper, std::uint32_t clientId, proto::Type type, std::uint32_t remote, std::string_view payload);
void sendFrame(Helper& helper, const View& view, proto::Type type, std::string_view payload);
// Blocking send, for the one message before the process ends.
bool sendRaw(int fd, std::string_view bytes);

// ---- Pages.cpp
void createView(Helper& helper, Client& client, std::uint32_t remote, std::string_view payload);
void destroyView(Helper& helper, std::uint32_t id);
void destroyAllViews(Helper& helper);
void deliverEvent(Helper& helper, View& view, std::string_view json, bool latestWins);
// The plug-in's answer to the module's request: the page's end of the socket it made.
void takeSocket(Helper& helper, View& view, std::string_view payload, int descriptor);
void forgetSocket(View& view);

// ---- UriScheme.cpp
// The scheme of the pages, registered on the one web context.
void registerScheme(Helper& helper);
// Answers a request of the page with the plug-in's bytes (mime given) or refuses it.
void finishRequest(Helper& helper, std::uint32_t view, std::uint32_t id, const std::string_view* mime,
                   std::string_view bytes);
void refuse(WebKitURISchemeRequest* request);

// ---- Embedding.cpp
void attach(Helper& helper, View& view, std::string_view idText);
// Takes the view out of its plug and lets the plug go; the view keeps its page.
void detach(Helper& helper, View& view);

}  // namespace quor::webview
