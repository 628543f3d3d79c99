#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace qs::platform {

// Folder that holds every file of the launcher. Computed afresh on each call.
// QUILLSTONE_DATA_DIR, when it is valid UTF-8, is used unchanged (empty means the current
// directory); otherwise $XDG_DATA_HOME/brambleton-launcher (absolute only), then
// $HOME/.local/share/brambleton-launcher, then ./brambleton-launcher.
std::filesystem::path data_dir();

// data_dir() made absolute against the current folder once, at start-up: the game runs in its
// own folder, so a relative path handed on later would name something else. Links are kept as
// given; "." and trailing separators are dropped.
std::filesystem::path absolute_data_dir();

// Value of an environment variable, or nothing when unset.
std::optional<std::string> env(const char* name);

// Directory for per-user runtime sockets ($XDG_RUNTIME_DIR, else $TMPDIR, else /tmp).
std::filesystem::path runtime_dir();

}  // namespace qs::platform
