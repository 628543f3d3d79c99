#pragma once
#include <filesystem>
#include <optional>

namespace qs::platform {

// The folder the Windows installer registered as the launcher's install location (its entry
// under the current user's uninstall keys); nothing where there is none, and always nothing on
// Linux, where an installed tree proves itself by its contents list instead.
std::optional<std::filesystem::path> registered_install_folder();

// Whether `folder` lies inside the current user's profile or local application data, where no
// other account may change it (Windows; always true on Linux, where the tree's own checks
// decide). The path is made full first, so ".." cannot lead back out.
bool inside_user_profile(const std::filesystem::path& folder);

}  // namespace qs::platform
