#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Desktop integration of a launcher extracted into the player's home folder: its desktop entry and
// icons, taken from its own tree (bin/ and share/ side by side), are copied under the player's data
// home so that the desktop's menu shows it, and removed again on request.
namespace qs::platform {

// The folder that holds the running program's bin/ folder, or nothing when the program does not
// live in a bin/ folder (a build folder, say).
std::optional<std::filesystem::path> program_tree();

// $XDG_DATA_HOME when absolute, else $HOME/.local/share; nothing when neither is usable.
std::optional<std::filesystem::path> user_data_home();

// One argument of a desktop entry's Exec key, quoted and escaped so that the desktop hands it to
// the program unchanged (spaces, quotes, '$', '%', backslashes). Nothing for a newline or another
// control character, which the key cannot carry.
std::optional<std::string> desktop_exec_argument(std::string_view argument);

// Writes <data_home>/applications/<app_id>.desktop (with Exec naming `program`) and copies the
// tree's icons to <data_home>/icons/hicolor/<size>/apps/. Each file is replaced atomically.
// Returns the files written, or a French error.
std::expected<std::vector<std::filesystem::path>, std::string> install_desktop_entry(
    const std::filesystem::path& tree, const std::filesystem::path& program,
    std::string_view app_id, const std::filesystem::path& data_home);

// Removes the files install_desktop_entry writes for `app_id` (and nothing else). Returns the files
// removed, or a French error.
std::expected<std::vector<std::filesystem::path>, std::string> uninstall_desktop_entry(
    std::string_view app_id, const std::filesystem::path& data_home);

}  // namespace qs::platform
