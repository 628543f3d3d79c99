#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/http.hpp"

namespace qs::site {

using Json = nlohmann::ordered_json;

// JSON truthiness: true, a non-zero number, a non-empty string, any array or object.
bool truthy(const Json* value);

// {"success": true, username, role, roleColor, avatar, accessToken} from a site answer.
Json profile_from(const Json& body, const std::string& token, const std::string& fallback_name,
                  const std::string& site);

// Sign-in and verification against the site's authentication API.
Json login(http::Client& client, const std::string& site, const std::string& pseudo,
           const std::string& password, const std::optional<std::string>& code2fa);
Json verify(http::Client& client, const std::string& site, const std::string& token);

// The shop feed cut out of the site's shop page.
Json shop_feed(http::Client& client, const std::string& site);

// The charset named in a Content-Type header, lower-cased; empty when none.
std::string charset_of(const std::optional<std::string>& content_type);

// A page's bytes as UTF-8, decoded as a browser would (byte-order mark, then the Content-Type
// label by the WHATWG rules, then UTF-8; invalid bytes become U+FFFD). Nothing when the text
// would be longer than `limit` bytes.
std::optional<std::string> decode_page(std::string_view body,
                                       const std::optional<std::string>& content_type,
                                       std::size_t limit);

}  // namespace qs::site
