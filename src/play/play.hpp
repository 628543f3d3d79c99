#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_state.hpp"
#include "commands/host.hpp"
#include "launch/command.hpp"
#include "manifest/catalogue.hpp"

namespace qs::play {

// Lock file of a game folder, held while a process prepares it.
inline constexpr const char* kGameFolderLock = ".launcher.lock";
// Progress text while another launcher process prepares the same game folder.
inline constexpr std::string_view kWaitingText =
    "Fichiers en cours de préparation par un autre launcher, patiente...";

struct Request {
    const manifest::Instance* instance = nullptr;
    std::string username;
    std::optional<std::uint32_t> ram;
    bool low_spec = false;
    std::map<std::string, bool> optional_mods;
    std::optional<std::string> access_token;  // kept for team instances only
};

struct Environment {
    std::filesystem::path data_dir;
    commands::Host& host;
    std::function<void(std::string_view type, double percent)> progress;
    // When set, the pipeline stops after assembling the command and hands it here instead of
    // starting the game.
    std::function<void(const launch::LaunchCommand&)> dry_run;
};

// "ram" as the pages send it: a whole non-negative number, or decimal digits with an optional
// leading '+'. Anything else counts as not given.
std::optional<std::uint32_t> parse_ram(const commands::Json& value);

// Runs a launch from Java to the game's exit. Returns the error text, or nothing when the game
// ended normally (or, in a dry run, when the command was assembled).
std::optional<std::string> run_pipeline(const Request& request, const Environment& env);

// The one ending of every accepted launch: journal, launch status, window, "game-closed".
void end_launch(commands::AppState& state, commands::Host& host, const std::optional<std::string>& error);

}  // namespace qs::play
