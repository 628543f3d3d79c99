#include "platform/desktop.hpp"

#include "platform/paths.hpp"
#include "platform/program.hpp"

// On Windows the Start-menu entry is the installer's work; a launcher run from anywhere else has
// no menu entry to write.
namespace qs::platform {

namespace {
constexpr const char* kNotHere =
    "non disponible sous Windows : le programme d'installation crée l'entrée du menu Démarrer";
}

// The folder of the program itself (an installed launcher has no bin/ folder on Windows).
std::optional<std::filesystem::path> program_tree() {
    const auto exe = executable_path();
    if (!exe) return std::nullopt;
    return exe->parent_path();
}

std::optional<std::filesystem::path> user_data_home() {
    return data_dir().parent_path();
}

std::optional<std::string> desktop_exec_argument(std::string_view) { return std::nullopt; }

std::expected<std::vector<std::filesystem::path>, std::string> install_desktop_entry(
    const std::filesystem::path&, const std::filesystem::path&, std::string_view,
    const std::filesystem::path&) {
    return std::unexpected(std::string(kNotHere));
}

std::expected<std::vector<std::filesystem::path>, std::string> uninstall_desktop_entry(
    std::string_view, const std::filesystem::path&) {
    return std::unexpected(std::string(kNotHere));
}

}  // namespace qs::platform
