#pragma once
#include <filesystem>

namespace qs::sync {

// Before each launch: seeds the player's server list from the pack's default when it is missing
// or too small, and moves key bindings the player never changed to the pack's new defaults.
// Never fails a launch; problems only skip the adjustment.
void adjust_player_defaults(const std::filesystem::path& game_dir);

}  // namespace qs::sync
