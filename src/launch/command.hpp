#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launch/version.hpp"

namespace qs::launch {

struct LaunchCommand {
    std::filesystem::path program;
    std::filesystem::path working_dir;
    std::vector<std::string> args;
};

struct LaunchInputs {
    const VersionJson* version = nullptr;  // merged
    std::vector<SelectedLibrary> libraries;
    std::filesystem::path game_jar;
    std::filesystem::path game_dir;
    std::filesystem::path java;
    std::string player_name;
    std::optional<std::uint32_t> ram_gib;  // requested
    std::optional<std::string> server_host;
    std::uint16_t server_port = 0;
    std::string version_name;  // loader profile id, or the game version without loader
    std::string launcher_version;
    std::uint64_t total_memory_bytes = 0;
};

struct Heap {
    std::uint64_t max_gib, initial_gib;
};

Heap heap_sizes(std::uint64_t total_memory_bytes, std::optional<std::uint32_t> requested_gib);

// Version 3 name-based UUID in the DNS namespace, lower-case hyphenated.
std::string offline_uuid(std::string_view player_name);

// Replaces ${name} placeholders; fails with the unknown-variable text quoting the argument.
std::expected<std::string, std::string> substitute(
    const std::string& arg, const std::vector<std::pair<std::string, std::string>>& vars);

std::expected<LaunchCommand, std::string> build_command(const LaunchInputs& in);

}  // namespace qs::launch
