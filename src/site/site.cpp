/*
 * Decides whether an address belongs to the network or to the site, and works out the site address
 * once per process. Each check runs on one libcurl parse, with scheme and host lowercased.
 * fetch_remote_config downloads config.json with the shared redirect-following client and keeps it
 * only if the final address is on the network. site_address_from takes the document's "apiUrl"
 * only once validate_site_url accepts it, and otherwise uses the network default. SiteAddressCell
 * runs that fetch under std::call_once and returns the cached string on every later call.
 */
#include "site/site.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "platform/json.hpp"
#include "platform/text.hpp"
#include "site/network.hpp"

namespace qs::site {

namespace {

struct ParsedUrl {
    std::string scheme, host, port;
    bool has_user = false, has_password = false, has_port = false;
};

// A component counts as present only when curl returns it. Curl's own allocation is copied into
// the std::string and then released with curl_free.
std::optional<std::string> part(CURLU* u, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(u, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

std::optional<ParsedUrl> parse(std::string_view text) {
    // The deleter frees the curl handle on every return path, including the early failure.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    const std::string s(text);
    // With CURLU_NON_SUPPORT_SCHEME, an address with any scheme still parses. A non-https address
    // is then refused by the callers' scheme checks, not by this parse.
    if (!u || curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    ParsedUrl p;
    p.scheme = platform::ascii_lower(part(u.get(), CURLUPART_SCHEME).value_or(""));
    p.host = platform::ascii_lower(part(u.get(), CURLUPART_HOST).value_or(""));
    p.has_user = part(u.get(), CURLUPART_USER).has_value();
    p.has_password = part(u.get(), CURLUPART_PASSWORD).has_value();
    p.port = part(u.get(), CURLUPART_PORT).value_or("");
    // Any written port sets has_port, even ":443". validate_site_url refuses it, while on_site
    // accepts 443.
    p.has_port = !p.port.empty();
    return p;
}

}  // namespace

bool belongs_to_network(std::string_view url) {
    const auto p = parse(url);
    if (!p || p->scheme != "https" || p->host.empty()) return false;
    for (const auto& d : network().domains) {
        // The leading dot matters: with domain "example.org", "a.example.org" matches, but
        // "badexample.org" does not.
        if (p->host == d || p->host.ends_with("." + d)) return true;
    }
    return false;
}

bool on_site(std::string_view site, std::string_view url) {
    const auto s = parse(site);
    const auto p = parse(url);
    if (!s || !p || s->scheme != "https" || s->host.empty()) return false;
    return p->scheme == "https" && p->host == s->host && !p->has_user && !p->has_password &&
           (p->port.empty() || p->port == "443");
}

std::optional<std::string> validate_site_url(std::string_view url) {
    const auto p = parse(url);
    if (!p || p->scheme != "https" || p->has_user || p->has_password || p->has_port || p->host.empty()) {
        return std::nullopt;
    }
    for (const auto& d : network().domains) {
        if (p->host == d || p->host == "www." + d) return "https://" + p->host;
    }
    return std::nullopt;
}

http::Client& general_client() {
    static http::Client client(http::Settings{.user_agent = "BrambletonLauncher", .follow_redirects = true});
    return client;
}

std::optional<nlohmann::json> fetch_remote_config() {
    http::Request req;
    req.url = network().files_server + "/launcher/config.json";
    req.headers = {{"Accept", "application/json"}};
    req.total_timeout = std::chrono::seconds(4);
    auto r = general_client().send(req);
    if (!r || r->status < 200 || r->status > 299) return std::nullopt;
    // Redirects are followed, so the address actually answered is checked, not the one requested.
    if (!belongs_to_network(r->final_url)) return std::nullopt;
    auto doc = platform::parse_json(r->body);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

std::string site_address_from(const std::optional<nlohmann::json>& config) {
    if (config && config->is_object()) {
        const auto it = config->find("apiUrl");
        if (it != config->end() && it->is_string()) {
            if (auto valid = validate_site_url(it->get<std::string>())) return *valid;
        }
    }
    return network().default_site;
}

const std::string& SiteAddressCell::get(const std::function<std::optional<nlohmann::json>()>& fetch_config) {
    // If fetch_config throws, the flag stays unset and the next call tries again. Concurrent
    // callers wait for the first caller to finish.
    std::call_once(once_, [&] { address_ = site_address_from(fetch_config()); });
    return address_;
}

const std::string& site_address() {
    static SiteAddressCell cell;
    return cell.get(fetch_remote_config);
}

}  // namespace qs::site
