// Installing an update into a per-user tree: unpack beside it, check, run the new program once,
// exchange in one step, restart, and remove the old tree only once the new program has said it
// runs (else the old tree goes back). A kill at any moment leaves the tree whole: before the
// exchange it is untouched, after it the new tree is complete (it was checked and synced first).
// Only a tree that is provably the one an archive of ours made is ever exchanged, and only what
// its contents list names is ever removed: a program copied into ~/.local/bin, or an archive
// unpacked into a folder shared with other programs, leaves the folder above bin/ holding what
// is not ours.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "app_version.hpp"
#include "journal/journal.hpp"
#include "platform/archive_paths.hpp"
#include "platform/file.hpp"
#include "platform/program.hpp"
#include "platform/program_check.hpp"
#include "platform/system.hpp"
#include "platform/target.hpp"
#include "platform/text.hpp"
#include "update/update.hpp"

namespace qs::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProgram = "quillstone-launcher";
constexpr std::string_view kStagingInfix = ".update-";
// Far above what the launcher's tree holds; stops a hostile archive from filling the disk.
constexpr std::uint64_t kMaxUnpacked = 1024ull * 1024 * 1024;
constexpr std::size_t kMaxEntries = 20000;
constexpr std::string_view kContentsHeader = "quillstone-launcher archive-contents 1";
constexpr std::uint64_t kMaxContentsFile = 2 * 1024 * 1024;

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
    // Every entry is checked below (a plain relative name, a file or a folder, no link of either
    // kind) and written under the staging folder by a path made here, which is absolute: so
    // libarchive's refusal of absolute paths cannot be asked for, its other refusals stay on.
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
        // A hard link reads as a regular file with a target, which libarchive would link to
        // wherever it names (outside the folder too) and then write the entry's data into.
        if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr) {
            return "entrée refusée dans l'archive (lien) : " + std::string(raw);
        }
        if (rel->empty()) continue;  // the top folder itself
        total += static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
        if (total > kMaxUnpacked) return std::string("archive trop grande");
        // The tree is a program folder: readable by everyone, writable by its owner only.
        archive_entry_set_perm(
            entry, (archive_entry_perm(entry) & 0755) | (type == AE_IFDIR ? 0700 : 0600));
        platform::set_entry_pathname(entry, (into / platform::path_from_utf8(*rel)).c_str());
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

namespace {

// A path the contents list may name: relative, plain names only, a folder ending in "/".
bool valid_listed_path(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    if (path.back() == '/') path.remove_suffix(1);
    while (true) {
        const auto slash = path.find('/');
        const auto piece = path.substr(0, slash);
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (std::any_of(piece.begin(), piece.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
            return false;
        }
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

}  // namespace

std::expected<TreeContents, std::string> parse_contents(std::string_view text) {
    const auto invalid = [](std::string why) {
        return std::unexpected("liste du contenu invalide (" + why + ")");
    };
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    if (lines.size() < 2 || lines[0] != kContentsHeader) return invalid("en-tête");
    if (!lines[1].starts_with("version ") || !parse_semver(lines[1].substr(8))) {
        return invalid("version");
    }
    if (lines.size() - 2 > kMaxEntries) return invalid("trop de chemins");
    TreeContents out;
    out.version = std::string(lines[1].substr(8));
    for (std::size_t i = 2; i < lines.size(); ++i) {
        if (!valid_listed_path(lines[i])) return invalid("chemin " + std::string(lines[i]));
        out.paths.emplace_back(lines[i]);
    }
    std::sort(out.paths.begin(), out.paths.end());
    if (std::adjacent_find(out.paths.begin(), out.paths.end()) != out.paths.end()) {
        return invalid("chemin en double");
    }
    for (const std::string_view needed :
         {kContentsFile, std::string_view("bin/quillstone-launcher")}) {
        if (!std::binary_search(out.paths.begin(), out.paths.end(), needed)) {
            return invalid(std::string(needed) + " absent de la liste");
        }
    }
    return out;
}

std::expected<TreeContents, std::string> check_tree(const fs::path& tree, bool complete,
                                                    std::string* foreign) {
    auto text = platform::read_regular_file(tree / kContentsFile, kMaxContentsFile);
    if (!text) {
        return std::unexpected("pas de " + std::string(kContentsFile) + " dans " + tree.string());
    }
    auto contents = parse_contents(*text);
    if (!contents) return contents;
    std::error_code ec;
    std::size_t seen = 0;
    fs::recursive_directory_iterator it(tree, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        auto rel = it->path().lexically_relative(tree).generic_string();
        const auto status = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_directory(status)) {
            rel += '/';
        } else if (!fs::is_regular_file(status)) {
            if (foreign != nullptr) *foreign = rel;
            return std::unexpected(rel + " n'est ni un fichier ni un dossier");
        }
        if (!std::binary_search(contents->paths.begin(), contents->paths.end(), rel)) {
            if (foreign != nullptr) *foreign = rel;
            return std::unexpected(rel + " n'a pas été posé par l'archive du launcher");
        }
        ++seen;
    }
    if (ec) return std::unexpected("dossier illisible (" + ec.message() + ")");
    if (complete && seen != contents->paths.size()) {
        return std::unexpected("des fichiers de la liste du contenu manquent");
    }
    return contents;
}

namespace {

// Whether every folder between `folder` and `rel` is a real folder: a listed folder replaced by
// a link must not lead the removal elsewhere.
bool reached_without_links(const fs::path& folder, std::string_view rel) {
    fs::path at = folder;
    std::error_code ec;
    for (auto slash = rel.find('/'); slash != std::string_view::npos;
         slash = rel.find('/', slash + 1)) {
        at = folder / platform::path_from_utf8(std::string(rel.substr(0, slash)));
        if (!fs::is_directory(fs::symlink_status(at, ec))) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> remove_listed(const fs::path& folder, const TreeContents& contents) {
    std::error_code ec;
    // Files first, then folders deepest first (in sorted order a folder comes before what it
    // holds); fs::remove takes a link itself, never what it leads to, and leaves a folder that
    // is not empty.
    for (const auto& path : contents.paths) {
        if (!path.ends_with('/') && reached_without_links(folder, path)) {
            fs::remove(folder / platform::path_from_utf8(path), ec);
        }
    }
    for (auto it = contents.paths.rbegin(); it != contents.paths.rend(); ++it) {
        const auto path = std::string_view(*it).substr(0, it->size() - 1);
        if (it->ends_with('/') && reached_without_links(folder, path)) {
            fs::remove(folder / platform::path_from_utf8(std::string(path)), ec);
        }
    }
    fs::remove(folder, ec);
    std::vector<std::string> left;
    if (!fs::exists(fs::symlink_status(folder, ec))) return left;
    for (fs::recursive_directory_iterator walk(folder, fs::directory_options::none, ec);
         !ec && walk != fs::recursive_directory_iterator() && left.size() < 20;
         walk.increment(ec)) {
        if (walk->is_directory(ec) && !walk->is_symlink(ec)) continue;
        left.push_back(walk->path().lexically_relative(folder).generic_string());
    }
    if (left.empty()) left.push_back(".");  // the folder itself, which could not be removed
    return left;
}

namespace {

void remove_old_tree(const fs::path& folder, const TreeContents& contents) {
    const auto left = remove_listed(folder, contents);
    if (left.empty()) return;
    std::string names;
    for (const auto& name : left) names += (names.empty() ? "" : ", ") + name;
    journal::log(journal::kWarn, "Mise à jour : laissé dans " + folder.string() +
                                     " (absent de la liste du contenu) : " + names);
}

// The environment the new program is tried in: nothing of this process's (a library path or a
// preload of the running launcher would hide a library the new program cannot find).
std::vector<std::string> clean_environment() {
    return {"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C"};
}

std::string first_line(std::string text) {
    text = text.substr(0, text.find('\n'));
    if (text.size() > 300) text = text.substr(0, 300) + "…";
    return text;
}

}  // namespace

std::optional<std::string> try_program(const fs::path& program, std::string_view version,
                                       std::chrono::milliseconds limit) {
    const auto ran = platform::run_program(program, {"--version"}, clean_environment(), limit);
    if (!ran) return "le nouveau programme ne démarre pas (" + ran.error() + ")";
    auto said = ran->output;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    if (ran->status != 0) {
        return "le nouveau programme ne démarre pas (code " + std::to_string(ran->status) +
               (said.empty() ? "" : " : " + first_line(said)) + ")";
    }
    if (said != version) {
        return "le nouveau programme se dit en version « " + first_line(said) +
               " » au lieu de " + std::string(version);
    }
    return std::nullopt;
}

std::optional<std::string> probe_exchange(const fs::path& tree) {
    // The exchange swaps the tree's entry in its parent: a tree mounted on a file system of its
    // own can never be exchanged, whatever two folders made in the parent can do.
    const auto same = platform::same_file_system(tree, tree.parent_path());
    if (same && !*same) {
        return "le dossier du launcher est sur un autre système de fichiers que le dossier qui "
               "le contient";
    }
    const auto probe =
        tree.parent_path() / (staging_prefix(tree) + std::to_string(platform::process_id()));
    std::error_code ec;
    fs::remove_all(probe, ec);
    if (!fs::create_directory(probe, ec) || ec || !fs::create_directory(probe / "a", ec) ||
        !fs::create_directory(probe / "b", ec)) {
        fs::remove_all(probe, ec);
        return "dossier de préparation impossible à créer (" + ec.message() + ")";
    }
    const auto exchanged = platform::exchange_paths(probe / "a", probe / "b");
    fs::remove_all(probe, ec);
    if (exchanged) return std::nullopt;
    return exchanged.error().unsupported
               ? "échange atomique non pris en charge par ce système de fichiers (" +
                     exchanged.error().text + ")"
               : "échange des dossiers impossible (" + exchanged.error().text + ")";
}

std::expected<Exchange, std::string> swap_in_archive(const fs::path& tree,
                                                     std::string_view archive_bytes,
                                                     std::string_view version,
                                                     std::chrono::milliseconds program_limit) {
    const auto parent = tree.parent_path();
    const auto staging = parent / (staging_prefix(tree) + std::to_string(platform::process_id()));
    std::error_code ec;
    fs::remove_all(staging, ec);
    if (!fs::create_directory(staging, ec) || ec) {
        return std::unexpected("dossier de préparation impossible à créer (" + ec.message() + ")");
    }
    fs::permissions(staging, fs::perms(0755), ec);
    const auto give_up = [&](std::string why) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return std::unexpected(std::move(why));
    };
    if (auto error = unpack(archive_bytes, staging)) return give_up(*error);
    const auto program = staging / "bin" / kProgram;
    const auto status = fs::symlink_status(program, ec);
    if (ec || !fs::is_regular_file(status) ||
        (status.permissions() & fs::perms::owner_exec) == fs::perms::none) {
        return give_up("l'archive ne contient pas bin/" + std::string(kProgram) + " exécutable");
    }
    // The new tree must pass the check the next update makes, and be the version offered, to
    // the letter (build metadata included): a description naming another version would
    // otherwise install, restart and download again at every start.
    auto contents = check_tree(staging, /*complete=*/true);
    if (!contents) return give_up("archive incohérente (" + contents.error() + ")");
    if (contents->version != version) {
        return give_up("la version de l'archive (" + contents->version +
                       ") n'est pas celle annoncée (" + std::string(version) + ")");
    }
    // A release built for a newer system starts as a file and dies in the dynamic loader: the
    // new program must run here, and say it is the version offered, before it replaces this one.
    if (auto error = try_program(program, version, program_limit)) return give_up(*error);
    // Everything unpacked reaches the disk before the new tree becomes the launcher; this can
    // take a while, so the check of the current tree comes after it, right before the exchange.
    if (!platform::sync_file_system(staging)) return give_up("écriture sur le disque impossible");
    auto current = check_tree(tree);
    if (!current) {
        return give_up("le dossier du launcher n'est plus le sien (" + current.error() + ")");
    }
    if (auto swapped = platform::exchange_paths(staging, tree); !swapped) {
        // No two-step fallback: between two renames the launcher's folder would be missing.
        return give_up(swapped.error().unsupported
                           ? "échange atomique non pris en charge par ce système de fichiers (" +
                                 swapped.error().text + ")"
                           : "échange des dossiers impossible (" + swapped.error().text + ")");
    }
    (void)platform::sync_folder(parent);
    return Exchange{tree, staging, std::move(*current), std::move(*contents), std::string(version),
                    {}};
}

void keep_new_tree(const Exchange& exchange) {
    remove_old_tree(exchange.old_tree, exchange.old_contents);
}

std::optional<std::string> put_old_tree_back(const Exchange& exchange) {
    if (auto swapped = platform::exchange_paths(exchange.old_tree, exchange.tree); !swapped) {
        return "ancienne version impossible à remettre en place (" + swapped.error().text + ")";
    }
    (void)platform::sync_folder(exchange.tree.parent_path());
    // What is beside now is the new tree, made by our archive and checked whole.
    (void)remove_listed(exchange.old_tree, exchange.new_contents);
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
        // Another launcher may be unpacking right now, or waiting for its new program to say it
        // runs; only its own process may clean its folder, or anyone once it is gone.
        if (pid != platform::process_id() && platform::process_running(pid)) continue;
        // An old tree left by an exchange: only what its list names. Anything else there is an
        // unpack of ours that did not finish.
        if (const auto text =
                platform::read_regular_file(entry.path() / kContentsFile, kMaxContentsFile)) {
            if (const auto contents = parse_contents(*text)) {
                remove_old_tree(entry.path(), *contents);
                continue;
            }
        }
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

void clean_own_leftovers() {
    const auto exe = platform::executable_path();
    if (!exe) return;
    // Beside a folder that is not the launcher's own, nothing is the launcher's to remove.
    if (const auto tree = installed_tree(*exe); tree && check_tree(*tree)) clean_leftovers(*tree);
}

namespace {

bool under_usr(const fs::path& path) {
    const auto text = path.lexically_normal().string();
    return text == "/usr" || text == "/usr/" || text.starts_with("/usr/");
}

// The exchange this process made and whose new program has not said yet that it runs.
std::mutex g_pending_mutex;
std::optional<Exchange> g_pending;

}  // namespace

Installer::Kind install_kind(const fs::path& tree) {
    // The swap replaces the tree's entry in its parent folder: both must be the player's.
    if (under_usr(tree) || !platform::folder_writable(tree) ||
        !platform::folder_writable(tree.parent_path())) {
        return Installer::Kind::package_manager;
    }
    return Installer::Kind::per_user;
}

Installer installer_for(const fs::path& executable, Restart restart) {
    if constexpr (platform::target::kInstallerHandover) return handover_installer_for(executable);
    Installer out;
    // The system's package (/usr/games/quillstone-launcher, /usr/bin/...) has no tree of its own.
    if (under_usr(executable)) {
        out.kind = Installer::Kind::package_manager;
        return out;
    }
    const auto tree = installed_tree(executable);
    if (!tree) {
        out.why = "programme hors d'un dossier bin/";
        return out;
    }
    if (auto contents = check_tree(*tree, false, &out.foreign); !contents) {
        out.why = contents.error();
        return out;
    }
    out.kind = install_kind(*tree);
    if (out.kind != Installer::Kind::per_user) return out;
    out.probe = [tree = *tree] { return probe_exchange(tree); };
    out.install = [tree = *tree, restart = std::move(restart)](
                      const std::string& bytes, const Offer& offer) -> std::optional<std::string> {
        auto exchange = swap_in_archive(tree, bytes, offer.release.version);
        if (!exchange) return exchange.error();
        exchange->failure_record = offer.failure_record;
        const auto program = tree / "bin" / kProgram;
        {
            std::lock_guard lock(g_pending_mutex);
            g_pending = *exchange;
        }
        const auto undo = [&](std::string why) -> std::optional<std::string> {
            {
                std::lock_guard lock(g_pending_mutex);
                g_pending.reset();
            }
            if (auto error = put_old_tree_back(*exchange)) why += " ; " + *error;
            return why;
        };
        if (!restart) return undo("redémarrage impossible (aucun moyen de redémarrer)");
        if (auto error = restart(program)) return undo("redémarrage impossible (" + *error + ")");
        return std::nullopt;
    };
    return out;
}

std::optional<Exchange> take_pending_exchange() {
    std::lock_guard lock(g_pending_mutex);
    auto out = std::move(g_pending);
    g_pending.reset();
    return out;
}

std::expected<void, std::string> start_installed(const fs::path& program,
                                                 const std::vector<std::string>& args,
                                                 std::chrono::milliseconds limit) {
    const auto exchange = take_pending_exchange();
    if (!exchange) return platform::start_program(program, args);
    const auto heard = platform::start_and_hear(program, args, limit);
    if (heard) {
        keep_new_tree(*exchange);
        return {};
    }
    std::string why = "le nouveau programme n'a pas démarré (" + heard.error() + ")";
    if (auto error = put_old_tree_back(*exchange)) {
        why += " ; " + *error;
    } else {
        why += ", ancienne version remise en place";
    }
    journal::log(journal::kError, "Mise à jour : échec (" + why + ")");
    remember_failure(exchange->failure_record, exchange->version);
    // The player keeps a launcher: the one in place now starts instead.
    return platform::start_program(program, args);
}

Installer self_installer(Restart restart) {
    const auto exe = platform::executable_path();
    if (!exe) {
        Installer out;
        out.why = "programme introuvable";
        return out;
    }
    return installer_for(*exe, std::move(restart));
}

}  // namespace qs::update
