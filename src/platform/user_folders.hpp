#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace qs::platform {

// The desktop's own Downloads folder when it names one that exists: the XDG user folder on
// Linux ($XDG_CONFIG_HOME/user-dirs.dirs, else ~/Downloads), the known folder on Windows.
std::optional<std::filesystem::path> downloads_folder();

// The player's home folder (Windows: the profile folder), when known.
std::optional<std::filesystem::path> home_folder();

// The system's name and version for people, e.g. "Debian GNU/Linux 12 (bookworm), noyau
// 6.1.0-18-amd64" or "Windows 10.0 (build 19045)".
std::string system_description();

}  // namespace qs::platform
