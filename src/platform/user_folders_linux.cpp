/*
 * Finds the Linux user folders and the system name. Home comes from an absolute $HOME; Downloads
 * from XDG_DOWNLOAD_DIR in user-dirs.dirs, with ~/Downloads only when that line is absent. The
 * description joins the os-release PRETTY_NAME with the kernel release. Files are read through
 * read_regular_file capped at 64 KiB.
 */
#include "platform/user_folders.hpp"

#include <system_error>

#include "platform/file.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"

namespace qs::platform {

namespace {

namespace fs = std::filesystem;

// The error_code form turns a missing or unreadable path into false instead of an exception.
bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The value of `XDG_DOWNLOAD_DIR="..."` in user-dirs.dirs: "$HOME/..." or an absolute path, as
// the file's own rules allow; nothing for any other form.
std::optional<fs::path> xdg_download_dir(const std::string& text, const fs::path& home) {
    std::size_t from = 0;
    std::optional<fs::path> found;
    // Every line is scanned and a later match replaces an earlier one, so the last wins.
    while (from < text.size()) {
        auto nl = text.find('\n', from);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(from, nl - from);
        from = nl + 1;
        const std::string key = "XDG_DOWNLOAD_DIR=\"";
        if (!line.starts_with(key) || !line.ends_with("\"") || line.size() < key.size() + 1) {
            continue;
        }
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        std::string out;
        // A backslash makes the next character literal; a lone backslash at the end is kept as is.
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) {
                out += value[++i];
            } else {
                out += value[i];
            }
        }
        // "$HOME/Téléchargements" gives home/Téléchargements and "$HOME" alone gives home, while
        // "$HOMEX" is skipped.
        if (out.starts_with("$HOME")) {
            const std::string rest = out.substr(5);
            if (!rest.empty() && rest[0] != '/') continue;
            found = rest.empty() ? home : home / rest.substr(1);
        } else if (out.starts_with("/")) {
            found = fs::path(out);
        }
    }
    return found;
}

}  // namespace

std::optional<fs::path> home_folder() {
    const auto home = env("HOME");
    // An empty or relative $HOME gives nothing, and so does Downloads.
    if (!home || home->empty() || (*home)[0] != '/') return std::nullopt;
    return fs::path(*home);
}

std::optional<fs::path> downloads_folder() {
    const auto home = home_folder();
    if (!home) return std::nullopt;
    fs::path config = *home / ".config";
    // An XDG_CONFIG_HOME that is not absolute is ignored in favour of ~/.config.
    if (const auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
        config = *xdg;
    }
    if (const auto text = read_regular_file(config / "user-dirs.dirs", 64 * 1024)) {
        if (const auto dir = xdg_download_dir(*text, *home)) {
            // A user folder set to the home folder itself means the desktop has none.
            if (dir->lexically_normal() != home->lexically_normal() && is_folder(*dir)) return dir;
            // A matching line that names a missing folder also gives nothing, without falling back
            // to ~/Downloads.
            return std::nullopt;
        }
    }
    if (is_folder(*home / "Downloads")) return *home / "Downloads";
    return std::nullopt;
}

std::string system_description() {
    std::string name = "Linux";
    if (const auto text = read_regular_file("/etc/os-release", 64 * 1024)) {
        const std::string key = "PRETTY_NAME=";
        // The key counts only at the start of the file or of a line.
        std::size_t at = text->starts_with(key) ? 0 : text->find("\n" + key);
        if (at != std::string::npos) {
            at += at == 0 ? key.size() : key.size() + 1;
            std::string value = text->substr(at, text->find('\n', at) - at);
            // PRETTY_NAME="Debian GNU/Linux 12 (bookworm)" yields the text without its quotes.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            if (!value.empty()) name = value;
        }
    }
    return name + ", noyau " + kernel_release();
}

}  // namespace qs::platform
