/*
 * Decides whether a site token belongs to the team. check_access verifies the token through
 * AccessServices and grants by a normalised staff role, or else by matching the username against
 * the testers in the remote config. Outcomes are cached in a GrantCache under the token's SHA-1
 * hex digest, so a repeat within kFreshFor skips the site, while a refusal erases the entry.
 * normalise_role and tester_list clean the text from the site and the config, and access_object
 * turns a grant into the reply shape.
 */
#include <openssl/evp.h>

#include "dev/dev.hpp"
#include "dev/unicode.hpp"
#include "platform/unicode_case.hpp"
#include "site/account.hpp"
#include "site/site.hpp"

namespace qs::dev {

using text::decode;
using text::encode;
using text::is_space;
using text::trim;

namespace {

// Covers the C0 controls, DEL and the C1 controls.
bool is_control(char32_t c) {
    return c < 32 || (c >= 127 && c <= 159);
}

// Writes the digest as lowercase hex, two characters per byte. A 20-byte SHA-1 digest gives 40
// characters.
std::string sha1_hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha1(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

// Returns null when obj is not an object or lacks key, so callers can chain type checks without
// throwing.
const Json* member(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// Compared after normalise_role, so spacing and case in the site's role text do not change the
// result.
bool is_staff(const std::string& normalised) {
    return normalised == "FONDATEUR" || normalised == "ADMIN DEV";
}

}  // namespace

// Splits on Unicode White_Space and rejoins the words with single spaces, which drops leading,
// trailing and repeated spaces. It then applies map_case(…, true). For example, "  admin\t dev "
// becomes "ADMIN DEV" under the header's upper-case rule.
std::string normalise_role(std::string_view role) {
    std::u32string out;
    std::u32string word;
    for (char32_t c : decode(role)) {
        if (is_space(c)) {
            if (!word.empty()) {
                if (!out.empty()) out += U' ';
                out += word;
                word.clear();
            }
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        if (!out.empty()) out += U' ';
        out += word;
    }
    return encode(platform::map_case(out, true));
}

std::vector<std::string> tester_list(const nlohmann::json* config) {
    std::vector<std::string> out;
    if (!config || !config->is_object()) return out;
    auto it = config->find("devUsers");
    if (it == config->end() || !it->is_array()) return out;
    for (const auto& element : *it) {
        // Stops after 200 accepted names. Skipped entries do not count toward that limit.
        if (out.size() == 200) break;
        if (!element.is_string()) continue;
        const auto name = trim(decode(element.get_ref<const std::string&>()));
        // The length is counted in code points after trimming, not in bytes.
        if (name.empty() || name.size() > 32) continue;
        bool bad = false;
        for (char32_t c : name) bad = bad || is_control(c);
        if (!bad) out.push_back(encode(name));
    }
    return out;
}

GrantCache::GrantCache(Clock clock) : clock_(std::move(clock)) {}

std::optional<Access> GrantCache::fresh(const std::string& token) {
    const auto key = sha1_hex(token);
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    // An entry exactly kFreshFor old is already stale. Stale entries stay in the map until store
    // or forget replaces them.
    if (it == entries_.end() || clock_() - it->second.first >= kFreshFor) return std::nullopt;
    return it->second.second;
}

void GrantCache::store(const std::string& token, const Access& access) {
    const auto key = sha1_hex(token);
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    // Overwrites any earlier entry for the same token, which restarts its freshness.
    entries_[key] = {now, access};
}

void GrantCache::forget(const std::string& token) {
    const auto key = sha1_hex(token);
    std::lock_guard lock(mutex_);
    entries_.erase(key);
}

bool GrantCache::holds(const std::string& token) {
    const auto key = sha1_hex(token);
    std::lock_guard lock(mutex_);
    return entries_.contains(key);
}

AccessServices default_access_services() {
    return {[](const std::string& token) {
                return site::verify(site::general_client(), site::site_address(), token);
            },
            [] { return site::fetch_remote_config(); }};
}

GrantCache& shared_grants() {
    static GrantCache cache;
    return cache;
}

std::expected<Access, std::string> check_access(const std::string& token, GrantCache& cache,
                                                const AccessServices& services) {
    // An empty token is refused before any cache or site lookup.
    if (token.empty()) return std::unexpected(std::string(kSessionExpired));
    if (auto cached = cache.fresh(token)) return *cached;

    const Json result = services.verify(token);
    const Json* role_text = member(result, "role");
    const std::optional<std::string> role =
        role_text && role_text->is_string()
            ? std::optional(normalise_role(role_text->get<std::string>()))
            : std::nullopt;
    // The config is fetched only when the role is not a staff role, and this happens before
    // success is read.
    std::vector<std::string> testers;
    if (!(role && is_staff(*role))) {
        const auto config = services.fetch_config();
        testers = tester_list(config ? &*config : nullptr);
    }

    // This default refusal stays when verification succeeded but neither the role nor the tester
    // list matched.
    std::expected<Access, std::string> outcome = std::unexpected(std::string(kTeamOnly));
    const Json* success = member(result, "success");
    // A missing or non-boolean success counts as failure. Then invalid:true gives the
    // session-expired text, and anything else gives the unreachable text.
    if (!(success && success->is_boolean() && success->get<bool>())) {
        const Json* invalid = member(result, "invalid");
        const bool refused = invalid && invalid->is_boolean() && invalid->get<bool>();
        outcome = std::unexpected(std::string(refused ? kSessionExpired : kSiteUnreachable));
    } else {
        const Json* name = member(result, "username");
        const std::string username =
            name && name->is_string() ? name->get<std::string>() : std::string();
        if (role && is_staff(*role)) {
            // The normalised role fills both fields. A set staff_role marks a grant by role.
            outcome = Access{username, role, role};
        } else {
            // Both sides go through map_case(…, false), so the tester match ignores case. Only the
            // username is trimmed, because tester_list already trimmed its names. An empty
            // username never matches.
            const auto wanted = encode(platform::map_case(trim(decode(username)), false));
            if (!wanted.empty()) {
                for (const auto& t : testers) {
                    if (encode(platform::map_case(decode(t), false)) == wanted) {
                        outcome = Access{username, role, std::nullopt};
                        break;
                    }
                }
            }
        }
    }
    // Only grants are cached. A refusal removes any cached grant, so the next call asks the site
    // again.
    if (outcome) {
        cache.store(token, *outcome);
    } else {
        cache.forget(token);
    }
    return outcome;
}

Json access_object(const Access& access) {
    Json out;
    out["allowed"] = true;
    out["pseudo"] = access.username;
    out["role"] = access.role ? Json(*access.role) : Json(nullptr);
    // "role" when staff_role is set, "testeur" for a grant through the tester list.
    out["via"] = access.staff_role ? "role" : "testeur";
    return out;
}

}  // namespace qs::dev
