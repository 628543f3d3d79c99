/*
 * Installs a launcher's desktop entry and icons under the player's data home, and removes them
 * again. install_desktop_entry reads <tree>/share/applications/<app_id>.desktop and replaces each
 * Exec= line with the program path quoted by desktop_exec_argument. It writes the result with
 * replace_file, then copies every <app_id>.png or .svg found in the tree's hicolor size folders.
 * uninstall_desktop_entry rebuilds the same names from the size folders present under the data
 * home and removes those that exist. program_tree and user_data_home locate the tree and the data
 * home from /proc/self/exe and the XDG environment.
 */
#include "platform/desktop.hpp"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "platform/file.hpp"
#include "platform/paths.hpp"

namespace qs::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxEntryBytes = 64 * 1024;
constexpr std::uint64_t kMaxIconBytes = 8 * 1024 * 1024;
// The same list drives copying and removal, so uninstall looks for every icon name that install
// can write.
constexpr std::string_view kIconExtensions[] = {".png", ".svg"};

// Matches the exact file name: for app_id "demo", "demo.png" counts and "demo-symbolic.svg" does
// not.
bool is_icon_of(const fs::path& file, std::string_view app_id) {
    for (const auto ext : kIconExtensions) {
        if (file.filename().string() == std::string(app_id) + std::string(ext)) return true;
    }
    return false;
}

// The size folders (16x16, …, scalable) of a hicolor theme folder, sorted.
std::vector<fs::path> size_folders(const fs::path& hicolor) {
    // Only names are kept, so one size can be joined to both the source root and the target root.
    // A missing folder yields an empty list, and sorting fixes the order in which files are
    // handled.
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(hicolor, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec)) out.push_back(it->path().filename());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

std::optional<fs::path> program_tree() {
    std::error_code ec;
    // /proc/self/exe names the running executable, so /opt/demo/bin/demo gives /opt/demo.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    const fs::path bin = exe.parent_path();
    if (bin.filename() != "bin") return std::nullopt;
    return bin.parent_path();
}

std::optional<fs::path> user_data_home() {
    if (const auto xdg = env("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) return *xdg;
    if (const auto home = env("HOME"); home && fs::path(*home).is_absolute()) {
        return fs::path(*home) / ".local" / "share";
    }
    return std::nullopt;
}

std::optional<std::string> desktop_exec_argument(std::string_view argument) {
    // Quoting rules of the Exec key first, then the escapes every string value has.
    constexpr std::string_view kReserved = " \t\"'\\><~|&;$*?#()`";
    // An empty argument is quoted as "" so that it still counts as one argument.
    bool quote = argument.empty();
    std::string quoted;
    for (const char c : argument) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        if (kReserved.find(c) != std::string_view::npos) quote = true;
        // Trace for /a$b: '$' is reserved and escaped, giving "/a\$b" once quoted. The string
        // escape below then doubles the backslash, giving "/a\\$b".
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
        if (c == '%') quoted += '%';  // a lone % would start a field code
    }
    // Characters that need escaping are all reserved, so an unquoted argument has none of them.
    const std::string value = quote ? '"' + quoted + '"' : quoted;
    std::string escaped;
    for (const char c : value) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::expected<std::vector<fs::path>, std::string> install_desktop_entry(const fs::path& tree,
                                                                        const fs::path& program,
                                                                        std::string_view app_id,
                                                                        const fs::path& data_home) {
    const fs::path source_entry =
        tree / "share" / "applications" / (std::string(app_id) + ".desktop");
    const auto entry = read_regular_file(source_entry, kMaxEntryBytes);
    if (!entry) return std::unexpected("entrée de bureau introuvable : " + source_entry.string());
    const auto exec = desktop_exec_argument(program.string());
    if (!exec) return std::unexpected("chemin du programme inutilisable : " + program.string());

    // The entry of the tree names the program as the package installs it; here it is named by its
    // absolute path, since a folder in the home is not on the search path.
    std::string text;
    bool exec_seen = false;
    std::size_t at = 0;
    // Every line starting with Exec=, in any group, is replaced. The output ends with a newline
    // even when the source did not.
    while (at < entry->size()) {
        auto end = entry->find('\n', at);
        if (end == std::string::npos) end = entry->size();
        const std::string_view line(entry->data() + at, end - at);
        if (line.starts_with("Exec=")) {
            text += "Exec=" + *exec + "\n";
            exec_seen = true;
        } else {
            text.append(line);
            text += '\n';
        }
        at = end + 1;
    }
    // This is checked before anything is written.
    if (!exec_seen)
        return std::unexpected("entrée de bureau sans commande : " + source_entry.string());

    std::vector<fs::path> written;
    std::error_code ec;
    const fs::path applications = data_home / "applications";
    fs::create_directories(applications, ec);
    if (ec) return std::unexpected("dossier " + applications.string() + " : " + ec.message());
    const fs::path target_entry = applications / (std::string(app_id) + ".desktop");
    // From here on, an error returns at once without removing the files already written.
    if (auto r = replace_file(target_entry, text); !r) return std::unexpected(r.error());
    written.push_back(target_entry);

    const fs::path source_icons = tree / "share" / "icons" / "hicolor";
    for (const auto& size : size_folders(source_icons)) {
        std::error_code list_ec;
        // A size folder without an apps folder ends this inner loop silently. An unreadable or
        // oversized icon stops the whole install.
        for (fs::directory_iterator it(source_icons / size / "apps", list_ec), end;
             !list_ec && it != end; it.increment(list_ec)) {
            if (!is_icon_of(it->path(), app_id)) continue;
            const auto bytes = read_regular_file(it->path(), kMaxIconBytes);
            if (!bytes) return std::unexpected("icône illisible : " + it->path().string());
            const fs::path folder = data_home / "icons" / "hicolor" / size / "apps";
            fs::create_directories(folder, ec);
            if (ec) return std::unexpected("dossier " + folder.string() + " : " + ec.message());
            const fs::path target = folder / it->path().filename();
            if (auto r = replace_file(target, *bytes); !r) return std::unexpected(r.error());
            written.push_back(target);
        }
    }
    // The entry is always the first element, so a size of 1 means no icon was copied. The entry
    // already written stays in place.
    if (written.size() == 1) return std::unexpected("aucune icône dans " + source_icons.string());
    return written;
}

std::expected<std::vector<fs::path>, std::string> uninstall_desktop_entry(
    std::string_view app_id, const fs::path& data_home) {
    std::vector<fs::path> candidates{data_home / "applications" /
                                     (std::string(app_id) + ".desktop")};
    const fs::path icons = data_home / "icons" / "hicolor";
    // Sizes are listed under the target home, so icons from an earlier install are found even when
    // the source tree is gone.
    for (const auto& size : size_folders(icons)) {
        for (const auto ext : kIconExtensions) {
            candidates.push_back(icons / size / "apps" / (std::string(app_id) + std::string(ext)));
        }
    }
    std::vector<fs::path> removed;
    for (const auto& file : candidates) {
        std::error_code ec;
        // A missing file returns false with no error and is skipped. A real error stops at once,
        // leaving later candidates in place.
        if (fs::remove(file, ec)) {
            removed.push_back(file);
        } else if (ec) {
            return std::unexpected(file.string() + " : " + ec.message());
        }
    }
    return removed;
}

}  // namespace qs::platform
