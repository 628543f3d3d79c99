#include "platform/paths.hpp"

#include <system_error>

// What does not depend on the system: the data folder made absolute once.
namespace qs::platform {

std::filesystem::path absolute_data_dir() {
    auto dir = data_dir();
    std::error_code ec;
    if (dir.is_relative()) {
        const auto cwd = std::filesystem::current_path(ec);
        if (ec) return dir;
        dir = cwd / dir;
    }
    dir = dir.lexically_normal();
    if (!dir.has_filename() && dir != dir.root_path()) dir = dir.parent_path();
    return dir;
}

}  // namespace qs::platform
