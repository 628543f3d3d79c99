#include <libsoup/soup.h>

#include <cstdio>
#include <string>

#include "main/navigation.hpp"
#include "main/window_config.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/resources.hpp"

namespace qs::shell {

namespace {

// Every document but the entry page (the mini-game page, error pages) gets an opaque origin, so a
// frame showing one is never same-origin with the page that holds the bridge and cannot reach
// its objects. 'self' does not match in such a document; the scheme source does. (The entry page
// in a frame runs nothing: the shell API is given to the top frame only.)
std::string policy_for(std::string_view path) {
    auto policy = app::content_security_policy();
    if (path == "/index.html") return policy;
    std::string out;
    for (std::size_t at = 0;;) {
        const auto self = policy.find("'self'", at);
        out.append(policy, at, self == std::string::npos ? std::string::npos : self - at);
        if (self == std::string::npos) break;
        out += "'self' app:";
        at = self + 6;
    }
    return out + "; sandbox allow-scripts allow-popups";
}

// The mini-game page runs in an opaque origin (see above), so the browser fetches its module
// scripts in CORS mode with the origin "null" and refuses them without an allowing answer. Only
// the game's own modules get that answer: they are static code with nothing private in them, and
// every other file of the scheme keeps refusing opaque-origin readers.
bool shared_with_opaque_frames(std::string_view path) {
    return path.starts_with("/clicker/") && path.ends_with(".js");
}

void respond(WebKitURISchemeRequest* request, std::string_view path, int status, const char* reason,
             std::string_view mime, const void* data, std::size_t size) {
    GInputStream* stream =
        g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    // Once custom headers are set the web view takes the type from them only.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", std::string(mime).c_str());
    soup_message_headers_replace(headers, "Content-Security-Policy", policy_for(path).c_str());
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    if (status == 200 && shared_with_opaque_frames(path)) {
        soup_message_headers_replace(headers, "Access-Control-Allow-Origin", "null");
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    static constexpr char kNotFound[] = "introuvable\n";
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const auto parts = app::split_url(uri != nullptr ? uri : "");
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path != nullptr ? raw_path : "";
    if (char* decoded = g_uri_unescape_string(path.c_str(), nullptr)) {
        path = decoded;
        g_free(decoded);
    } else {
        path.clear();  // an escape that decodes to a NUL byte: no such file
    }
    if (path == "/") path = "/index.html";
    const Resource* file = nullptr;
    if (parts.host == app::kPageHost && path.starts_with('/')) {
        file = find_resource(std::string_view(path).substr(1));
    }
    const auto& shell = *static_cast<const Shell*>(data);
    if (shell.trace_startup) {  // the path as requested, still escaped: one line per request
        std::fprintf(stderr, "[shell] served %s %lld\n", raw_path != nullptr ? raw_path : "",
                     static_cast<long long>((g_get_monotonic_time() - shell.started_us) / 1000));
    }
    if (file == nullptr) {
        respond(request, path, 404, "Not Found", "text/plain; charset=utf-8", kNotFound,
                sizeof(kNotFound) - 1);
        return;
    }
    respond(request, path, 200, "OK", app::mime_type(file->name), file->data, file->size);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const Shell& shell) {
    const std::string scheme(app::kPageScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve,
                                           const_cast<Shell*>(&shell), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace qs::shell
