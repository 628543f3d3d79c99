#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launch/version.hpp"

namespace qs::launch {

// One file to fetch into the game folder.
struct FileJob {
    std::filesystem::path dest;
    std::string url;
    std::optional<std::string> sha1;
    std::optional<std::uint64_t> size;
};

struct FailedJob {
    FileJob job;
    std::string error;
};

// What loading needs from the network, so the caller decides clients and progress.
struct Fetch {
    // Body of a metadata document (https GET, success status), or the failure text.
    std::function<std::expected<std::string, std::string>(const std::string& url)> text;
    // One verified file; the downloader's failure text.
    std::function<std::expected<void, std::string>(const FileJob&)> file;
    // Many files at once; returns the failures, in completion order.
    std::function<std::vector<FailedJob>(std::vector<FileJob>)> batch;
};

struct Addresses {
    std::string fabric_meta;
    std::string mojang_meta;
    std::string mojang_assets;
};

struct LoadedVersion {
    VersionJson version;  // merged
    std::string version_name;  // profile id, or the game version without loader
    std::vector<SelectedLibrary> libraries;
    std::filesystem::path game_jar;
};

// Loads the profile (or the plain game version), its parent, merges them, selects libraries,
// reads the asset index and fetches every missing file in one batch.
std::expected<LoadedVersion, std::string> load_version(
    const std::filesystem::path& game_dir, const std::optional<std::string>& loader_profile,
    const std::string& game_version, const RuleContext& ctx, const Addresses& addresses,
    const Fetch& fetch);

// A version identifier usable as a folder and file name.
bool safe_version_id(std::string_view id);
// A '/'-separated relative path that stays inside its folder.
bool safe_relative_path(std::string_view path);

}  // namespace qs::launch
