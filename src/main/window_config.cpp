/*
 * Derives three values for the embedded window: an application identifier built by reversing a
 * domain's labels, the Content-Security-Policy text, and the MIME type of an embedded file. The
 * functions do not depend on each other. Only content_security_policy reads outside data: it takes
 * the frame sources from the site network on every call, and nothing is cached.
 */
#include "main/window_config.hpp"

#include "platform/text.hpp"
#include "site/network.hpp"

namespace qs::app {

std::string application_id(std::string_view studio_domain) {
    std::string id;
    // Labels are taken right to left, so "quillstone.example" gives "example" then "quillstone",
    // and the result is "example.quillstone.launcher". An empty domain gives just "launcher".
    while (!studio_domain.empty()) {
        const auto dot = studio_domain.rfind('.');
        const auto label =
            dot == std::string_view::npos ? studio_domain : studio_domain.substr(dot + 1);
        studio_domain =
            dot == std::string_view::npos ? std::string_view{} : studio_domain.substr(0, dot);
        // Empty labels, from leading, trailing or doubled dots, are dropped so that no element is
        // empty.
        if (label.empty()) continue;
        std::string element;
        // An element may not start with a digit; only letters, digits and '_' are kept.
        if (label.front() >= '0' && label.front() <= '9') element += '_';
        for (char c : label) {
            const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '_';
            // For example, "3d-arts" becomes "_3d_arts": a '_' is added for the leading digit and
            // the '-' is replaced.
            element += keep ? c : '_';
        }
        id += element + '.';
    }
    return id + "launcher";
}

std::string content_security_policy() {
    std::string frames = "'self'";
    for (const auto& domain : site::network().domains) {
        frames += " https://" + domain;
        frames += " https://*." + domain;
    }
    return "default-src 'self'; "
           "script-src 'self'; "
           "style-src 'self' 'unsafe-inline'; "
           "font-src 'self' data:; "
           "img-src 'self' data: blob: https:; "
           "media-src 'self' blob:; "
           "connect-src 'self' https:; "
           "object-src 'none'; "
           "base-uri 'none'; "
           "form-action 'none'; "
           "frame-src " +
           frames;
}

std::string_view mime_type(std::string_view path) {
    struct Entry {
        std::string_view ext, type;
    };
    static constexpr Entry kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".gif", "image/gif"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".mp3", "audio/mpeg"},
        {".ogg", "audio/ogg"},
        {".oga", "audio/ogg"},
        {".opus", "audio/ogg"},
        {".wav", "audio/wav"},
        {".webm", "video/webm"},
        {".mp4", "video/mp4"},
    };
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    // A dot that comes before the last slash belongs to a folder name, so "dir.v2/readme" has no
    // extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "application/octet-stream";
    }
    // The extension keeps its dot and is lower-cased before the linear search, so "LOGO.PNG"
    // matches ".png". "file." gives "." and falls through.
    const auto ext = platform::ascii_lower(path.substr(dot));
    for (const auto& e : kTypes) {
        if (e.ext == ext) return e.type;
    }
    return "application/octet-stream";
}

}  // namespace qs::app
