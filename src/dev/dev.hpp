#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/catalogue.hpp"
#include "manifest/pack.hpp"
#include "site/network.hpp"

namespace qs::dev {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kSessionExpired = "Session expirée : reconnecte-toi.";
inline constexpr std::string_view kSiteUnreachable = "Site inaccessible, vérifie ta connexion.";
inline constexpr std::string_view kTeamOnly = "Accès réservé à l'équipe.";

// Who was let in, and why.
struct Access {
    std::string username;
    std::optional<std::string> role;        // normalised; absent when the profile had no role text
    std::optional<std::string> staff_role;  // set for a grant by role, absent for a tester
    bool operator==(const Access&) const = default;
};

// Role text with its words separated by single spaces, in upper case.
std::string normalise_role(std::string_view role);

// The invited testers named by config.json's "devUsers": trimmed names of 1 to 32 characters
// without control characters, at most 200 of them. Empty without such an array.
std::vector<std::string> tester_list(const nlohmann::json* config);

// Grants of the last 60 seconds, keyed by the SHA-1 of the token (the token is never kept).
class GrantCache {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds kFreshFor{60};

    explicit GrantCache(Clock clock = [] { return std::chrono::steady_clock::now(); });

    std::optional<Access> fresh(const std::string& token);
    void store(const std::string& token, const Access& access);
    void forget(const std::string& token);
    bool holds(const std::string& token);  // any entry, fresh or not (tests)

  private:
    Clock clock_;
    std::mutex mutex_;
    std::map<std::string, std::pair<std::chrono::steady_clock::time_point, Access>> entries_;
};

// How the access check reaches the site; the defaults use the product's clients.
struct AccessServices {
    std::function<Json(const std::string& token)> verify;         // the site's verification
    std::function<std::optional<nlohmann::json>()> fetch_config;  // config.json, fresh each time
};
AccessServices default_access_services();
GrantCache& shared_grants();

// A grant or the refusal text.
std::expected<Access, std::string> check_access(const std::string& token, GrantCache& cache,
                                                const AccessServices& services);

// {"allowed": true, "pseudo", "role", "via"}
Json access_object(const Access& access);
// One team instance as the team tab lists it.
Json catalogue_entry(const manifest::Instance& inst, const site::Network& net);

// Summary of a published team pack.
Json pack_summary(const manifest::Manifest& manifest);

// Installed: a "versions" entry in the game folder, or a state file with recorded files.
bool is_installed(const std::filesystem::path& game_dir);
// Modification time of the state file in ms since 1970; nothing before 1970 or without it.
std::optional<std::int64_t> last_sync_ms(const std::filesystem::path& game_dir);

using TeamFetch = std::function<std::expected<manifest::Manifest, manifest::TeamFetchError>(
    const std::string& url, const std::string& token)>;

// The state of one team instance's pack on the files server and on this computer.
Json pack_status(const manifest::Instance& inst, const std::filesystem::path& data_dir,
                 const std::string& token, const site::Network& net, const TeamFetch& fetch);

// What one status exchange with a game server gave.
struct PingResult {
    bool online = false;
    std::optional<std::int64_t> ms;
    std::optional<std::int64_t> players;
    bool operator==(const PingResult&) const = default;
};

inline constexpr std::chrono::seconds kPingLimit{3};
inline constexpr std::uint32_t kMaxStatusLength = 0x100000;

// Handshake (protocol -1, next state status) followed by the status request.
std::string status_request_bytes(std::string_view host, std::uint16_t port);

// The body of a status response packet (after its length prefix): the player count, or nothing
// for an online server that does not give one; an error when the packet is not a status response.
std::expected<std::optional<std::int64_t>, std::string> parse_status_packet(
    std::string_view packet);

// One status exchange, bounded by kPingLimit from its start. `connect_host`/`connect_port` is
// where the connection goes (the local network may map it); `host`/`port` go in the handshake.
PingResult ping(const std::string& host, std::uint16_t port, const std::string& connect_host,
                std::uint16_t connect_port);
// Same, with the local network's mapping of game servers applied.
PingResult ping(const std::string& host, std::uint16_t port);

}  // namespace qs::dev
