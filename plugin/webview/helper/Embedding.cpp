// The page's window inside the editor's: a GtkPlug in the editor's X window,
// attached and detached as the editor shows and hides it, sized by that
// window alone, and the page told whether it is shown.

#include <gtk/gtkx.h>

#include <cstdlib>

#include "Helper.h"

namespace quor::webview {

namespace {

void unfollowSocket(View& view);

// The page stops drawing while its window is not shown. WebKit tells it only
// of what it sees itself, so the helper tells it when its plug is taken away
// or unmapped by the editor, and when it is shown again.
void tellShown(Helper& helper, View& view, bool shown) {
    if (view.web == nullptr || view.pageShown == shown) return;
    view.pageShown = shown;
    const std::string script = std::string("window.dispatchEvent(new CustomEvent('quorvane-window', { detail: { shown: ") +
                               (shown ? "true" : "false") + " } }));";
    webkit_web_view_evaluate_javascript(view.web, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    if (helper.trace != nullptr) helper.traceLine("shown", shown ? "1" : "0");
}

}  // namespace

void detach(Helper& helper, View& view) {
    unfollowSocket(view);
    if (view.plug == nullptr) return;
    tellShown(helper, view, false);
    auto* plug = view.plug;
    view.plug = nullptr;
    if (view.web != nullptr && gtk_widget_get_parent(GTK_WIDGET(view.web)) == plug)
        gtk_container_remove(GTK_CONTAINER(plug), GTK_WIDGET(view.web));
    gtk_widget_destroy(plug);
}

namespace {

// GTK destroys a plug whose embedding window went away; the view must leave it
// first or it is destroyed with it.
gboolean onPlugDelete(GtkWidget* plug, GdkEvent*, gpointer data) {
    if (auto* view = viewOf(data); view != nullptr && view->plug == plug) detach(helperOf(data), *view);
    return TRUE;
}

void onPlugDestroy(GtkWidget* plug, gpointer data) {
    auto* view = viewOf(data);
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
    if (auto* view = viewOf(data); view != nullptr && view->plug != nullptr && view->socket != nullptr &&
                                     event->xconfigure.window == GDK_WINDOW_XID(view->socket))
        resizePlug(*view, event->xconfigure.width, event->xconfigure.height);
    return GDK_FILTER_CONTINUE;
}

void followSocket(View& view, GdkWindow* socket) {
    view.socket = GDK_WINDOW(g_object_ref(socket));
    // Watched first, so that no change after the size read below goes unseen.
    gdk_window_set_events(socket, static_cast<GdkEventMask>(gdk_window_get_events(socket) | GDK_STRUCTURE_MASK));
    gdk_window_add_filter(socket, onSocketEvent, view.ref.get());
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
    auto* view = viewOf(data);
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
    if (auto* view = viewOf(data); view != nullptr && view->plug == plug) {
        view->plugShown = true;
        tellShown(helperOf(data), *view, true);
    }
    return FALSE;
}

gboolean onPlugUnmapped(GtkWidget* plug, GdkEvent*, gpointer data) {
    if (auto* view = viewOf(data); view != nullptr && view->plug == plug) tellShown(helperOf(data), *view, false);
    return FALSE;
}

void unfollowSocket(View& view) {
    if (view.wakeEditor != 0) g_source_remove(view.wakeEditor);
    view.wakeEditor = 0;
    if (view.socket == nullptr) return;
    gdk_window_remove_filter(view.socket, onSocketEvent, view.ref.get());
    g_object_unref(view.socket);
    view.socket = nullptr;
}

}  // namespace

void attach(Helper& helper, View& view, std::string_view idText) {
    const std::string text(idText);
    char* end = nullptr;
    const auto window = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || end == nullptr || *end != '\0' || window == 0) return;
    detach(helper, view);
    if (view.web == nullptr || view.ending) return;
    view.plug = gtk_plug_new(static_cast<Window>(window));
    g_signal_connect(view.plug, "delete-event", G_CALLBACK(onPlugDelete), view.ref.get());
    g_signal_connect(view.plug, "destroy", G_CALLBACK(onPlugDestroy), view.ref.get());
    // A window already gone (the editor was hidden or closed again at once):
    // GTK would make the plug a window of its own, in no editor.
    auto* socket = gtk_plug_get_socket_window(GTK_PLUG(view.plug));
    if (socket == nullptr) {
        gtk_widget_destroy(view.plug);
        return;
    }
    followSocket(view, socket);
    gtk_container_add(GTK_CONTAINER(view.plug), GTK_WIDGET(view.web));
    g_signal_connect(view.plug, "map-event", G_CALLBACK(onPlugMapped), view.ref.get());
    g_signal_connect(view.plug, "unmap-event", G_CALLBACK(onPlugUnmapped), view.ref.get());
    gtk_widget_show_all(view.plug);
    view.plugShown = false;
    view.wakes = 0;
    view.wakeEditor = g_timeout_add(50, onWakeEditor, view.ref.get());
}

}  // namespace quor::webview
