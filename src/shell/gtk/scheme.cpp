/*
 * Serves the launcher's compiled-in pages under the page scheme. register_page_scheme routes every
 * request of the scheme to serve, which decodes the path, traces it when asked, and gets the
 * bytes, status, reason and headers from answer_page. respond then wraps these in a memory stream
 * and a response carrying those headers. The Shell given at registration is kept as user data with
 * no destroy function and read on each request, so it must outlive the context.
 */
#include <libsoup/soup.h>

#include <cstdio>
#include <string>

#include "main/navigation.hpp"
#include "main/window_config.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/pages.hpp"

namespace qs::shell {

namespace {

void respond(WebKitURISchemeRequest* request, const PageAnswer& answer) {
    // The stream wraps answer.data without copying it and with no free function, so that buffer
    // must stay valid while the response is read.
    GInputStream* stream = g_memory_input_stream_new_from_data(
        answer.data, static_cast<gssize>(answer.size), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.size));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                          answer.reason);
    // Once custom headers are set the web view takes the type from them only.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& header : answer.headers) {
        soup_message_headers_replace(headers, header.name.c_str(), header.value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    // After the response is handed to the request, the local references to response and stream are
    // dropped.
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // The host comes from the full URI and the path from the request; both go to answer_page.
    const auto parts = app::split_url(uri != nullptr ? uri : "");
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path != nullptr ? raw_path : "";
    // An escaped path such as "/img%20a.png" is looked up as "/img a.png".
    if (char* decoded = g_uri_unescape_string(path.c_str(), nullptr)) {
        path = decoded;
        g_free(decoded);
    } else {
        path.clear();  // an escape that decodes to a NUL byte: no such file
    }
    const auto& shell = *static_cast<const Shell*>(data);
    if (shell.trace_startup) {  // the path as requested, still escaped: one line per request
        std::fprintf(stderr, "[shell] served %s %lld\n", raw_path != nullptr ? raw_path : "",
                     static_cast<long long>((g_get_monotonic_time() - shell.started_us) / 1000));
    }
    respond(request, answer_page(parts.host, std::move(path)));
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const Shell& shell) {
    const std::string scheme(app::kPageScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve,
                                           const_cast<Shell*>(&shell), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // The engine then treats the scheme like https in its secure-context and cross-origin checks.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace qs::shell
