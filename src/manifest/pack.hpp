#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/http.hpp"

namespace qs::manifest {

// A pack manifest: a JSON object whose "files" member is an array (checked on every fetch).
using Manifest = nlohmann::ordered_json;

// Header carrying the team token to the files server.
inline constexpr const char* kTokenHeader = "X-Quillstone-Token";

// A JSON number read as a size in bytes: integers unchanged, fractions dropped, negatives 0,
// anything beyond 64 bits the largest 64-bit value. Nothing for a missing member or a
// non-number.
std::optional<std::uint64_t> read_size(const Manifest& value);

// Sum of the sizes of every "files" entry whose "type" is not "OPTIONAL_OFF" (saturating).
std::uint64_t pack_size(const Manifest& manifest);

// Body text to manifest: the JSON reader's text on a parse failure, "Manifest invalide" without
// a "files" array.
std::expected<Manifest, std::string> parse_manifest(std::string_view body);

// GET through `client` (the general client), 20 s, no extra header.
std::expected<Manifest, std::string> fetch_public(http::Client& client, const std::string& url);

// Manifests fetched by the information commands, kept for 300 s. The lock is held only for the
// look-up and the store, never across a request; two concurrent misses both fetch and the later
// store wins. Only valid manifests are stored.
class ManifestCache {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds kFreshFor{300};

    explicit ManifestCache(Clock clock = [] { return std::chrono::steady_clock::now(); });

    std::expected<Manifest, std::string> fetch(
        const std::string& url,
        const std::function<std::expected<Manifest, std::string>(const std::string&)>& fetcher);

  private:
    Clock clock_;
    std::mutex mutex_;
    std::map<std::string, std::pair<std::chrono::steady_clock::time_point, Manifest>> entries_;
};

// Why a team manifest could not be had.
struct TeamFetchError {
    enum class Kind { Refuse, NonPublie, Autre };
    Kind kind;
    std::string text;  // Autre only

    // Refuse, NonPublie, or Autre("text"), as diagnostics print it.
    std::string debug() const;
    bool operator==(const TeamFetchError&) const = default;
};

// GET with the team token through `client` (one that never follows redirects), 20 s.
std::expected<Manifest, TeamFetchError> fetch_team(http::Client& client, const std::string& url,
                                                   const std::string& token);

// The message that ends a launch after a failed team fetch, or nothing when the launch goes on
// with the local files.
std::optional<std::string> team_launch_message(const TeamFetchError& error, bool pack_required,
                                               bool installed);

// Cobblemon version named by a manifest path ("…cobblemon-fabric-1.8.4+1.21.1.jar" → "1.8.4").
std::optional<std::string> cobblemon_version(std::string_view path);

// The process's clients for manifests: the public one follows redirects, the team one never.
http::Client& public_manifest_client();
http::Client& team_manifest_client();

// The process's cache for the information commands.
ManifestCache& shared_cache();

}  // namespace qs::manifest
