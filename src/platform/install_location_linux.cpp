#include "platform/install_location.hpp"

namespace qs::platform {

std::optional<std::filesystem::path> registered_install_folder() { return std::nullopt; }

}  // namespace qs::platform
