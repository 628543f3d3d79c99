#pragma once
#include <optional>
#include <string>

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

}  // namespace qs::site
