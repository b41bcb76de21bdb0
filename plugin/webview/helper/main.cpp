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

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "Helper.h"

namespace quor::webview {

View* Helper::findView(std::uint32_t id) {
    const auto it = views.find(id);
    return it == views.end() ? nullptr : &it->second;
}

View* Helper::findView(WebKitWebView* web) {
    for (auto& [id, view] : views)
        if (view.web == web) return &view;
    return nullptr;
}

void Helper::traceLine(const char* direction, std::string_view text) {
    if (trace == nullptr) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    if (text.size() > 300) text = text.substr(0, 300);
    std::string line(text);
    for (auto& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(trace, "%lld %s %s\n", static_cast<long long>(ms), direction, line.c_str());
    std::fflush(trace);
}

void Helper::quit() {
    if (quitting) return;
    quitting = true;
    // Nobody waits for this process now: should its teardown hang, it ends anyway.
    alarm(10);
    gtk_main_quit();
}

View* viewOf(gpointer data) {
    const auto* ref = static_cast<const Ref*>(data);
    return ref->helper->findView(ref->id);
}

void callLater(const Ref& ref, void (*fn)(Helper&, std::uint32_t)) {
    struct Call {
        Ref ref;
        void (*fn)(Helper&, std::uint32_t);
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            const auto* call = static_cast<Call*>(data);
            call->fn(*call->ref.helper, call->ref.id);
            return G_SOURCE_REMOVE;
        },
        new Call{ref, fn}, [](gpointer data) { delete static_cast<Call*>(data); });
}

}  // namespace quor::webview

int main(int argc, char** argv) {
    using namespace quor::webview;
    Helper helper;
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
    addClient(helper, fd);
    if (helper.listener >= 0) g_unix_fd_add(helper.listener, G_IO_IN, onListener, &helper);
    gtk_main();

    for (auto& [id, client] : helper.clients) {
        if (client.source != 0) g_source_remove(client.source);
        ::close(client.fd);
        for (const auto& d : client.descriptors) ::close(d.fd);
        client.views.clear();
    }
    helper.clients.clear();
    if (helper.listener >= 0) ::close(helper.listener);
    destroyAllViews(helper);
    for (auto& [id, request] : helper.requests) g_object_unref(request.request);
    helper.requests.clear();
    if (helper.context != nullptr) g_object_unref(helper.context);
    if (helper.trace != nullptr) std::fclose(helper.trace);
    return 0;
}
