#include "sync/sync.hpp"

#include <re2/re2.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <system_error>

#include "journal/journal.hpp"
#include "manifest/state.hpp"
#include "platform/file.hpp"
#include "platform/text.hpp"
#include "sync/preferences_joueur.inc"

namespace qs::sync {

namespace fs = std::filesystem;

namespace {

using manifest::Manifest;

// Diagnostics of the synchronisation go to standard error and, since the window has no
// terminal, to the journal too.
void diagnostic(std::string_view level, const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    journal::log(level, line);
}

const std::vector<std::string>& player_settings() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        const auto doc = nlohmann::json::parse(kPreferencesJoueur, nullptr, false);
        if (doc.is_discarded()) throw std::logic_error("preferences_joueur.json");
        if (doc.contains("fichiers") && doc["fichiers"].is_array()) {
            for (const auto& e : doc["fichiers"]) {
                if (e.is_string()) out.push_back(e.get<std::string>());
            }
        }
        return out;
    }();
    return list;
}

std::optional<std::string> sha1_file(const fs::path& path) {
    return download::file_digest(path, download::Digest::sha1);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The destination was built by appending normal components to the game folder, so its key is
// what follows the folder's own text.
std::string key_of(const fs::path& game_dir, const fs::path& dest) {
    const std::string prefix = (game_dir / "").generic_string();
    const std::string full = dest.generic_string();
    if (full.starts_with(prefix)) return full.substr(prefix.size());
    return dest.lexically_relative(game_dir).generic_string();
}

manifest::FileRecord record_of(const platform::FileInfo& info, const std::string& hash) {
    return manifest::FileRecord{info.size, info.mtime_ms, hash};
}

manifest::FileRecord record_of(const fs::path& p, const std::string& hash) {
    return record_of(platform::file_info(p).value_or(platform::FileInfo{}), hash);
}

std::string last_component(std::string_view path) {
    const auto pos = path.find_last_of("/\\");
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

// Files below an owned folder that the pack does not list. A folder that cannot be listed, or an
// entry that vanishes during the walk, is skipped and the walk goes on: stopping there would
// leave old and new versions of a mod side by side. What was skipped is journaled once.
using NameSet = std::set<fs::path, platform::FileNameLess>;

std::vector<fs::path> stale_files(const fs::path& root, const NameSet& wanted) {
    std::vector<fs::path> stale;
    std::vector<fs::path> folders{root};
    std::size_t skipped = 0;
    std::string example;
    auto skip = [&](const fs::path& p, const std::error_code& ec) {
        if (skipped++ == 0) example = p.string() + " (" + ec.message() + ")";
    };
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) {
            skip(folder, ec);
            continue;
        }
        for (const fs::directory_iterator end; it != end;) {
            std::error_code entry_ec;
            const auto st = it->symlink_status(entry_ec);
            if (entry_ec) {
                // Gone since it was listed: nothing left to delete.
                if (entry_ec != std::errc::no_such_file_or_directory) skip(it->path(), entry_ec);
            } else if (fs::is_directory(st)) {
                folders.push_back(it->path());  // links are files here and never followed
            } else if (!wanted.count(it->path())) {
                stale.push_back(it->path());
            }
            it.increment(ec);
            if (ec) {
                skip(folder, ec);
                break;
            }
        }
    }
    if (skipped > 0) {
        diagnostic(journal::kWarn, "[Sync] Nettoyage de " + root.filename().string() + " : " +
                                       std::to_string(skipped) +
                                       " élément(s) illisible(s) ignoré(s), dont " + example);
    }
    return stale;
}

// A piece of a pack path that names an ordinary file on every system: Windows reads a drive or
// a stream in "x:y", a device in "con" or "com1.txt" in any folder, and drops a trailing dot or
// space ("a.jar." is "a.jar"). A pack must be valid everywhere, so these are refused on Linux too.
bool portable_piece(std::string_view part) {
    for (const unsigned char c : part) {
        if (c < 0x20 || std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos) {
            return false;
        }
    }
    if (part.back() == '.' || part.back() == ' ') return false;
    std::string base = platform::ascii_lower(part.substr(0, part.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    static const std::set<std::string, std::less<>> devices = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    if (devices.count(base)) return false;
    if (base.starts_with("com") || base.starts_with("lpt")) {
        const std::string_view n = std::string_view(base).substr(3);
        // COM0 to COM9 and the superscripts ¹ ² ³ that Windows also takes for digits.
        if ((n.size() == 1 && n[0] >= '0' && n[0] <= '9') || n == "\u00b9" || n == "\u00b2" || n == "\u00b3") {
            return false;
        }
    }
    return true;
}

Result fallback(const Request& req) {
    return Result{{}, manifest::effective_loader_profile(*req.instance)};
}

}  // namespace

std::string local_path(std::string_view manifest_path) {
    std::string text(manifest_path);
    for (size_t pos; (pos = text.find("ULTRA/")) != std::string::npos;) text.erase(pos, 6);
    if (text.find("mods_optional_on/") != std::string::npos ||
        text.find("mods_optional_off/") != std::string::npos) {
        text = "mods/" + last_component(text);
    }
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    static const RE2 emotes("^(?:config|defaultconfigs)/emotes/(.+)$");
    std::string rest;
    if ((text.starts_with("config/emotes/") || text.starts_with("defaultconfigs/emotes/")) &&
        RE2::FullMatch(text, emotes, &rest)) {
        text = "emotes/" + rest;
    }
    return text;
}

std::optional<fs::path> safe_destination(const fs::path& game_dir, std::string_view relative) {
    std::string rel(relative);
    for (char& c : rel) {
        if (c == '\\') c = '/';
    }
    if (rel.starts_with('/')) return std::nullopt;
    fs::path out = game_dir;
    bool any = false;
    size_t start = 0;
    while (start <= rel.size()) {
        const size_t pos = rel.find('/', start);
        const std::string part = rel.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
        if (pos == std::string::npos && part.empty()) break;
        if (part == "..") return std::nullopt;
        if (part == "." || part.empty()) {
            // "." is skipped; an empty piece comes from a doubled slash.
        } else {
            if (!portable_piece(part)) return std::nullopt;
            out /= platform::path_from_utf8(part);
            any = true;
        }
        if (pos == std::string::npos) break;
        start = pos + 1;
    }
    if (!any) return std::nullopt;
    return out;
}

bool is_player_setting(std::string_view key) {
    for (const auto& e : player_settings()) {
        if (key == e) return true;
        if (e.ends_with('/') && key.starts_with(e)) return true;
    }
    return false;
}

Services default_services() {
    return Services{
        [](const std::string& url) { return manifest::fetch_public(manifest::public_manifest_client(), url); },
        [](const std::string& url, const std::string& token) {
            return manifest::fetch_team(manifest::team_manifest_client(), url, token);
        },
        [](std::vector<download::Item> items, const download::Progress& progress) {
            return download::download_batch(std::move(items), progress);
        }};
}

std::expected<Result, std::string> synchronise(const Request& req, const download::Progress& progress,
                                               const Services& services) {
    const auto& inst = *req.instance;
    const auto& net = site::network();
    const std::string url = req.low_spec ? manifest::low_spec_manifest_url(inst, net)
                                         : manifest::manifest_url(inst, net);
    const std::string id(inst.id);

    Manifest doc;
    if (!inst.team) {
        auto m = services.fetch_public(url);
        if (!m) {
            diagnostic(journal::kInfo, "[Sync] " + id + " : " + m.error() + ", lancement avec les fichiers locaux");
            return fallback(req);
        }
        doc = std::move(*m);
    } else {
        if (!req.team_token || req.team_token->empty()) {
            return std::unexpected(std::string("Accès équipe requis pour cette instance dev : connecte-toi."));
        }
        auto m = services.fetch_team(url, *req.team_token);
        if (!m) {
            if (auto msg = manifest::team_launch_message(m.error(), inst.pack_required,
                                                         manifest::is_installed(req.game_dir))) {
                return std::unexpected(*msg);
            }
            diagnostic(journal::kInfo,
                       "[Sync] " + id + " : " + m.error().debug() + ", lancement avec les fichiers locaux");
            return fallback(req);
        }
        doc = std::move(*m);
    }

    progress("Vérification des fichiers...", 0);
    const auto state_text = manifest::read_state_text(req.game_dir);
    const auto on_disk = state_text ? manifest::parse_state(*state_text) : std::nullopt;
    auto state = on_disk.value_or(manifest::InstanceState{});
    const auto& files = doc["files"];
    const size_t total = files.size();

    // Destinations and keys are compared as the game folder's file system compares names: on
    // Windows "mods/Sodium.jar" on disk is the pack's "mods/sodium.jar", and must be neither
    // downloaded twice nor cleaned away as a stranger.
    NameSet wanted;
    NameSet seen;
    std::vector<std::string> seen_order;
    std::vector<download::Item> items;
    std::map<std::string, std::pair<std::string, std::string>> pending;  // dest -> (key, hash)

    platform::ListedFiles on_disk_now;  // nothing below changes the folders until the batch
    size_t p = 0;
    for (const auto& entry : files) {
        ++p;
        if (!entry.is_object()) continue;
        const auto type_it = entry.find("type");
        const bool optional = type_it != entry.end() && type_it->is_string() &&
                              (*type_it == "OPTIONAL_ON" || *type_it == "OPTIONAL_OFF");
        if (optional) {
            const auto name_it = entry.find("name");
            const std::string name = name_it != entry.end() && name_it->is_string() ? name_it->get<std::string>() : "";
            const auto choice = req.optional_mods.find(name);
            const bool want = choice != req.optional_mods.end() ? choice->second : *type_it == "OPTIONAL_ON";
            if (!want) continue;
        }
        const auto path_it = entry.find("path");
        if (path_it == entry.end() || !path_it->is_string()) continue;
        const std::string mpath = path_it->get<std::string>();
        const auto url_it = entry.find("url");
        const std::string file_url = url_it != entry.end() && url_it->is_string() ? url_it->get<std::string>() : "";

        const auto dest = safe_destination(req.game_dir, local_path(mpath));
        if (!dest || !lower(file_url).starts_with("https://")) {
            diagnostic(journal::kWarn, "[Sync] Entrée du manifeste ignorée (chemin ou URL invalide) : " + mpath);
            continue;
        }
        const std::string key = key_of(req.game_dir, *dest);
        if (!seen.insert(platform::path_from_utf8(key)).second) continue;
        seen_order.push_back(key);
        wanted.insert(*dest);

        const auto hash_it = entry.find("hash");
        const std::optional<std::string> expected_hash =
            hash_it != entry.end() && hash_it->is_string() ? std::optional(lower(hash_it->get<std::string>()))
                                                           : std::nullopt;
        const auto size_it = entry.find("size");
        const std::optional<std::uint64_t> expected_size =
            size_it != entry.end() ? manifest::read_size(*size_it) : std::nullopt;
        const std::string hash_text = expected_hash.value_or("");

        bool fetch = false;
        const auto record = state.hashes.find(key);
        // Sizes and times come from one listing per folder, not one call per file: the check
        // of an unchanged pack is bounded by it. A pipe or a device in a pack file's place is
        // never read (that could wait or run forever): it is replaced like a missing file.
        const auto info = on_disk_now.info(*dest);
        const bool readable = info && info->regular;
        if (is_player_setting(key)) {
            const auto actual = readable ? sha1_file(*dest) : std::nullopt;
            if (!actual) {
                fetch = true;
            } else if (expected_hash && *actual == *expected_hash) {
                state.hashes[key] = record_of(*info, hash_text);
            } else if (record != state.hashes.end() && *actual == record->second.hash) {
                fetch = true;
            } else {
                journal::log(journal::kInfo, "[Sync] Réglage du joueur gardé : " + key);
            }
        } else if (!readable) {
            fetch = true;
        } else {
            const auto length = info->size;
            if (expected_size && *expected_size != length) {
                fetch = true;
            } else {
                const auto now = record_of(*info, hash_text);
                const bool shortcut = record != state.hashes.end() && record->second.size == length &&
                                      std::fabs(record->second.mtime_ms - now.mtime_ms) < 1.0 &&
                                      record->second.hash == hash_text;
                if (!shortcut) {
                    const auto actual = sha1_file(*dest);
                    if (!actual || *actual != hash_text) {
                        fetch = true;
                    } else {
                        state.hashes[key] = now;
                    }
                }
            }
        }
        if (fetch) {
            std::string label = last_component(mpath);
            if (label.empty()) label = key;
            download::Item item;
            item.job.sha1 = expected_hash;
            item.job.url = file_url;
            item.job.dest = *dest;
            item.job.size = expected_size;
            item.key = key;
            item.label = std::move(label);
            pending[dest->generic_string()] = {key, hash_text};
            items.push_back(std::move(item));
        }
        if (p % 50 == 0) progress("Vérification des fichiers...", double(p) / double(total) * 100.0);
    }

    // Owned folders hold only what the pack lists.
    for (const char* folder : {"mods", "cobblemon", "global_packs"}) {
        const auto root = req.game_dir / folder;
        std::error_code ec;
        if (!fs::is_directory(root, ec)) continue;
        for (const auto& f : stale_files(root, wanted)) fs::remove(f, ec);
    }
    // Shared folders: only what the launcher installed before and the pack dropped.
    for (const auto& key : state.managed) {
        if (!(key.starts_with("resourcepacks/") || key.starts_with("shaderpacks/")) ||
            seen.count(platform::path_from_utf8(key))) {
            continue;
        }
        if (const auto dest = safe_destination(req.game_dir, key)) {
            std::error_code ec;
            fs::remove(*dest, ec);
        }
    }
    state.managed = seen_order;
    // Records are kept under the pack's own spelling of each key.
    const std::set<std::string> kept(seen_order.begin(), seen_order.end());
    std::erase_if(state.hashes, [&](const auto& kv) { return !kept.count(kv.first); });

    Result result;
    bool downloaded = false;
    if (!items.empty()) {
        const auto batch = services.batch(std::move(items), progress);
        downloaded = !batch.done.empty();
        for (const auto& done : batch.done) {
            const auto it = pending.find(done.generic_string());
            if (it != pending.end()) state.hashes[it->second.first] = record_of(done, it->second.second);
        }
        for (const auto& [key, text] : batch.failed) {
            diagnostic(journal::kWarn, "[Sync] Impossible de télécharger " + key + " : " + text);
            result.failed_keys.push_back(key);
        }
    }
    // The records must never claim files that are not on the disk yet.
    if (downloaded) (void)platform::flush_downloads(req.game_dir);
    // An unchanged state is not rewritten: its records are already on disk.
    if (!on_disk || state != *on_disk) (void)manifest::write_state(req.game_dir, state);
    progress("Prêt à jouer", 100);

    const auto fv = doc.find("fabricVersion");
    result.loader_profile = fv != doc.end() && fv->is_string()
                                ? std::optional(fv->get<std::string>())
                                : manifest::effective_loader_profile(inst);
    return result;
}

}  // namespace qs::sync
