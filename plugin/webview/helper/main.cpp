// quorvane-webview: shows the editor's page for the plug-in that started it.
//
// Started by the plug-in with one end of a socket pair as descriptor 3 (see
// Protocol.h for the frames). It serves the page from a custom scheme whose
// every request is answered by the plug-in, gives the page the script bridge
// window.__JUCE__, forwards page events, and shows its web view inside a
// GtkPlug embedded in the editor's window. It quits when the plug-in closes the
// socket (editor closed, host gone) and reports, then quits, when it cannot go
// on (no display, the page's web process crashed). It opens no network port.
//
// QUOR_WEBVIEW_TRACE=FILE appends one line per event (milliseconds since start,
// direction, the event's first bytes) for the end-to-end tests, and the page's
// errors, blocked requests and failed loads as "page" lines;
// QUOR_WEBVIEW_TEST_SCRIPT=FILE adds that script to every page, at its end.

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>

#include "../Protocol.h"

namespace proto = quor::webview::protocol;

namespace {

constexpr const char* scheme = "quor";

struct Helper {
    int fd = -1;
    proto::FrameReader reader;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* plug = nullptr;
    std::string root;
    std::map<std::uint32_t, WebKitURISchemeRequest*> requests;
    std::uint32_t nextRequest = 1;
    // Scripts to run in the page, one evaluation at a time: WebKit queues
    // evaluations without bound while a page is stalled.
    std::deque<std::pair<std::string, bool>> pending;  // script, latest-wins
    bool evaluating = false;
    FILE* trace = nullptr;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool quitting = false;
};

Helper helper;

void traceLine(const char* direction, std::string_view text) {
    if (helper.trace == nullptr) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - helper.start).count();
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
    gtk_main_quit();
}

// Blocking send: the plug-in side never blocks, so this cannot deadlock; if the
// plug-in is gone the send fails and we quit.
void sendFrame(proto::Type type, std::string_view payload) {
    if (helper.fd < 0) return;
    const auto bytes = proto::frame(type, payload);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::send(helper.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(helper.fd, &set);
            select(helper.fd + 1, nullptr, &set, nullptr, nullptr);
            continue;
        }
        if (n <= 0) {
            quit();
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void failAndQuit(const char* why) {
    std::fprintf(stderr, "quorvane-webview: %s\n", why);
    sendFrame(proto::Type::failed, why);
    quit();
}

// ---- page scripts -----------------------------------------------------------

void runNextScript();

void scriptDone(GObject* object, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    if (auto* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error))
        g_object_unref(value);
    if (error != nullptr) g_error_free(error);  // the page may not be ready yet: nothing to do
    helper.evaluating = false;
    runNextScript();
}

void runNextScript() {
    if (helper.evaluating || helper.pending.empty() || helper.view == nullptr) return;
    auto script = std::move(helper.pending.front().first);
    helper.pending.pop_front();
    helper.evaluating = true;
    webkit_web_view_evaluate_javascript(helper.view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, scriptDone, nullptr);
}

void deliverEvent(std::string_view json, bool latestWins) {
    traceLine("in", json);
    std::string script = "window.__JUCE__&&window.__JUCE__.backend.__deliver(";
    script.append(json);
    script.append(");");
    if (latestWins) {
        for (auto it = helper.pending.begin(); it != helper.pending.end(); ++it)
            if (it->second) {
                helper.pending.erase(it);
                break;
            }
    }
    // A page that stops taking scripts for long only ever holds this many.
    if (helper.pending.size() >= 1024) helper.pending.pop_front();
    helper.pending.emplace_back(std::move(script), latestWins);
    runNextScript();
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

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    const std::string_view json(text);
    if (json.size() <= proto::maxPayload) {
        traceLine("out", json);
        sendFrame(proto::Type::pageEvent, json);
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

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
    // What follows the root: path and query, e.g. "/js/ui.js?x".
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    auto prefix = std::string_view(helper.root);
    if (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
    const std::string path(uri.substr(uri.rfind(prefix, 0) == 0 ? prefix.size() : 0));
    const auto id = helper.nextRequest++;
    helper.requests[id] = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    sendFrame(proto::Type::request, proto::idPrefix(id) + path);
}

void finishRequest(std::uint32_t id, const std::string_view* mime, std::string_view bytes) {
    const auto it = helper.requests.find(id);
    if (it == helper.requests.end()) return;
    auto* request = it->second;
    helper.requests.erase(it);
    if (mime != nullptr) {
        GBytes* data = g_bytes_new(bytes.data(), bytes.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
        const std::string type(*mime);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes.size()), type.c_str());
        g_object_unref(stream);
        g_bytes_unref(data);
    } else {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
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

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
    failAndQuit("the page's web process stopped");
}

// ---- the window ---------------------------------------------------------------

// Takes the view out of the plug and lets the plug go; the view keeps its page.
void detach() {
    if (helper.plug == nullptr) return;
    auto* plug = helper.plug;
    helper.plug = nullptr;
    if (helper.view != nullptr && gtk_widget_get_parent(GTK_WIDGET(helper.view)) == plug)
        gtk_container_remove(GTK_CONTAINER(plug), GTK_WIDGET(helper.view));
    gtk_widget_destroy(plug);
}

// GTK destroys a plug whose embedding window went away; the view must leave it
// first or it is destroyed with it.
gboolean onPlugDelete(GtkWidget* plug, GdkEvent*, gpointer) {
    if (plug == helper.plug) detach();
    return TRUE;
}

void onPlugDestroy(GtkWidget* plug, gpointer) {
    if (plug != helper.plug) return;
    helper.plug = nullptr;
    if (helper.view != nullptr && gtk_widget_get_parent(GTK_WIDGET(helper.view)) == plug)
        gtk_container_remove(GTK_CONTAINER(plug), GTK_WIDGET(helper.view));
}

void attach(std::string_view idText) {
    const std::string text(idText);
    char* end = nullptr;
    const auto window = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || end == nullptr || *end != '\0' || window == 0) return;
    detach();
    if (helper.view == nullptr) return;
    helper.plug = gtk_plug_new(static_cast<Window>(window));
    g_signal_connect(helper.plug, "delete-event", G_CALLBACK(onPlugDelete), nullptr);
    g_signal_connect(helper.plug, "destroy", G_CALLBACK(onPlugDestroy), nullptr);
    gtk_container_add(GTK_CONTAINER(helper.plug), GTK_WIDGET(helper.view));
    gtk_widget_show_all(helper.plug);
}

// ---- the socket ---------------------------------------------------------------

void createView(std::string_view payload) {
    if (helper.view != nullptr) return;
    std::string_view root, rest, dataDir, cacheDir, initData;
    if (!proto::splitNul(payload, root, rest) || !proto::splitNul(rest, dataDir, rest) ||
        !proto::splitNul(rest, cacheDir, initData))
        return;
    helper.root = std::string(root);

    const std::string data(dataDir), cache(cacheDir);
    auto* manager = data.empty() ? webkit_website_data_manager_new_ephemeral()
                                 : webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
    helper.context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(helper.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(helper.context, scheme, onSchemeRequest, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager(helper.context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);

    helper.content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(helper.content, "quor");
    g_signal_connect(helper.content, "script-message-received::quor", G_CALLBACK(onScriptMessage), nullptr);
    if (helper.trace != nullptr) {
        webkit_user_content_manager_register_script_message_handler(helper.content, "quorlog");
        g_signal_connect(helper.content, "script-message-received::quorlog", G_CALLBACK(onPageLog), nullptr);
        auto* log = webkit_user_script_new(pageLogScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(helper.content, log);
        webkit_user_script_unref(log);
    }
    const auto bridge = bridgeScript(initData);
    auto* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(helper.content, script);
    webkit_user_script_unref(script);
    if (const char* testScript = std::getenv("QUOR_WEBVIEW_TEST_SCRIPT")) {
        gchar* text = nullptr;
        if (g_file_get_contents(testScript, &text, nullptr, nullptr)) {
            auto* extra = webkit_user_script_new(text, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
            webkit_user_content_manager_add_script(helper.content, extra);
            webkit_user_script_unref(extra);
            g_free(text);
        }
    }

    helper.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", helper.context,
                                               "user-content-manager", helper.content, nullptr));
    g_object_ref_sink(helper.view);
    auto* settings = webkit_web_view_get_settings(helper.view);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    GdkRGBA background{0x12 / 255.0, 0x13 / 255.0, 0x15 / 255.0, 1.0};
    webkit_web_view_set_background_color(helper.view, &background);
    g_signal_connect(helper.view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
    g_signal_connect(helper.view, "create", G_CALLBACK(onCreate), nullptr);
    g_signal_connect(helper.view, "permission-request", G_CALLBACK(onPermission), nullptr);
    g_signal_connect(helper.view, "context-menu", G_CALLBACK(onContextMenu), nullptr);
    g_signal_connect(helper.view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), nullptr);
    if (helper.trace != nullptr) g_signal_connect(helper.view, "load-failed", G_CALLBACK(onLoadFailed), nullptr);
}

void onFrame(proto::Type type, std::string_view payload) {
    switch (type) {
        case proto::Type::init:
            createView(payload);
            break;
        case proto::Type::navigate:
            if (helper.view != nullptr) {
                const std::string url(payload);
                if (url.rfind(helper.root, 0) == 0) webkit_web_view_load_uri(helper.view, url.c_str());
            }
            break;
        case proto::Type::event:
        case proto::Type::latestEvent:
            deliverEvent(payload, type == proto::Type::latestEvent);
            break;
        case proto::Type::resource: {
            std::uint32_t id;
            std::string_view rest, mime, bytes;
            if (proto::splitId(payload, id, rest) && proto::splitNul(rest, mime, bytes)) finishRequest(id, &mime, bytes);
            break;
        }
        case proto::Type::noResource: {
            std::uint32_t id;
            std::string_view rest;
            if (proto::splitId(payload, id, rest)) finishRequest(id, nullptr, {});
            break;
        }
        case proto::Type::attach:
            attach(payload);
            break;
        case proto::Type::detach:
            detach();
            break;
        default:
            break;  // frames for the other direction mean nothing here
    }
}

gboolean onSocket(gint fd, GIOCondition, gpointer) {
    char buffer[65536];
    for (;;) {
        const auto n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            helper.reader.feed(buffer, static_cast<std::size_t>(n), onFrame,
                               [](const char* why) { std::fprintf(stderr, "quorvane-webview: dropped an %s\n", why); });
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
        // End of file or any error (a reset when the host was killed): the end.
        // WebKit writes local storage to disk a moment after the page changes
        // it, so the page goes away at once but the process a little later.
        helper.fd = -1;
        detach();
        g_timeout_add(1500, [](gpointer) -> gboolean { quit(); return G_SOURCE_REMOVE; }, nullptr);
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
    // WebKit's own processes must not inherit the socket: it would keep the
    // connection open after we are gone.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    helper.fd = fd;

    if (const char* trace = std::getenv("QUOR_WEBVIEW_TRACE")) helper.trace = std::fopen(trace, "a");

    if (!gtk_init_check(&argc, &argv)) {
        const char* why = "no display to show the page on";
        std::fprintf(stderr, "quorvane-webview: %s\n", why);
        sendFrame(proto::Type::failed, why);
        return 1;
    }
    g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onSocket, nullptr);
    gtk_main();

    helper.fd = -1;
    ::close(fd);
    detach();
    for (auto& [id, request] : helper.requests) g_object_unref(request);
    helper.requests.clear();
    if (helper.view != nullptr) {
        gtk_widget_destroy(GTK_WIDGET(helper.view));
        g_object_unref(helper.view);
    }
    if (helper.content != nullptr) g_object_unref(helper.content);
    if (helper.context != nullptr) g_object_unref(helper.context);
    if (helper.trace != nullptr) std::fclose(helper.trace);
    return 0;
}
