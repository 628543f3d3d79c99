/*
 * Reads the environment on each call to choose the data folder and the runtime socket folder.
 */
#include "platform/paths.hpp"

#include <cstdlib>
#include <system_error>

#include "platform/text.hpp"

namespace qs::platform {

namespace {
constexpr const char* kFolder = "brambleton-launcher";
}

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

std::filesystem::path data_dir() {
    // A set value that is not valid UTF-8 is ignored and the next choice is tried.
    if (auto v = env("QUILLSTONE_DATA_DIR"); v && is_valid_utf8(*v)) {
        if (v->empty()) return std::filesystem::path(".");
        return std::filesystem::path(*v);
    }
    // A relative value, for example "data", is skipped and falls through to $HOME.
    if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
        return std::filesystem::path(*xdg) / kFolder;
    }
    if (auto home = env("HOME"); home && !home->empty()) {
        return std::filesystem::path(*home) / ".local" / "share" / kFolder;
    }
    return std::filesystem::path(".") / kFolder;
}

std::filesystem::path runtime_dir() {
    // An empty variable counts as unset, so an empty XDG_RUNTIME_DIR gives TMPDIR.
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        if (auto v = env(name); v && !v->empty()) return std::filesystem::path(*v);
    }
    return std::filesystem::path("/tmp");
}

}  // namespace qs::platform
