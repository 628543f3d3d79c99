/*
 * Linux has no registered install folder, and every folder counts as inside the user profile.
 */
#include "platform/install_location.hpp"

namespace qs::platform {

std::optional<std::filesystem::path> registered_install_folder() { return std::nullopt; }

bool inside_user_profile(const std::filesystem::path&) { return true; }

}  // namespace qs::platform
