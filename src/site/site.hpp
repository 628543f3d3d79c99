#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/http.hpp"

namespace qs::site {

// True when the address is https and its host is one of the network's domains or any
// sub-domain of one. Judged on curl's own parse, so it is the host curl would connect to.
bool belongs_to_network(std::string_view url);

// True when the address is on the site address itself: https, the same host, the default port,
// no credentials. Requests that carry the player's secrets follow no redirect off it.
bool on_site(std::string_view site, std::string_view url);

// "apiUrl" of config.json to a site address ("https://<host>"), when it is https, carries no
// credentials or port, and its host is a network domain or "www." + one.
std::optional<std::string> validate_site_url(std::string_view url);

// The client for the site and the remote configuration: "BrambletonLauncher", redirects followed.
http::Client& general_client();

// config.json from the files server (4 s); nothing on any failure or a final address off the
// network.
std::optional<nlohmann::json> fetch_remote_config();

// The site address a remote configuration names, or the default one.
std::string site_address_from(const std::optional<nlohmann::json>& config);

// A site address resolved at most once; concurrent callers wait for the one resolution.
class SiteAddressCell {
public:
    const std::string& get(const std::function<std::optional<nlohmann::json>()>& fetch_config);

private:
    std::once_flag once_;
    std::string address_;
};

// The process's site address (config.json fetched on first use).
const std::string& site_address();

}  // namespace qs::site
