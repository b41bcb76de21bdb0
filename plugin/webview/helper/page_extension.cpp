// quorvane-webview-page: the helper's own code inside each page's web process
// (WebKit loads it from the folder the helper names). It takes the plug-in's
// events to the page without a script evaluation each: every page gets a
// socket of its own (the reply to the "quor.hello" this module sends when the
// page is made), whose other end the plug-in holds and writes the events to
// as frames (Protocol.h, view id 0), so they pass no other process; here they
// are parsed as JSON data, never run as code, and given to the bridge's
// window.__JUCE__.backend.__deliver on the page's main thread. Of several
// ticks read at once only the newest goes to the page. Without this module
// (or before its socket arrives) the helper evaluates scripts as before.

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <utility>
#include <vector>

#include "../Protocol.h"

namespace proto = quor::webview::protocol;

namespace {

// One per page, kept with it.
struct Channel {
    int fd = -1;
    guint source = 0;
    proto::FrameReader reader;
    JSCContext* context = nullptr;  // the main frame's current document's, main world
    JSCValue* deliver = nullptr;    // its bridge's, looked up once
};

constexpr const char* channelKey = "quor-channel";

void forgetDocument(Channel& channel) {
    if (channel.deliver != nullptr) g_object_unref(channel.deliver);
    if (channel.context != nullptr) g_object_unref(channel.context);
    channel.deliver = nullptr;
    channel.context = nullptr;
}

void closeChannel(Channel& channel) {
    if (channel.source != 0) g_source_remove(channel.source);
    channel.source = 0;
    if (channel.fd >= 0) ::close(channel.fd);
    channel.fd = -1;
    channel.reader = {};
}

void destroyChannel(gpointer data) {
    auto* channel = static_cast<Channel*>(data);
    closeChannel(*channel);
    forgetDocument(*channel);
    delete channel;
}

JSCValue* property(JSCValue* object, const char* name) {
    if (object == nullptr || !jsc_value_is_object(object)) return nullptr;
    return jsc_value_object_get_property(object, name);
}

// window.__JUCE__.backend.__deliver of the document, or null before the
// bridge is there.
JSCValue* findDeliver(JSCContext* context) {
    JSCValue* global = jsc_context_get_global_object(context);
    JSCValue* juce = property(global, "__JUCE__");
    JSCValue* backend = property(juce, "backend");
    JSCValue* deliver = property(backend, "__deliver");
    for (auto* v : {global, juce, backend})
        if (v != nullptr) g_object_unref(v);
    jsc_context_clear_exception(context);
    if (deliver != nullptr && !jsc_value_is_function(deliver)) {
        g_object_unref(deliver);
        deliver = nullptr;
    }
    return deliver;
}

void deliver(Channel& channel, const std::string& json) {
    if (channel.context == nullptr) return;  // no document yet
    if (channel.deliver == nullptr) channel.deliver = findDeliver(channel.context);
    if (channel.deliver == nullptr) return;  // no bridge (yet): dropped, as a script would find none
    JSCContext* context = channel.context;
    JSCValue* message = jsc_value_new_from_json(context, json.c_str());
    if (message != nullptr && jsc_value_is_array(message)) {
        if (JSCValue* result = jsc_value_function_call(channel.deliver, JSC_TYPE_VALUE, message, G_TYPE_NONE))
            g_object_unref(result);
    }
    if (message != nullptr) g_object_unref(message);
    jsc_context_clear_exception(context);
}

gboolean onReadable(gint fd, GIOCondition, gpointer data) {
    auto& channel = *static_cast<Channel*>(data);
    std::vector<std::pair<bool, std::string>> events;  // latest-wins, JSON
    bool ended = false;
    char buffer[65536];
    for (;;) {
        const auto n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            channel.reader.feed(
                buffer, static_cast<std::size_t>(n),
                [&](proto::Type type, std::uint32_t, std::string_view payload) {
                    if (type == proto::Type::event || type == proto::Type::latestEvent)
                        events.emplace_back(type == proto::Type::latestEvent, std::string(payload));
                },
                [](const char* why) { g_warning("quorvane-webview-page: dropped an %s", why); });
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        ended = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        break;
    }
    std::size_t newest = events.size();
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i].first) newest = i;
    for (std::size_t i = 0; i < events.size(); ++i)
        if (!events[i].first || i == newest) deliver(channel, events[i].second);
    if (!ended) return G_SOURCE_CONTINUE;
    // The plug-in closed its end (the page goes, or has a new socket) or is gone.
    channel.source = 0;  // removed by returning so
    closeChannel(channel);
    return G_SOURCE_REMOVE;
}

void onChannel(GObject* source, GAsyncResult* result, gpointer) {
    auto* page = WEBKIT_WEB_PAGE(source);
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(page, result, nullptr);
    if (reply == nullptr) return;  // a helper that keeps to scripts
    auto* channel = static_cast<Channel*>(g_object_get_data(G_OBJECT(page), channelKey));
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    const int fd = channel != nullptr && fds != nullptr && g_unix_fd_list_get_length(fds) == 1
                       ? g_unix_fd_list_get(fds, 0, nullptr)
                       : -1;
    g_object_unref(reply);
    if (fd < 0) return;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    closeChannel(*channel);
    channel->fd = fd;
    channel->source = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, channel);
}

void onPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    auto* channel = new Channel;
    g_object_set_data_full(G_OBJECT(page), channelKey, channel, destroyChannel);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new("quor.hello", nullptr), nullptr, onChannel,
                                         nullptr);
}

// A new document (a load or reload) in the page's main frame, with a bridge
// of its own to come.
void onWindowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    if (auto* channel = static_cast<Channel*>(g_object_get_data(G_OBJECT(page), channelKey))) {
        forgetDocument(*channel);
        channel->context = webkit_frame_get_js_context(frame);
    }
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(onWindowObjectCleared),
                     nullptr);
}
