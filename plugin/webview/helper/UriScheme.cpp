// The custom scheme the pages are served from: each request a page makes is
// passed to the plug-in of the editor that shows it and finished with the
// plug-in's answer (QUOR_WEBVIEW_TEST_PAGE stands in for index.html).

#include <cstdlib>

#include "Helper.h"

namespace quor::webview {

namespace {

constexpr const char* scheme = "quor";

}  // namespace

void refuse(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

namespace {

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto& helper = *static_cast<Helper*>(data);
    // The editor that owns the page answers; a request from a page that is
    // going (or from none) is refused here.
    const auto* view = helper.findView(webkit_uri_scheme_request_get_web_view(request));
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
    sendFrame(helper, *view, proto::Type::request, proto::idPrefix(id) + path);
}

}  // namespace

// Every page's resources come from the plug-in over this one scheme, and all
// that WebKit is told about the scheme is told here.
void registerScheme(Helper& helper) {
    webkit_web_context_register_uri_scheme(helper.context, scheme, onSchemeRequest, &helper, nullptr);
    auto* security = webkit_web_context_get_security_manager(helper.context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
}

void finishRequest(Helper& helper, std::uint32_t view, std::uint32_t id, const std::string_view* mime, std::string_view bytes) {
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

}  // namespace quor::webview
