// config.json and the site's sign-in and verification replies: the site address a configuration
// names is the default or a validated network address; a reply becomes a well-formed profile.
#include <string_view>

#include "check.hpp"
#include "dev/dev.hpp"
#include "platform/json.hpp"
#include "site/account.hpp"
#include "site/network.hpp"
#include "site/site.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto doc = qs::platform::parse_json(text);
    if (!doc) return 0;

    const std::string address = qs::site::site_address_from(*doc);
    FUZZ_CHECK(address == qs::site::network().default_site ||
               qs::site::validate_site_url(address) == address);
    const auto testers = qs::dev::tester_list(&*doc);
    FUZZ_CHECK(testers.size() <= 200);
    for (const auto& t : testers) FUZZ_CHECK(!t.empty() && t.size() <= 4 * 32);

    const auto reply = qs::platform::parse_json<qs::site::Json>(text);
    FUZZ_CHECK(reply.has_value());
    const auto profile = qs::site::profile_from(*reply, "jeton", "", "https://quillstone.example");
    FUZZ_CHECK(profile.is_object() && profile["success"] == true);
    FUZZ_CHECK(profile["username"].is_string() && profile["role"].is_string() &&
               profile["avatar"].is_string());
    FUZZ_CHECK(profile["accessToken"] == "jeton");
    (void)qs::dev::normalise_role(profile["role"].get<std::string>());
    return 0;
}
