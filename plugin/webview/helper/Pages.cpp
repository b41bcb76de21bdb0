// The helper's pages: one web view each, in the one web context of this
// process, with the bridge the page talks through (window.__JUCE__), the
// scripts that deliver the plug-in's events until the page's own socket takes
// over, and the rules that keep a page to the plug-in's own content.

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "Compositing.h"
#include "Helper.h"
#include "bridge_inject.js.h"

namespace quor::webview {

namespace {

// ---- page scripts -----------------------------------------------------------

void runNextScript(Helper& helper, View& view);
void handOverSocket(Helper& helper, View& view);

void scriptDone(GObject* object, GAsyncResult* result, gpointer data) {
    const auto ref = *static_cast<Ref*>(data);
    delete static_cast<Ref*>(data);
    GError* error = nullptr;
    if (auto* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error))
        g_object_unref(value);
    if (error != nullptr) g_error_free(error);  // the page may not be ready yet: nothing to do
    if (auto* view = ref.helper->findView(ref.id)) {
        view->evaluating = false;
        runNextScript(*ref.helper, *view);
        handOverSocket(*ref.helper, *view);
    }
}

void runNextScript(Helper& helper, View& view) {
    if (view.evaluating || view.pending.empty() || view.web == nullptr || view.ending) return;
    auto script = std::move(view.pending.front().first);
    view.pending.pop_front();
    view.evaluating = true;
    webkit_web_view_evaluate_javascript(view.web, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, scriptDone, new Ref{&helper, view.id});
}

}  // namespace

// ---- the page's own socket ------------------------------------------------------

void forgetSocket(View& view) {
    if (view.hello != nullptr) g_object_unref(view.hello);
    view.hello = nullptr;
    if (view.channel >= 0) ::close(view.channel);
    view.channel = -1;
}

namespace {

// The page's end goes to the module once every event before the switch has
// been run as a script, so that none of those comes after a newer one.
void handOverSocket(Helper& helper, View& view) {
    if (view.channel < 0 || view.hello == nullptr || view.evaluating || !view.pending.empty()) return;
    GUnixFDList* fds = g_unix_fd_list_new();
    const bool passed = g_unix_fd_list_append(fds, view.channel, nullptr) >= 0;
    if (passed) webkit_user_message_send_reply(view.hello, webkit_user_message_new_with_fd_list("quor.channel", nullptr, fds));
    g_object_unref(fds);
    forgetSocket(view);
    if (passed) helper.traceLine("page", "events go over the page's own socket");
}

// Our module in a new page asks for its socket: the plug-in makes it.
gboolean onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    if (std::string_view(webkit_user_message_get_name(message)) != "quor.hello") return FALSE;
    auto& helper = helperOf(data);
    auto* view = viewOf(data);
    if (view == nullptr || view->ending) return FALSE;  // unanswered: the page stays with scripts
    forgetSocket(*view);  // a request of a page made before this one
    view->hello = WEBKIT_USER_MESSAGE(g_object_ref(message));
    view->asked = helper.nextSocketRequest++;
    sendFrame(helper, *view, proto::Type::pageSocket, proto::idPrefix(view->asked));
    return TRUE;
}

}  // namespace

void takeSocket(Helper& helper, View& view, std::string_view payload, int descriptor) {
    std::uint32_t request;
    std::string_view rest;
    if (view.ending || view.hello == nullptr || !proto::splitId(payload, request, rest) || request != view.asked) {
        ::close(descriptor);  // for a page that has gone or been made anew
        return;
    }
    if (view.channel >= 0) ::close(view.channel);
    view.channel = descriptor;
    handOverSocket(helper, view);
}

void deliverEvent(Helper& helper, View& view, std::string_view json, bool latestWins) {
    helper.traceLine("in", json);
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
    runNextScript(helper, view);
}

namespace {

// The page's window.__JUCE__ (bridge_inject.js), with the editor's
// initialisation data in place of its placeholder.
constexpr std::string_view bridgeText(bridgeInjectJs, sizeof bridgeInjectJs - 1);
// The build checks that the script holds it (embed_text.cmake's REQUIRE); a
// compile-time find is not a constant expression in sanitized builds.
constexpr std::string_view initialisationPlaceholder = "__QUOR_INITIALISATION_DATA__";

std::string bridgeScript(std::string_view initialisationData) {
    const auto at = bridgeText.find(initialisationPlaceholder);
    if (at == std::string_view::npos) return std::string(bridgeText);
    std::string s(bridgeText.substr(0, at));
    s.append(initialisationData.empty() ? std::string_view("{}") : initialisationData);
    s.append(bridgeText.substr(at + initialisationPlaceholder.size()));
    return s;
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto& helper = helperOf(data);
    const auto* view = viewOf(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (view == nullptr || view->ending || !jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    const std::string_view json(text);
    if (json.size() <= proto::maxPayload) {
        helper.traceLine("out", json);
        sendFrame(helper, *view, proto::Type::pageEvent, json);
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

void onPageLog(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto& helper = helperOf(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    gchar* text = jsc_value_to_string(value);
    helper.traceLine("page", text);
    g_free(text);
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto& helper = helperOf(data);
    helper.traceLine("page", std::string("load failed: ") + uri + ": " + (error != nullptr ? error->message : ""));
    return FALSE;
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    const auto& helper = helperOf(data);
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

bool compositing(Helper& helper) {
    if (helper.compositing < 0) {
        const char* setting = std::getenv("QUOR_WEBVIEW_COMPOSITING");
        // Only asked for when the variable does not decide.
        const bool decided = setting != nullptr && quor::webview::compositingWanted("", setting) !=
                                                       quor::webview::compositingWanted("gpu", setting);
        const auto renderer = decided ? std::string() : glRenderer();
        helper.compositing = quor::webview::compositingWanted(renderer, setting) ? 1 : 0;
        if (helper.trace != nullptr)
            helper.traceLine("compositing", (helper.compositing != 0 ? "on, renderer: " : "off, renderer: ") +
                                                (decided ? std::string("(not asked)") : renderer));
    }
    return helper.compositing != 0;
}

// The one context of this process, made with the folders the first page names
// (every editor of one host names the same).
bool ensureContext(Helper& helper, std::string_view root, const std::string& data, const std::string& cache) {
    if (helper.context != nullptr) return std::string_view(helper.root) == root;
    helper.root = std::string(root);
    auto* manager = data.empty() ? webkit_website_data_manager_new_ephemeral()
                                 : webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
    helper.context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(helper.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    registerScheme(helper);
    if (!helper.extensions.empty())
        g_signal_connect(helper.context, "initialize-web-extensions", G_CALLBACK(+[](WebKitWebContext* context, gpointer data) {
                             webkit_web_context_set_web_extensions_directory(context,
                                                                             static_cast<Helper*>(data)->extensions.c_str());
                         }),
                         &helper);
    return true;
}

}  // namespace

void destroyView(Helper& helper, std::uint32_t id) {
    const auto it = helper.views.find(id);
    if (it == helper.views.end()) return;
    auto& view = it->second;
    view.ending = true;
    detach(helper, view);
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
    g_signal_handlers_disconnect_by_data(view.web, view.ref.get());
    g_signal_handlers_disconnect_by_data(view.content, view.ref.get());
    gtk_widget_destroy(GTK_WIDGET(view.web));
    g_object_unref(view.web);
    g_object_unref(view.content);
    helper.views.erase(it);
}

namespace {

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto& helper = helperOf(data);
    auto* view = viewOf(data);
    if (view == nullptr || view->ending) return;
    view->ending = true;
    std::fprintf(stderr, "quorvane-webview: a page's web process stopped\n");
    sendFrame(helper, *view, proto::Type::failed, "the page's web process stopped");
    // Not from inside the view's own signal.
    callLater(*static_cast<Ref*>(data), destroyView);
}

}  // namespace

void createView(Helper& helper, Client& client, std::uint32_t remote, std::string_view payload) {
    if (remote == 0 || client.views.count(remote) != 0) return;
    std::string_view root, rest, dataDir, cacheDir, initData;
    if (!proto::splitNul(payload, root, rest) || !proto::splitNul(rest, dataDir, rest) ||
        !proto::splitNul(rest, cacheDir, initData))
        return;
    if (!ensureContext(helper, root, std::string(dataDir), std::string(cacheDir))) return;

    const auto id = helper.nextView++;
    client.views[remote] = id;
    auto& view = helper.views[id];
    view.id = id;
    view.client = client.id;
    view.remote = remote;
    view.ref = std::make_unique<Ref>(Ref{&helper, id});
    view.content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(view.content, "quor");
    g_signal_connect(view.content, "script-message-received::quor", G_CALLBACK(onScriptMessage), view.ref.get());
    if (helper.trace != nullptr) {
        webkit_user_content_manager_register_script_message_handler(view.content, "quorlog");
        g_signal_connect(view.content, "script-message-received::quorlog", G_CALLBACK(onPageLog), view.ref.get());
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
        settings, compositing(helper) ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    GdkRGBA background{0x12 / 255.0, 0x13 / 255.0, 0x15 / 255.0, 1.0};
    webkit_web_view_set_background_color(view.web, &background);
    g_signal_connect(view.web, "decide-policy", G_CALLBACK(onDecidePolicy), view.ref.get());
    g_signal_connect(view.web, "create", G_CALLBACK(onCreate), view.ref.get());
    g_signal_connect(view.web, "permission-request", G_CALLBACK(onPermission), view.ref.get());
    g_signal_connect(view.web, "context-menu", G_CALLBACK(onContextMenu), view.ref.get());
    g_signal_connect(view.web, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), view.ref.get());
    g_signal_connect(view.web, "user-message-received", G_CALLBACK(onUserMessage), view.ref.get());
    if (helper.trace != nullptr) g_signal_connect(view.web, "load-failed", G_CALLBACK(onLoadFailed), view.ref.get());
}

void destroyAllViews(Helper& helper) {
    while (!helper.views.empty()) destroyView(helper, helper.views.begin()->first);
}

}  // namespace quor::webview
