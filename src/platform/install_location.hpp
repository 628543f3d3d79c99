#pragma once
#include <filesystem>
#include <optional>

namespace qs::platform {

// The folder the Windows installer registered as the launcher's install location (its entry
// under the current user's uninstall keys); nothing where there is none, and always nothing on
// Linux, where an installed tree proves itself by its contents list instead.
std::optional<std::filesystem::path> registered_install_folder();

}  // namespace qs::platform
