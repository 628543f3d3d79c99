#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/download.hpp"
#include "manifest/catalogue.hpp"
#include "manifest/pack.hpp"

namespace qs::sync {

struct Request {
    const manifest::Instance* instance = nullptr;
    std::filesystem::path game_dir;
    bool low_spec = false;
    std::map<std::string, bool> optional_mods;
    std::optional<std::string> team_token;  // empty counts as none
};

struct Result {
    std::vector<std::string> failed_keys;
    std::optional<std::string> loader_profile;
};

// How a synchronisation reaches the network; the defaults use the product's clients.
struct Services {
    std::function<std::expected<manifest::Manifest, std::string>(const std::string& url)> fetch_public;
    std::function<std::expected<manifest::Manifest, manifest::TeamFetchError>(
        const std::string& url, const std::string& token)>
        fetch_team;
    std::function<download::BatchResult(std::vector<download::Item>, const download::Progress&)> batch;
};

Services default_services();

// Manifest path to a path inside the game folder ("ULTRA/" dropped, optional mods to mods/,
// backslashes to slashes, emotes to emotes/).
std::string local_path(std::string_view manifest_path);

// The game folder joined with a relative path, or nothing when the path would leave the folder
// or name the folder itself.
std::optional<std::filesystem::path> safe_destination(const std::filesystem::path& game_dir,
                                                      std::string_view relative);

// A local key the player owns (options, client configs): installed when missing, never replaced
// once the player changed it.
bool is_player_setting(std::string_view key);

// Brings the game folder in line with the instance's pack manifest. The error is the text that
// ends the launch; anything else (a bad entry, a failed download) is reported in the result.
std::expected<Result, std::string> synchronise(const Request& request, const download::Progress& progress,
                                               const Services& services = default_services());

}  // namespace qs::sync
