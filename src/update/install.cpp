// Installing an update into a per-user tree: unpack beside it, check, exchange in one step,
// restart. A kill at any moment leaves the tree whole: before the exchange it is untouched,
// after it the new tree is complete (it was checked and synced first).
#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "app_version.hpp"
#include "journal/journal.hpp"
#include "platform/file.hpp"
#include "platform/program.hpp"
#include "platform/system.hpp"
#include "update/update.hpp"

namespace qs::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProgram = "quillstone-launcher";
constexpr std::string_view kStagingInfix = ".update-";
// Far above what the launcher's tree holds; stops a hostile archive from filling the disk.
constexpr std::uint64_t kMaxUnpacked = 1024ull * 1024 * 1024;
constexpr std::size_t kMaxEntries = 20000;

std::string staging_prefix(const fs::path& tree) {
    return "." + tree.filename().string() + std::string(kStagingInfix);
}

// "quillstone-launcher-<version>/rest" -> "rest"; nothing for a path that leaves the folder or
// has no such top folder.
std::optional<std::string> strip_top(std::string_view path, std::string& top) {
    while (path.starts_with("./")) path.remove_prefix(2);
    if (path.empty() || path == ".") return std::string();  // the archive's own root
    const auto slash = path.find('/');
    const auto first = path.substr(0, slash);
    if (first.empty() || first == "." || first == "..") return std::nullopt;
    if (top.empty()) top = std::string(first);
    if (first != top) return std::nullopt;
    std::string rest = slash == std::string_view::npos ? "" : std::string(path.substr(slash + 1));
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    // Every piece is a plain name: no "..", no "." and no empty piece ("a//b").
    for (const auto& piece : fs::path(rest)) {
        const auto name = piece.string();
        if (name.empty() || name == "." || name == "..") return std::nullopt;
    }
    if (rest.find("//") != std::string::npos || rest.starts_with('/')) return std::nullopt;
    return rest;
}

std::optional<std::string> unpack(std::string_view bytes, const fs::path& into) {
    std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(),
                                                              archive_read_free);
    std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(),
                                                                archive_write_free);
    archive_read_support_format_tar(in.get());
    archive_read_support_filter_gzip(in.get());
    archive_write_disk_set_options(
        out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                       ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
    const auto failed = [](archive* a) {
        const char* e = archive_error_string(a);
        return std::string("archive illisible (") + (e ? e : "?") + ")";
    };
    if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return failed(in.get());
    }
    std::string top;
    std::uint64_t total = 0;
    std::size_t entries = 0;
    while (true) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return failed(in.get());
        if (++entries > kMaxEntries) return std::string("archive trop grande");
        const char* raw = archive_entry_pathname(entry);
        const auto type = archive_entry_filetype(entry);
        const auto rel = raw ? strip_top(raw, top) : std::nullopt;
        if (!rel) return "chemin refusé dans l'archive : " + std::string(raw ? raw : "?");
        if (type != AE_IFREG && type != AE_IFDIR) {
            return "entrée refusée dans l'archive (ni fichier ni dossier) : " + std::string(raw);
        }
        if (rel->empty()) continue;  // the top folder itself
        total += static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
        if (total > kMaxUnpacked) return std::string("archive trop grande");
        // The tree is a program folder: readable by everyone, writable by its owner only.
        archive_entry_set_perm(
            entry, (archive_entry_perm(entry) & 0755) | (type == AE_IFDIR ? 0700 : 0600));
        archive_entry_set_pathname(entry, (into / *rel).c_str());
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return failed(out.get());
        if (type == AE_IFREG) {
            const void* buf = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            while (true) {
                const int rr = archive_read_data_block(in.get(), &buf, &size, &offset);
                if (rr == ARCHIVE_EOF) break;
                if (rr < ARCHIVE_WARN) return failed(in.get());
                if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK) {
                    return failed(out.get());
                }
            }
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return failed(out.get());
    }
    if (archive_write_close(out.get()) < ARCHIVE_WARN) return failed(out.get());
    if (top.empty()) return std::string("archive vide");
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> installed_tree(const fs::path& executable) {
    const auto bin = executable.parent_path();
    if (bin.filename() != "bin" || executable.filename() != kProgram) return std::nullopt;
    return bin.parent_path();
}

std::optional<std::string> swap_in_archive(const fs::path& tree, std::string_view archive_bytes) {
    const auto parent = tree.parent_path();
    const auto staging = parent / (staging_prefix(tree) + std::to_string(platform::process_id()));
    std::error_code ec;
    fs::remove_all(staging, ec);
    if (!fs::create_directory(staging, ec) || ec) {
        return "dossier de préparation impossible à créer (" + ec.message() + ")";
    }
    fs::permissions(staging, fs::perms(0755), ec);
    const auto give_up = [&](std::string why) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return why;
    };
    if (auto error = unpack(archive_bytes, staging)) return give_up(*error);
    const auto program = staging / "bin" / kProgram;
    const auto status = fs::symlink_status(program, ec);
    if (ec || !fs::is_regular_file(status) ||
        (status.permissions() & fs::perms::owner_exec) == fs::perms::none) {
        return give_up("l'archive ne contient pas bin/" + std::string(kProgram) + " exécutable");
    }
    // Everything unpacked reaches the disk before the new tree becomes the launcher.
    if (!platform::sync_file_system(staging)) return give_up("écriture sur le disque impossible");
    if (auto swapped = platform::exchange_paths(staging, tree); !swapped) {
        // No two-step fallback: between two renames the launcher's folder would be missing.
        return give_up(swapped.error().unsupported
                           ? "échange atomique non pris en charge par ce système de fichiers (" +
                                 swapped.error().text + ")"
                           : "échange des dossiers impossible (" + swapped.error().text + ")");
    }
    (void)platform::sync_folder(parent);
    fs::remove_all(staging, ec);  // the old tree; left to the next start if this fails
    return std::nullopt;
}

void clean_leftovers(const fs::path& tree) {
    const auto prefix = staging_prefix(tree);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tree.parent_path(), ec)) {
        const auto name = entry.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const auto pid_text = name.substr(prefix.size());
        if (pid_text.empty() || pid_text.size() > 9 ||
            pid_text.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const int pid = std::stoi(pid_text);
        // Another launcher may be unpacking right now; only its own process may clean its
        // folder, or anyone once it is gone. After the restart the process id is the same.
        if (pid != platform::process_id() && platform::process_running(pid)) continue;
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

void clean_own_leftovers() {
    const auto exe = platform::executable_path();
    if (!exe) return;
    if (const auto tree = installed_tree(*exe)) clean_leftovers(*tree);
}

namespace {
bool under_usr(const fs::path& path) {
    const auto text = path.lexically_normal().string();
    return text == "/usr" || text == "/usr/" || text.starts_with("/usr/");
}
}  // namespace

Installer::Kind install_kind(const fs::path& tree) {
    // The swap replaces the tree's entry in its parent folder: both must be the player's.
    if (under_usr(tree) || !platform::folder_writable(tree) ||
        !platform::folder_writable(tree.parent_path())) {
        return Installer::Kind::package_manager;
    }
    return Installer::Kind::per_user;
}

Installer self_installer() {
    Installer out;
    const auto exe = platform::executable_path();
    if (!exe) return out;
    // The system's package (/usr/games/quillstone-launcher, /usr/bin/...) has no tree of its own.
    if (under_usr(*exe)) {
        out.kind = Installer::Kind::package_manager;
        return out;
    }
    const auto tree = installed_tree(*exe);
    if (!tree) return out;
    out.kind = install_kind(*tree);
    if (out.kind != Installer::Kind::per_user) return out;
    out.install = [tree = *tree](const std::string& bytes, const Offer&) -> std::string {
        if (auto error = swap_in_archive(tree, bytes)) return *error;
        const auto program = tree / "bin" / kProgram;
        return "redémarrage impossible (" +
               platform::replace_process(program, platform::start_arguments()) + ")";
    };
    return out;
}

}  // namespace qs::update
