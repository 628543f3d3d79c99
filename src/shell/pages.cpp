#include "shell/pages.hpp"

#include <openssl/crypto.h>

#include "main/navigation.hpp"
#include "main/window_config.hpp"
#include "shell/resources.hpp"

namespace qs::shell {

namespace {

// Where 'self' does not match (opaque-origin documents), the pages' own origin still must: the
// scheme source on Linux, where the scheme is ours alone; the exact origin on Windows, where the
// scheme source "https:" would admit every site.
#ifdef _WIN32
constexpr std::string_view kOwnSource = app::kPageOrigin;
#else
constexpr std::string_view kOwnSource = "app:";
#endif

// The mini-game page runs in an opaque origin (see policy_for), so the browser fetches its module
// scripts in CORS mode with the origin "null" and refuses them without an allowing answer. Only
// the game's own modules get that answer: they are static code with nothing private in them, and
// every other page file keeps refusing opaque-origin readers.
bool shared_with_opaque_frames(std::string_view path) {
    return path.starts_with("/clicker/") && path.ends_with(".js");
}

}  // namespace

// Every document but the entry page (the mini-game page, error pages) gets an opaque origin, so a
// frame showing one is never same-origin with the page that holds the bridge and cannot reach
// its objects. (The entry page in a frame runs nothing: the shell API is given to the top frame
// only.)
std::string policy_for(std::string_view path) {
    auto policy = app::content_security_policy();
    if (path == "/index.html") return policy;
    std::string out;
    for (std::size_t at = 0;;) {
        const auto self = policy.find("'self'", at);
        out.append(policy, at, self == std::string::npos ? std::string::npos : self - at);
        if (self == std::string::npos) break;
        out += "'self' ";
        out += kOwnSource;
        at = self + 6;
    }
    return out + "; sandbox allow-scripts allow-popups";
}

PageAnswer answer_page(std::string_view host, std::string path) {
    static constexpr unsigned char kNotFound[] = "introuvable\n";
    if (path == "/") path = "/index.html";
    const Resource* file = nullptr;
    if (host == app::kPageHost && path.starts_with('/')) {
        file = find_resource(std::string_view(path).substr(1));
    }
    PageAnswer out;
    if (file != nullptr) {
        out.status = 200;
        out.reason = "OK";
        out.mime = app::mime_type(file->name);
        out.data = file->data;
        out.size = file->size;
    } else {
        out.mime = "text/plain; charset=utf-8";
        out.data = kNotFound;
        out.size = sizeof(kNotFound) - 1;
    }
    out.headers = {
        {"Content-Type", std::string(out.mime)},
        {"Content-Security-Policy", policy_for(path)},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-cache"},
    };
    if (out.status == 200 && shared_with_opaque_frames(path)) {
        out.headers.push_back({"Access-Control-Allow-Origin", "null"});
    }
    return out;
}

bool same_token(const std::string& expected, const commands::Json& given) {
    if (!given.is_string()) return false;
    const auto& text = given.get_ref<const std::string&>();
    return text.size() == expected.size() &&
           CRYPTO_memcmp(text.data(), expected.data(), text.size()) == 0;
}

}  // namespace qs::shell
