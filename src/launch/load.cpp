#include "launch/load.hpp"

#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/file.hpp"
#include "platform/json.hpp"

namespace qs::launch {

namespace fs = std::filesystem;

namespace {

// Version descriptions, Fabric profiles and asset indexes are a few hundred kilobytes; they came
// from the network (or were put there by hand) and are read whole, so a larger file is refused
// before it is read rather than held in memory.
constexpr std::uint64_t kMaxDocument = 32 * 1024 * 1024;

std::expected<std::string, std::string> read_file(const fs::path& p) {
    auto text = platform::read_regular_file(p, kMaxDocument);
    if (text) return std::move(*text);
    if (text.error() == platform::ReadFailure::too_large) {
        return std::unexpected("fichier trop grand (plus de " + std::to_string(kMaxDocument) +
                               " octets)");
    }
    return std::unexpected(std::string("lecture impossible"));
}

// Whole file into a partial file, then renamed, so a reader never sees half of it.
std::expected<void, std::string> write_file(const fs::path& p, std::string_view text) {
    if (const auto ec = platform::create_private_dirs(p.parent_path())) {
        return std::unexpected(ec.message());
    }
    fs::path interim = p;
    interim += ".part";
    return platform::replace_file(p, text, interim);
}

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// A library or asset object of the right size is present, whatever its content. Thousands of
// them are checked at every launch: their folders are listed once rather than each file asked.
bool present_sized(platform::ListedFiles& disk, const fs::path& p,
                   const std::optional<std::uint64_t>& size) {
    const auto info = disk.info(p);
    if (!info || !info->regular) return false;
    return !size || info->size == *size;
}

fs::path join_relative(fs::path base, std::string_view rel) {
    size_t start = 0;
    while (start <= rel.size()) {
        const size_t pos = rel.find('/', start);
        const auto part = rel.substr(start, pos == std::string_view::npos ? rel.npos : pos - start);
        if (!part.empty()) base /= std::string(part);
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return base;
}

bool is_hex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

std::expected<VersionJson, std::string> load_parent(const fs::path& game_dir, const std::string& id,
                                                    const Addresses& addr, const Fetch& fetch) {
    if (!safe_version_id(id)) return std::unexpected("Version " + id + " introuvable chez Mojang");
    const fs::path candidates[] = {game_dir / "versions" / id / (id + ".json"),
                                   game_dir / "cache" / "json" / (id + ".json")};
    for (const auto& path : candidates) {
        if (!path_exists(path)) continue;
        auto text = read_file(path);
        if (!text) return std::unexpected(path.string() + " : " + text.error());
        auto v = parse_version(*text);
        if (!v) return std::unexpected(path.string() + " : " + v.error());
        return v;
    }
    auto manifest_text = fetch.text(addr.mojang_meta + "/mc/game/version_manifest.json");
    if (!manifest_text) {
        return std::unexpected("Liste des versions Mojang inaccessible : " + manifest_text.error());
    }
    const auto manifest = platform::parse_json(*manifest_text).value_or(nlohmann::json());
    std::optional<std::string> url;
    if (manifest.is_object() && manifest.contains("versions") && manifest["versions"].is_array()) {
        for (const auto& entry : manifest["versions"]) {
            if (entry.is_object() && entry.value("id", nlohmann::json()).is_string() &&
                entry["id"].get<std::string>() == id && entry.contains("url") && entry["url"].is_string()) {
                url = entry["url"].get<std::string>();
                break;
            }
        }
    }
    if (!url) return std::unexpected("Version " + id + " introuvable chez Mojang");
    auto body = fetch.text(*url);
    if (!body) return std::unexpected("Fichier de version " + id + " : " + body.error());
    auto v = parse_version(*body);
    if (!v) return std::unexpected("Fichier de version " + id + " : " + v.error());
    // Kept locally so the next launch needs no request. A failed write only costs a refetch.
    (void)write_file(candidates[0], *body);
    return v;
}

}  // namespace

bool safe_version_id(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
    return id.find_first_of("/\\") == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

bool safe_relative_path(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\\') != path.npos ||
        path.find('\0') != path.npos || path.find(':') != path.npos) {
        return false;
    }
    size_t start = 0;
    while (start <= path.size()) {
        const size_t pos = path.find('/', start);
        const auto part = path.substr(start, pos == path.npos ? path.npos : pos - start);
        if (part == "..") return false;
        if (pos == path.npos) break;
        start = pos + 1;
    }
    return true;
}

std::expected<LoadedVersion, std::string> load_version(
    const fs::path& game_dir, const std::optional<std::string>& loader_profile,
    const std::string& game_version, const RuleContext& ctx, const Addresses& addr,
    const Fetch& fetch) {
    LoadedVersion out;
    VersionJson parent_or_plain;
    std::string plain_id;
    if (loader_profile) {
        const std::string& id = *loader_profile;
        if (!safe_version_id(id)) return std::unexpected("Identifiant de profil Fabric inattendu : " + id);
        const fs::path profile_path = game_dir / "versions" / id / (id + ".json");
        if (!path_exists(profile_path)) {
            auto api_path = fabric_profile_path(id);
            if (!api_path) return std::unexpected(api_path.error());
            auto body = fetch.text(addr.fabric_meta + *api_path);
            if (!body) return std::unexpected("Profil Fabric invalide : " + body.error());
            if (auto parsed = platform::parse_json(*body); !parsed) {
                return std::unexpected("Profil Fabric invalide : " + parsed.error());
            }
            if (auto w = write_file(profile_path, *body); !w) {
                return std::unexpected(profile_path.string() + " : " + w.error());
            }
        }
        if (!path_exists(profile_path)) {
            return std::unexpected("Profil " + id + " absent : " + profile_path.string());
        }
        auto text = read_file(profile_path);
        if (!text) return std::unexpected(profile_path.string() + " : " + text.error());
        auto child = parse_version(*text);
        if (!child) return std::unexpected(profile_path.string() + " : " + child.error());
        plain_id = child->inherits_from.value_or(game_version);
        auto parent = load_parent(game_dir, plain_id, addr, fetch);
        if (!parent) return std::unexpected(parent.error());
        out.version = merge(std::move(*child), std::move(*parent));
        out.version_name = id;
    } else {
        plain_id = game_version;
        auto plain = load_parent(game_dir, plain_id, addr, fetch);
        if (!plain) return std::unexpected(plain.error());
        out.version = std::move(*plain);
        out.version_name = game_version;
    }
    const VersionJson& v = out.version;

    if (v.assets == "legacy" || v.assets == "pre-1.6") {
        return std::unexpected(
            std::string("Les assets « legacy » (Minecraft avant 1.7) ne sont pas pris en charge."));
    }

    std::vector<FileJob> jobs;
    out.game_jar = game_dir / "versions" / plain_id / (plain_id + ".jar");
    if (!path_exists(out.game_jar)) {
        if (!v.client || !v.client->url || v.client->url->empty()) {
            return std::unexpected(std::string("Jar du jeu absent et sans adresse de téléchargement"));
        }
        jobs.push_back({out.game_jar, *v.client->url, v.client->sha1, v.client->size});
    }

    platform::ListedFiles disk;  // the folders it lists are not written before the batch
    auto libs = select_libraries(v.libraries, ctx);
    if (!libs) return std::unexpected(libs.error());
    for (const auto& lib : *libs) {
        if (!safe_relative_path(lib.path)) return std::unexpected("Bibliothèque illisible : " + lib.path);
        const fs::path dest = join_relative(game_dir / "libraries", lib.path);
        if (present_sized(disk, dest, lib.size)) continue;
        if (!lib.url || lib.url->empty()) {
            return std::unexpected("Bibliothèque absente et sans adresse : " + lib.path);
        }
        jobs.push_back({dest, *lib.url, lib.sha1, lib.size});
    }
    out.libraries = std::move(*libs);

    if (!v.asset_index) return std::unexpected(std::string("Index d'assets absent du fichier de version"));
    const auto& ai = *v.asset_index;
    if (!safe_version_id(ai.id)) return std::unexpected("Index d'assets illisible : " + ai.id);
    const fs::path index_path = game_dir / "assets" / "indexes" / (ai.id + ".json");
    if (!path_exists(index_path)) {
        FileJob job{index_path, ai.url, ai.sha1.empty() ? std::nullopt : std::optional(ai.sha1),
                    ai.size ? std::optional(ai.size) : std::nullopt};
        if (auto r = fetch.file(job); !r) return std::unexpected(r.error());
    }
    auto index_text = read_file(index_path);
    if (!index_text) return std::unexpected("Index d'assets illisible : " + index_text.error());
    auto parsed_index = platform::parse_json(*index_text);
    if (!parsed_index) return std::unexpected("Index d'assets illisible : " + parsed_index.error());
    const nlohmann::json index = std::move(*parsed_index);
    if (index.is_object() && index.contains("objects") && index["objects"].is_object()) {
        std::set<std::string> seen;
        for (const auto& [name, obj] : index["objects"].items()) {
            if (!obj.is_object() || !obj.contains("hash") || !obj["hash"].is_string()) {
                return std::unexpected("Index d'assets illisible : entrée « " + name + " » sans empreinte");
            }
            const auto hash = obj["hash"].get<std::string>();
            // The hash names the file on disk: only a real SHA-1 may become a path.
            if (hash.size() != 40 || !is_hex(hash)) {
                return std::unexpected("Index d'assets illisible : empreinte invalide pour « " + name + " »");
            }
            if (!seen.insert(hash).second) continue;
            std::optional<std::uint64_t> size;
            if (obj.contains("size") && obj["size"].is_number_unsigned()) size = obj["size"].get<std::uint64_t>();
            const std::string prefix = hash.substr(0, 2);
            const fs::path dest = game_dir / "assets" / "objects" / prefix / hash;
            if (present_sized(disk, dest, size)) continue;
            jobs.push_back({dest, addr.mojang_assets + "/" + prefix + "/" + hash, hash, size});
        }
    }

    if (!jobs.empty()) {
        const auto failures = fetch.batch(std::move(jobs));
        if (!failures.empty()) {
            const auto& first = failures.front();
            return std::unexpected(std::to_string(failures.size()) +
                                   " fichier(s) n'ont pas pu être téléchargés, par exemple : " +
                                   first.job.dest.filename().string() + " (" + first.error + ")");
        }
    }
    return out;
}

}  // namespace qs::launch
