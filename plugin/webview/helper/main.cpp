// quorvane-webview: shows the editor's pages for the plug-in that started it.
//
// Started by the plug-in with one end of a socket pair as descriptor 3 (see
// Protocol.h for the frames) and, with --listen=4, a listening socket on
// which the editors of other host processes of the same user (same page store,
// same display) connect. So one helper serves every open editor: each has a
// page of its own (a web view in a GtkPlug embedded in that editor's window),
// all in one web context, so that they share one local storage in one WebKit
// network process. Two helpers on one store each keep a copy of their own,
// lose each other's writes and can even delete the store's file.
// It serves the pages from a custom scheme whose every request is answered by
// the plug-in, gives each page the script bridge window.__JUCE__ and forwards
// page events. Events for a page go from the plug-in straight to our module in
// the page's web process (page_extension.cpp), over a socket of that page's
// own that the plug-in makes when the module asks for it and that passes
// through here (Protocol.h); the module hands them to the bridge without a
// script evaluation each. Until then, or where the module is missing, events
// come here and each is one script evaluation. A page whose web process stops
// is reported and goes. The helper quits a
// moment after its last connection closes (last editor closed, host gone),
// taking new connections until then, and reports, then quits, when it cannot
// go on at all (no display). It opens no network port.
//
// QUOR_WEBVIEW_TRACE=FILE appends one line per event (milliseconds of the
// system's monotonic clock, direction, the event's first bytes) for the
// end-to-end tests, and the page's errors, blocked requests and failed loads
// as "page" lines; the plug-in adds the lines of the events it sends straight
// to a page, on the same clock;
// QUOR_WEBVIEW_TEST_SCRIPT=FILE adds that script to every page, at its end;
// QUOR_WEBVIEW_TEST_PAGE=FILE serves that file in place of index.html (the
// editor benchmark's minimal page); QUOR_WEBVIEW_COMPOSITING=1 or 0 turns
// WebKit's accelerated compositing on or off, which otherwise is on only where
// GL's renderer is a GPU (Compositing.h).

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "../Protocol.h"
#include "Compositing.h"

namespace proto = quor::webview::protocol;

namespace {

constexpr const char* scheme = "quor";

struct View {
    std::uint32_t id = 0;      // ours
    std::uint32_t client = 0;  // the connection of the editor that shows it
    std::uint32_t remote = 0;  // that editor's name for it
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
};

Helper helper;

gpointer tag(std::uint32_t id) { return GUINT_TO_POINTER(id); }

View* findView(gpointer data) {
    const auto it = helper.views.find(GPOINTER_TO_UINT(data));
    return it == helper.views.end() ? nullptr : &it->second;
}

View* findView(WebKitWebView* web) {
    for (auto& [id, view] : helper.views)
        if (view.web == web) return &view;
    return nullptr;
}

void traceLine(const char* direction, std::string_view text) {
    if (helper.trace == nullptr) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    if (text.size() > 300) text = text.substr(0, 300);
    std::string line(text);
    for (auto& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(helper.trace, "%lld %s %s\n", static_cast<long long>(ms), direction, line.c_str());
    std::fflush(helper.trace);
}

void quit() {
    if (helper.quitting) return;
    helper.quitting = true;
    // Nobody waits for this process now: should its teardown hang, it ends anyway.
    alarm(10);
    gtk_main_quit();
}

void dropClient(std::uint32_t id);

// Blocking send, for the one message before the process ends.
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
    g_idle_add(
        [](gpointer d) -> gboolean {
            dropClient(GPOINTER_TO_UINT(d));
            return G_SOURCE_REMOVE;
        },
        GUINT_TO_POINTER(client.id));
}

gboolean onClientStuck(gpointer data) {
    const auto it = helper.clients.find(GPOINTER_TO_UINT(data));
    if (it == helper.clients.end()) return G_SOURCE_REMOVE;
    it->second.stuck = 0;
    std::fprintf(stderr, "quorvane-webview: a host took nothing for %u ms; its pages go\n", stuckAfterMs);
    dropLater(it->second);
    return G_SOURCE_REMOVE;
}

void flushClient(Client& client);

gboolean onClientWritable(gint, GIOCondition, gpointer data) {
    const auto it = helper.clients.find(GPOINTER_TO_UINT(data));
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
        client.writable = g_unix_fd_add(client.fd, G_IO_OUT, onClientWritable, GUINT_TO_POINTER(client.id));
    if (client.stuck == 0) client.stuck = g_timeout_add(stuckAfterMs, onClientStuck, GUINT_TO_POINTER(client.id));
}

void sendFrame(std::uint32_t clientId, proto::Type type, std::uint32_t remote, std::string_view payload) {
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

void sendFrame(const View& view, proto::Type type, std::string_view payload) {
    sendFrame(view.client, type, view.remote, payload);
}

// ---- page scripts -----------------------------------------------------------

void runNextScript(View& view);
void handOverSocket(View& view);

void scriptDone(GObject* object, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    if (auto* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error))
        g_object_unref(value);
    if (error != nullptr) g_error_free(error);  // the page may not be ready yet: nothing to do
    if (auto* view = findView(data)) {
        view->evaluating = false;
        runNextScript(*view);
        handOverSocket(*view);
    }
}

void runNextScript(View& view) {
    if (view.evaluating || view.pending.empty() || view.web == nullptr || view.ending) return;
    auto script = std::move(view.pending.front().first);
    view.pending.pop_front();
    view.evaluating = true;
    webkit_web_view_evaluate_javascript(view.web, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, scriptDone, tag(view.id));
}

// ---- the page's own socket ------------------------------------------------------

void forgetSocket(View& view) {
    if (view.hello != nullptr) g_object_unref(view.hello);
    view.hello = nullptr;
    if (view.channel >= 0) ::close(view.channel);
    view.channel = -1;
}

// The page's end goes to the module once every event before the switch has
// been run as a script, so that none of those comes after a newer one.
void handOverSocket(View& view) {
    if (view.channel < 0 || view.hello == nullptr || view.evaluating || !view.pending.empty()) return;
    GUnixFDList* fds = g_unix_fd_list_new();
    const bool passed = g_unix_fd_list_append(fds, view.channel, nullptr) >= 0;
    if (passed) webkit_user_message_send_reply(view.hello, webkit_user_message_new_with_fd_list("quor.channel", nullptr, fds));
    g_object_unref(fds);
    forgetSocket(view);
    if (passed) traceLine("page", "events go over the page's own socket");
}

// Our module in a new page asks for its socket: the plug-in makes it.
gboolean onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    if (std::string_view(webkit_user_message_get_name(message)) != "quor.hello") return FALSE;
    auto* view = findView(data);
    if (view == nullptr || view->ending) return FALSE;  // unanswered: the page stays with scripts
    forgetSocket(*view);  // a request of a page made before this one
    view->hello = WEBKIT_USER_MESSAGE(g_object_ref(message));
    view->asked = helper.nextSocketRequest++;
    sendFrame(*view, proto::Type::pageSocket, proto::idPrefix(view->asked));
    return TRUE;
}

// The plug-in's answer: the page's end of the socket it made.
void takeSocket(View& view, std::string_view payload, int descriptor) {
    std::uint32_t request;
    std::string_view rest;
    if (view.ending || view.hello == nullptr || !proto::splitId(payload, request, rest) || request != view.asked) {
        ::close(descriptor);  // for a page that has gone or been made anew
        return;
    }
    if (view.channel >= 0) ::close(view.channel);
    view.channel = descriptor;
    handOverSocket(view);
}

void deliverEvent(View& view, std::string_view json, bool latestWins) {
    traceLine("in", json);
    std::string script = "window.__JUCE__&&window.__JUCE__.backend.__deliver(";
    script.append(json);
    script.append(");");
    if (latestWins) {
        for (auto it = view.pending.begin(); it != view.pending.end(); ++it)
            if (it->second) {
                view.pending.erase(it);
                break;
            }
    }
    // A page that stops taking scripts for long only ever holds this many.
    if (view.pending.size() >= 1024) view.pending.pop_front();
    view.pending.emplace_back(std::move(script), latestWins);
    runNextScript(view);
}

std::string bridgeScript(std::string_view initialisationData) {
    std::string s = R"JS((function () {
  if (window.__JUCE__) return;
  const handler = window.webkit.messageHandlers.quor;
  const listeners = new Map();
  let next = 1;
  const backend = {
    emitEvent(eventId, object) {
      handler.postMessage(JSON.stringify([String(eventId), object === undefined ? null : object]));
    },
    addEventListener(eventId, fn) {
      if (!listeners.has(eventId)) listeners.set(eventId, new Map());
      const id = next++;
      listeners.get(eventId).set(id, fn);
      return [eventId, id];
    },
    removeEventListener(token) {
      if (Array.isArray(token) && listeners.has(token[0])) listeners.get(token[0]).delete(token[1]);
    },
  };
  Object.defineProperty(backend, '__deliver', {
    value(message) {
      const set = listeners.get(message[0]);
      if (!set) return;
      for (const fn of [...set.values()]) {
        try { fn(message[1]); } catch (e) { console.error(e); }
      }
    },
  });
  window.__JUCE__ = { backend, initialisationData: )JS";
    s.append(initialisationData.empty() ? std::string_view("{}") : initialisationData);
    s.append(" };\n})();\n");
    return s;
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    const auto* view = findView(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (view == nullptr || view->ending || !jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    const std::string_view json(text);
    if (json.size() <= proto::maxPayload) {
        traceLine("out", json);
        sendFrame(*view, proto::Type::pageEvent, json);
    }
    g_free(text);
}

// What goes wrong inside the page, for the trace only.
constexpr const char* pageLogScript = R"JS((function () {
  const handler = window.webkit.messageHandlers.quorlog;
  const post = (text) => { try { handler.postMessage(String(text)); } catch (e) {} };
  window.addEventListener('error', (e) => post('error: ' + e.message + ' at ' + e.filename + ':' + e.lineno));
  window.addEventListener('unhandledrejection', (e) => post('unhandled rejection: ' + ((e.reason && e.reason.stack) || e.reason)));
  document.addEventListener('securitypolicyviolation', (e) => post('blocked: ' + e.violatedDirective + ' ' + e.blockedURI));
  const error = console.error;
  console.error = function (...args) { post('console.error: ' + args.map(String).join(' ')); return error.apply(console, args); };
})();
)JS";

void onPageLog(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    gchar* text = jsc_value_to_string(value);
    traceLine("page", text);
    g_free(text);
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    traceLine("page", std::string("load failed: ") + uri + ": " + (error != nullptr ? error->message : ""));
    return FALSE;
}

// ---- pages from the plug-in ---------------------------------------------------

void refuse(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
    // The editor that owns the page answers; a request from a page that is
    // going (or from none) is refused here.
    const auto* view = findView(webkit_uri_scheme_request_get_web_view(request));
    if (view == nullptr || view->ending) {
        refuse(request);
        return;
    }
    // What follows the root: path and query, e.g. "/js/ui.js?x".
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    auto prefix = std::string_view(helper.root);
    if (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
    const std::string path(uri.substr(uri.rfind(prefix, 0) == 0 ? prefix.size() : 0));
    if (const char* page = std::getenv("QUOR_WEBVIEW_TEST_PAGE"); page != nullptr && (path == "/" || path == "/index.html")) {
        gchar* text = nullptr;
        gsize size = 0;
        if (g_file_get_contents(page, &text, &size, nullptr)) {
            GInputStream* stream = g_memory_input_stream_new_from_data(text, static_cast<gssize>(size), g_free);
            webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), "text/html");
            g_object_unref(stream);
            return;
        }
    }
    const auto id = helper.nextRequest++;
    helper.requests[id] = {WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), view->id};
    sendFrame(*view, proto::Type::request, proto::idPrefix(id) + path);
}

void finishRequest(std::uint32_t view, std::uint32_t id, const std::string_view* mime, std::string_view bytes) {
    const auto it = helper.requests.find(id);
    if (it == helper.requests.end() || it->second.view != view) return;
    auto* request = it->second.request;
    helper.requests.erase(it);
    if (mime != nullptr) {
        GBytes* data = g_bytes_new(bytes.data(), bytes.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
        const std::string type(*mime);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes.size()), type.c_str());
        g_object_unref(stream);
        g_bytes_unref(data);
    } else {
        refuse(request);
    }
    g_object_unref(request);
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri.rfind(helper.root, 0) != 0) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean onPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // the page uses the right button itself
}

// ---- the window ---------------------------------------------------------------

void unfollowSocket(View& view);

// The page stops drawing while its window is not shown. WebKit tells it only
// of what it sees itself, so the helper tells it when its plug is taken away
// or unmapped by the editor, and when it is shown again.
void tellShown(View& view, bool shown) {
    if (view.web == nullptr || view.pageShown == shown) return;
    view.pageShown = shown;
    const std::string script = std::string("window.dispatchEvent(new CustomEvent('quorvane-window', { detail: { shown: ") +
                               (shown ? "true" : "false") + " } }));";
    webkit_web_view_evaluate_javascript(view.web, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    if (helper.trace != nullptr) traceLine("shown", shown ? "1" : "0");
}

// Takes the view out of its plug and lets the plug go; the view keeps its page.
void detach(View& view) {
    unfollowSocket(view);
    if (view.plug == nullptr) return;
    tellShown(view, false);
    auto* plug = view.plug;
    view.plug = nullptr;
    if (view.web != nullptr && gtk_widget_get_parent(GTK_WIDGET(view.web)) == plug)
        gtk_container_remove(GTK_CONTAINER(plug), GTK_WIDGET(view.web));
    gtk_widget_destroy(plug);
}

// GTK destroys a plug whose embedding window went away; the view must leave it
// first or it is destroyed with it.
gboolean onPlugDelete(GtkWidget* plug, GdkEvent*, gpointer data) {
    if (auto* view = findView(data); view != nullptr && view->plug == plug) detach(*view);
    return TRUE;
}

void onPlugDestroy(GtkWidget* plug, gpointer data) {
    auto* view = findView(data);
    if (view == nullptr || view->plug != plug) return;
    unfollowSocket(*view);
    view->plug = nullptr;
    if (view->web != nullptr && gtk_widget_get_parent(GTK_WIDGET(view->web)) == plug)
        gtk_container_remove(GTK_CONTAINER(plug), GTK_WIDGET(view->web));
}

// The editor's window alone sizes the page. A new plug would ask the display
// for a size of its own (200 x 200, as the page asks for none), and whenever
// that request lands after the editor has sized the plug, nothing sizes it
// again: the page stays small in a big editor. So the plug starts at the size
// of the editor's window and follows it.
// Within the editor's limits, which is also within what the display can make.
// A window not sized yet (0 x 0) is no news; any other size outside the limits
// is written out once.
void resizePlug(View& view, int width, int height) {
    const auto size = proto::withinEditorLimits(width, height);
    static bool told = false;
    if (!(size == proto::WindowSize{width, height}) && width > 0 && height > 0 && !told) {
        told = true;
        std::fprintf(stderr, "quorvane-webview: the editor's window is %d x %d; its page stays within %d x %d .. %d x %d\n",
                     width, height, proto::minWidth, proto::minHeight, proto::maxWidth, proto::maxHeight);
    }
    gtk_window_resize(GTK_WINDOW(view.plug), size.width, size.height);
}

GdkFilterReturn onSocketEvent(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    const auto* event = static_cast<const XEvent*>(xevent);
    if (event->type != ConfigureNotify) return GDK_FILTER_CONTINUE;
    if (auto* view = findView(data); view != nullptr && view->plug != nullptr && view->socket != nullptr &&
                                     event->xconfigure.window == GDK_WINDOW_XID(view->socket))
        resizePlug(*view, event->xconfigure.width, event->xconfigure.height);
    return GDK_FILTER_CONTINUE;
}

void followSocket(View& view, GdkWindow* socket) {
    view.socket = GDK_WINDOW(g_object_ref(socket));
    // Watched first, so that no change after the size read below goes unseen.
    gdk_window_set_events(socket, static_cast<GdkEventMask>(gdk_window_get_events(socket) | GDK_STRUCTURE_MASK));
    gdk_window_add_filter(socket, onSocketEvent, tag(view.id));
    int width = 0, height = 0;
    gdk_window_get_geometry(socket, nullptr, nullptr, &width, &height);
    resizePlug(view, width, height);
}

// The editor maps the plug once it has read of it from the display. Some
// hosts' loops (the framework's among them) read their display connection
// only when it has news: events that came in while they waited for a reply
// to something else sit unread until the next one, and the page stays
// unmapped, a blank editor. A message of no meaning to the editor's window
// is such news. Sent until the plug is shown, a few seconds at most.
gboolean onWakeEditor(gpointer data) {
    auto* view = findView(data);
    if (view == nullptr) return G_SOURCE_REMOVE;
    if (view->plug == nullptr || view->socket == nullptr || view->plugShown || ++view->wakes > 100) {
        view->wakeEditor = 0;
        return G_SOURCE_REMOVE;
    }
    auto* display = gdk_window_get_display(view->socket);
    XClientMessageEvent message{};
    message.type = ClientMessage;
    message.window = GDK_WINDOW_XID(view->socket);
    message.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_QUOR_WEBVIEW_WAKE");
    message.format = 32;
    auto* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    XSendEvent(xdisplay, message.window, False, NoEventMask, reinterpret_cast<XEvent*>(&message));
    XFlush(xdisplay);
    return G_SOURCE_CONTINUE;
}

gboolean onPlugMapped(GtkWidget* plug, GdkEvent*, gpointer data) {
    if (auto* view = findView(data); view != nullptr && view->plug == plug) {
        view->plugShown = true;
        tellShown(*view, true);
    }
    return FALSE;
}

gboolean onPlugUnmapped(GtkWidget* plug, GdkEvent*, gpointer data) {
    if (auto* view = findView(data); view != nullptr && view->plug == plug) tellShown(*view, false);
    return FALSE;
}

void unfollowSocket(View& view) {
    if (view.wakeEditor != 0) g_source_remove(view.wakeEditor);
    view.wakeEditor = 0;
    if (view.socket == nullptr) return;
    gdk_window_remove_filter(view.socket, onSocketEvent, tag(view.id));
    g_object_unref(view.socket);
    view.socket = nullptr;
}

void attach(View& view, std::string_view idText) {
    const std::string text(idText);
    char* end = nullptr;
    const auto window = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || end == nullptr || *end != '\0' || window == 0) return;
    detach(view);
    if (view.web == nullptr || view.ending) return;
    view.plug = gtk_plug_new(static_cast<Window>(window));
    g_signal_connect(view.plug, "delete-event", G_CALLBACK(onPlugDelete), tag(view.id));
    g_signal_connect(view.plug, "destroy", G_CALLBACK(onPlugDestroy), tag(view.id));
    // A window already gone (the editor was hidden or closed again at once):
    // GTK would make the plug a window of its own, in no editor.
    auto* socket = gtk_plug_get_socket_window(GTK_PLUG(view.plug));
    if (socket == nullptr) {
        gtk_widget_destroy(view.plug);
        return;
    }
    followSocket(view, socket);
    gtk_container_add(GTK_CONTAINER(view.plug), GTK_WIDGET(view.web));
    g_signal_connect(view.plug, "map-event", G_CALLBACK(onPlugMapped), tag(view.id));
    g_signal_connect(view.plug, "unmap-event", G_CALLBACK(onPlugUnmapped), tag(view.id));
    gtk_widget_show_all(view.plug);
    view.plugShown = false;
    view.wakes = 0;
    view.wakeEditor = g_timeout_add(50, onWakeEditor, tag(view.id));
}

// ---- pages --------------------------------------------------------------------

// The name of GL's renderer. EGL's devices say without any set-up whether
// they are software (making a context with Mesa's software rasteriser alone
// takes one to three seconds here, which the editor would wait for); only a
// device that is not is asked for its renderer's name, from a context of its
// own without a surface or a display connection (WebKit's own use of GL is
// left untouched). Empty when there is no EGL.
std::string glRenderer() {
    const auto devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    const auto deviceString = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    const auto platformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (devices == nullptr || deviceString == nullptr || platformDisplay == nullptr) return {};
    EGLDeviceEXT found[16];
    EGLint count = 0;
    if (devices(16, found, &count) != EGL_TRUE) return {};
    const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    std::string name;
    for (EGLint i = 0; i < count && name.empty() && !(forced != nullptr && std::atoi(forced) != 0); ++i) {
        const char* extensions = deviceString(found[i], EGL_EXTENSIONS);
        if (extensions != nullptr && std::strstr(extensions, "EGL_MESA_device_software") != nullptr) continue;
        EGLDisplay display = platformDisplay(EGL_PLATFORM_DEVICE_EXT, found[i], nullptr);
        if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) != EGL_TRUE) continue;
        const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
        const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint configs = 0;
        if (eglBindAPI(EGL_OPENGL_ES_API) == EGL_TRUE && eglChooseConfig(display, wanted, &config, 1, &configs) == EGL_TRUE &&
            configs > 0) {
            EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, version);
            if (context != EGL_NO_CONTEXT && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE) {
                if (const auto* text = glGetString(GL_RENDERER)) name = reinterpret_cast<const char*>(text);
                eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            }
            if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
        }
        eglTerminate(display);
    }
    eglReleaseThread();
    return name.empty() ? "software (no other GL device)" : name;
}

bool compositing() {
    if (helper.compositing < 0) {
        const char* setting = std::getenv("QUOR_WEBVIEW_COMPOSITING");
        // Only asked for when the variable does not decide.
        const bool decided = setting != nullptr && quor::webview::compositingWanted("", setting) !=
                                                       quor::webview::compositingWanted("gpu", setting);
        const auto renderer = decided ? std::string() : glRenderer();
        helper.compositing = quor::webview::compositingWanted(renderer, setting) ? 1 : 0;
        if (helper.trace != nullptr)
            traceLine("compositing", (helper.compositing != 0 ? "on, renderer: " : "off, renderer: ") +
                                         (decided ? std::string("(not asked)") : renderer));
    }
    return helper.compositing != 0;
}

// The one context of this process, made with the folders the first page names
// (every editor of one host names the same).
bool ensureContext(std::string_view root, const std::string& data, const std::string& cache) {
    if (helper.context != nullptr) return std::string_view(helper.root) == root;
    helper.root = std::string(root);
    auto* manager = data.empty() ? webkit_website_data_manager_new_ephemeral()
                                 : webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
    helper.context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(helper.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(helper.context, scheme, onSchemeRequest, nullptr, nullptr);
    if (!helper.extensions.empty())
        g_signal_connect(helper.context, "initialize-web-extensions", G_CALLBACK(+[](WebKitWebContext* context, gpointer) {
                             webkit_web_context_set_web_extensions_directory(context, helper.extensions.c_str());
                         }),
                         nullptr);
    auto* security = webkit_web_context_get_security_manager(helper.context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    return true;
}

void destroyView(std::uint32_t id) {
    const auto it = helper.views.find(id);
    if (it == helper.views.end()) return;
    auto& view = it->second;
    view.ending = true;
    detach(view);
    if (const auto c = helper.clients.find(view.client); c != helper.clients.end()) c->second.views.erase(view.remote);
    for (auto r = helper.requests.begin(); r != helper.requests.end();) {
        if (r->second.view != id) {
            ++r;
            continue;
        }
        refuse(r->second.request);
        g_object_unref(r->second.request);
        r = helper.requests.erase(r);
    }
    forgetSocket(view);
    g_signal_handlers_disconnect_by_data(view.web, tag(id));
    g_signal_handlers_disconnect_by_data(view.content, tag(id));
    gtk_widget_destroy(GTK_WIDGET(view.web));
    g_object_unref(view.web);
    g_object_unref(view.content);
    helper.views.erase(it);
}

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* view = findView(data);
    if (view == nullptr || view->ending) return;
    view->ending = true;
    std::fprintf(stderr, "quorvane-webview: a page's web process stopped\n");
    sendFrame(*view, proto::Type::failed, "the page's web process stopped");
    // Not from inside the view's own signal.
    g_idle_add(
        [](gpointer d) -> gboolean {
            destroyView(GPOINTER_TO_UINT(d));
            return G_SOURCE_REMOVE;
        },
        data);
}

void createView(Client& client, std::uint32_t remote, std::string_view payload) {
    if (remote == 0 || client.views.count(remote) != 0) return;
    std::string_view root, rest, dataDir, cacheDir, initData;
    if (!proto::splitNul(payload, root, rest) || !proto::splitNul(rest, dataDir, rest) ||
        !proto::splitNul(rest, cacheDir, initData))
        return;
    if (!ensureContext(root, std::string(dataDir), std::string(cacheDir))) return;

    const auto id = helper.nextView++;
    client.views[remote] = id;
    auto& view = helper.views[id];
    view.id = id;
    view.client = client.id;
    view.remote = remote;
    view.content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(view.content, "quor");
    g_signal_connect(view.content, "script-message-received::quor", G_CALLBACK(onScriptMessage), tag(id));
    if (helper.trace != nullptr) {
        webkit_user_content_manager_register_script_message_handler(view.content, "quorlog");
        g_signal_connect(view.content, "script-message-received::quorlog", G_CALLBACK(onPageLog), tag(id));
        auto* log = webkit_user_script_new(pageLogScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(view.content, log);
        webkit_user_script_unref(log);
    }
    const auto bridge = bridgeScript(initData);
    auto* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(view.content, script);
    webkit_user_script_unref(script);
    if (const char* testScript = std::getenv("QUOR_WEBVIEW_TEST_SCRIPT")) {
        gchar* text = nullptr;
        if (g_file_get_contents(testScript, &text, nullptr, nullptr)) {
            auto* extra = webkit_user_script_new(text, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
            webkit_user_content_manager_add_script(view.content, extra);
            webkit_user_script_unref(extra);
            g_free(text);
        }
    }

    view.web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", helper.context,
                                            "user-content-manager", view.content, nullptr));
    g_object_ref_sink(view.web);
    auto* settings = webkit_web_view_get_settings(view.web);
    webkit_settings_set_hardware_acceleration_policy(
        settings, compositing() ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    GdkRGBA background{0x12 / 255.0, 0x13 / 255.0, 0x15 / 255.0, 1.0};
    webkit_web_view_set_background_color(view.web, &background);
    g_signal_connect(view.web, "decide-policy", G_CALLBACK(onDecidePolicy), tag(id));
    g_signal_connect(view.web, "create", G_CALLBACK(onCreate), tag(id));
    g_signal_connect(view.web, "permission-request", G_CALLBACK(onPermission), tag(id));
    g_signal_connect(view.web, "context-menu", G_CALLBACK(onContextMenu), tag(id));
    g_signal_connect(view.web, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), tag(id));
    g_signal_connect(view.web, "user-message-received", G_CALLBACK(onUserMessage), tag(id));
    if (helper.trace != nullptr) g_signal_connect(view.web, "load-failed", G_CALLBACK(onLoadFailed), tag(id));
}

// ---- the socket ---------------------------------------------------------------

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

void onFrame(Client& client, proto::Type type, std::uint32_t remote, std::string_view payload) {
    // Taken here even when its page has gone, so that it is closed.
    int descriptor = takeDescriptor(client, type == proto::Type::channel);
    if (descriptor >= 0 && !isPageSocket(descriptor)) {
        std::fprintf(stderr, "quorvane-webview: dropped a descriptor that is no socket of this user's\n");
        ::close(descriptor);
        descriptor = -1;
    }
    if (type == proto::Type::init) {
        createView(client, remote, payload);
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
            deliverEvent(view, payload, type == proto::Type::latestEvent);
            break;
        case proto::Type::resource: {
            std::uint32_t request;
            std::string_view rest, mime, bytes;
            if (proto::splitId(payload, request, rest) && proto::splitNul(rest, mime, bytes))
                finishRequest(id, request, &mime, bytes);
            break;
        }
        case proto::Type::noResource: {
            std::uint32_t request;
            std::string_view rest;
            if (proto::splitId(payload, request, rest)) finishRequest(id, request, nullptr, {});
            break;
        }
        case proto::Type::attach:
            attach(view, payload);
            break;
        case proto::Type::detach:
            detach(view);
            break;
        case proto::Type::close:
            destroyView(id);
            break;
        case proto::Type::channel:
            if (descriptor >= 0) takeSocket(view, payload, descriptor);
            break;
        default:
            break;  // frames for the other direction mean nothing here
    }
}

void destroyAllViews() {
    while (!helper.views.empty()) destroyView(helper.views.begin()->first);
}

gboolean onClient(gint fd, GIOCondition, gpointer data);

void addClient(int fd) {
    const auto id = helper.nextClient++;
    auto& client = helper.clients[id];
    client.id = id;
    client.fd = fd;
    client.source = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onClient, GUINT_TO_POINTER(id));
    sendFrame(id, proto::Type::hello, 0, std::to_string(getpid()));
    if (helper.ending != 0) {
        g_source_remove(helper.ending);
        helper.ending = 0;
    }
}

// Takes every editor of this user that knocks; false when none did.
bool acceptClients() {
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
        addClient(fd);
        any = true;
    }
    return any;
}

gboolean onListener(gint, GIOCondition, gpointer) {
    acceptClients();
    return G_SOURCE_CONTINUE;
}

// The last connection went. WebKit writes local storage to disk a moment after
// a page changes it, so the pages went at once but the process goes a little
// later; an editor that opens in the meantime (in any host) is served still.
// The plug-ins hold the lock beside the address while they connect or start a
// helper, so taking it here means that nobody is about to connect: the last
// knock is answered, or the address is given up for good.
gboolean onEnding(gpointer) {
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
            helper.ending = g_timeout_add(100, onEnding, nullptr);
            return G_SOURCE_REMOVE;
        }
    }
    if (acceptClients()) {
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
    quit();
    return G_SOURCE_REMOVE;
}

void dropClient(std::uint32_t id) {
    const auto it = helper.clients.find(id);
    if (it == helper.clients.end()) return;
    std::vector<std::uint32_t> views;
    for (auto& [remote, view] : it->second.views) views.push_back(view);
    for (const auto view : views) destroyView(view);
    for (const auto source : {it->second.source, it->second.writable, it->second.stuck})
        if (source != 0) g_source_remove(source);
    ::close(it->second.fd);
    for (const auto& d : it->second.descriptors) ::close(d.fd);
    helper.clients.erase(it);
    if (helper.clients.empty() && helper.ending == 0) helper.ending = g_timeout_add(1500, onEnding, nullptr);
}

gboolean onClient(gint fd, GIOCondition, gpointer data) {
    const auto id = GPOINTER_TO_UINT(data);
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
                [id](proto::Type type, std::uint32_t remote, std::string_view payload) {
                    if (const auto c = helper.clients.find(id); c != helper.clients.end()) onFrame(c->second, type, remote, payload);
                },
                [](const char* why) { std::fprintf(stderr, "quorvane-webview: dropped an %s\n", why); });
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
        // End of file or any error (a reset when the host was killed): that
        // editor's host is gone, and its pages with it.
        it->second.source = 0;  // removed by returning so
        dropClient(id);
        return G_SOURCE_REMOVE;
    }
}

}  // namespace

int main(int argc, char** argv) {
    int fd = -1;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).rfind("--fd=", 0) == 0) fd = std::atoi(argv[i] + 5);
    if (fd < 0 || fcntl(fd, F_GETFD) < 0) {
        std::fprintf(stderr, "quorvane-webview: run by the Quorvane Dazurovuvaz One plug-in only\n");
        return 2;
    }
    int listener = -1;
    bool worker = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).rfind("--listen=", 0) == 0) listener = std::atoi(argv[i] + 9);
        if (std::string_view(argv[i]) == "--worker") worker = true;
    }
    if (listener >= 0 && fcntl(listener, F_GETFD) < 0) listener = -1;

    // Serving other hosts too, this process may outlive the one that started
    // it, which would then have to wait for it; so the work goes on in a child
    // of this process, and this one ends at once (its parent collects it).
    // The child runs this program anew: JavaScriptCore starts a thread of its
    // allocator's before main, and a child that had only forked would inherit
    // that allocator's locks as they were at the fork, held ones included,
    // with no thread left to let them go (it then spins at its first page).
    if (listener >= 0 && !worker) {
        // By its own name, which the process then has (not "exe").
        char self[4096];
        const auto length = readlink("/proc/self/exe", self, sizeof self - 1);
        self[length > 0 ? length : 0] = '\0';
        const pid_t child = fork();
        if (child == 0) {
            std::vector<char*> args(argv, argv + argc);
            args.push_back(const_cast<char*>("--worker"));
            args.push_back(nullptr);
            execv(self, args.data());
            _exit(127);  // the plug-in sees its socket close and says the page has stopped
        }
        if (child > 0) _exit(0);
        ::close(listener);
        listener = -1;
    }

    // WebKit's own processes must not inherit the sockets: they would keep
    // the connections open after we are gone.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (listener >= 0) {
        fcntl(listener, F_SETFD, FD_CLOEXEC);
        fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK);
        helper.listener = listener;
    }

    if (const char* trace = std::getenv("QUOR_WEBVIEW_TRACE")) helper.trace = std::fopen(trace, "a");
    // Our web-process module sits in a folder of its own beside this program.
    if (gchar* self = g_file_read_link("/proc/self/exe", nullptr)) {
        gchar* folder = g_path_get_dirname(self);
        gchar* extensions = g_build_filename(folder, "quorvane-webview-page", nullptr);
        gchar* module = g_build_filename(extensions, "quorvane-webview-page.so", nullptr);
        if (g_file_test(module, G_FILE_TEST_IS_REGULAR)) helper.extensions = extensions;
        for (auto* p : {self, folder, extensions, module}) g_free(p);
    }

    if (!gtk_init_check(&argc, &argv)) {
        const char* why = "no display to show the page on";
        std::fprintf(stderr, "quorvane-webview: %s\n", why);
        sendRaw(fd, proto::frame(proto::Type::failed, 0, why));
        return 1;
    }
    // Hosts close and destroy the windows our plugs sit in whenever they like,
    // so X errors about windows already gone are normal here; GDK would end the
    // process on the first one, taking every editor's page with it. One trap,
    // never popped, ignores them all.
    if (auto* display = gdk_display_get_default(); display != nullptr && GDK_IS_X11_DISPLAY(display))
        gdk_x11_display_error_trap_push(display);
    addClient(fd);
    if (helper.listener >= 0) g_unix_fd_add(helper.listener, G_IO_IN, onListener, nullptr);
    gtk_main();

    for (auto& [id, client] : helper.clients) {
        if (client.source != 0) g_source_remove(client.source);
        ::close(client.fd);
        for (const auto& d : client.descriptors) ::close(d.fd);
        client.views.clear();
    }
    helper.clients.clear();
    if (helper.listener >= 0) ::close(helper.listener);
    destroyAllViews();
    for (auto& [id, request] : helper.requests) g_object_unref(request.request);
    helper.requests.clear();
    if (helper.context != nullptr) g_object_unref(helper.context);
    if (helper.trace != nullptr) std::fclose(helper.trace);
    return 0;
}
