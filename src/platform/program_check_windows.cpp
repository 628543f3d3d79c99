// Windows updates through the signed installer, which replaces and restarts the program itself:
// the folder swap that needs these calls never runs there, and each says it is not available.
#include "platform/program_check.hpp"

namespace qs::platform {

namespace fs = std::filesystem;

namespace {
constexpr const char* kUnavailable = "non disponible sous Windows";
}  // namespace

std::expected<ProgramRun, std::string> run_program(const fs::path&, const std::vector<std::string>&,
                                                   const std::vector<std::string>&,
                                                   std::chrono::milliseconds, std::size_t) {
    return std::unexpected(kUnavailable);
}

std::expected<std::string, std::string> start_and_hear(const fs::path&,
                                                       const std::vector<std::string>&,
                                                       std::chrono::milliseconds) {
    return std::unexpected(kUnavailable);
}

void tell_starter(std::string_view) {}

std::optional<bool> same_file_system(const fs::path&, const fs::path&) {
    return std::nullopt;
}

}  // namespace qs::platform
