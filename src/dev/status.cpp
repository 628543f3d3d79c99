/*
 * Builds the team tab's JSON for one instance. catalogue_entry gives the instance's fixed fields.
 * pack_summary reduces a published manifest to counts, size, versions and a short journal.
 * is_installed and last_sync_ms read the local game folder. pack_status combines them: it fetches
 * the manifest through the caller's TeamFetch and maps each fetch error kind to a pack state, a
 * message and whether the instance can be played.
 */
#include <system_error>

#include "dev/dev.hpp"
#include "dev/unicode.hpp"
#include "manifest/state.hpp"
#include "platform/file.hpp"
#include "platform/json.hpp"
#include "sync/sync.hpp"

namespace qs::dev {

namespace fs = std::filesystem;

namespace {

// Has the same shape as the lookup in the access check, but for the manifest JSON type: null
// unless obj is an object that holds key.
const manifest::Manifest* member(const manifest::Manifest& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// Entries typed OPTIONAL_OFF are left out of the size and mod counts, but pack_summary still
// counts them in fichiers.
bool is_optional_off(const manifest::Manifest& entry) {
    const auto* type = member(entry, "type");
    return type && type->is_string() && type->get_ref<const std::string&>() == "OPTIONAL_OFF";
}

// A JSON integer that is not negative (a float such as 1.5e12 is not one).
std::optional<std::int64_t> non_negative_integer(const manifest::Manifest* v) {
    // Accepts unsigned values up to INT64_MAX and signed values from 0 upward. Floats, strings and
    // negative numbers give nothing.
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return v->get<std::int64_t>();
    return std::nullopt;
}

}  // namespace

Json catalogue_entry(const manifest::Instance& inst, const site::Network& net) {
    Json out;
    out["id"] = std::string(inst.id);
    out["nom"] = std::string(inst.nom);
    out["sousTitre"] = std::string(inst.sous_titre);
    Json tags = Json::array();
    for (auto t : inst.etiquettes) tags.push_back(std::string(t));
    out["etiquettes"] = std::move(tags);
    out["dossier"] = std::string(inst.dossier);
    out["version"] = std::string(inst.version);
    out["java"] = std::string(inst.java);
    out["loader"] = inst.vanilla ? "vanilla" : "fabric";
    out["ip"] = manifest::game_host(inst, net);
    out["port"] = inst.port;
    return out;
}

Json pack_summary(const manifest::Manifest& manifest) {
    std::uint64_t mods = 0, size = 0;
    std::optional<std::string> cobblemon;
    const auto* files = member(manifest, "files");
    // fichiers counts every array element, including OPTIONAL_OFF and malformed entries.
    const std::size_t count = files && files->is_array() ? files->size() : 0;
    if (files && files->is_array()) {
        for (const auto& entry : *files) {
            if (is_optional_off(entry)) continue;
            if (const auto* sz = member(entry, "size")) {
                // An unreadable size counts as 0, and the sum saturates instead of wrapping. For
                // example, with size at UINT64_MAX - 10 and v at 20, v exceeds the 10 bytes left,
                // so size becomes UINT64_MAX.
                const auto v = manifest::read_size(*sz).value_or(0);
                size = v > UINT64_MAX - size ? UINT64_MAX : size + v;
            }
            const auto* path = member(entry, "path");
            if (!path || !path->is_string()) continue;
            const auto& raw = path->get_ref<const std::string&>();
            // mods counts entries whose local path begins with mods/. The first such entry for
            // which cobblemon_version yields a value sets cobblemon.
            const auto local = sync::local_path(raw);
            if (local.size() >= 5 && local.starts_with("mods/")) {
                ++mods;
                if (!cobblemon) cobblemon = manifest::cobblemon_version(raw);
            }
        }
    }
    Json journal = Json::array();
    if (const auto* j = member(manifest, "journal"); j && j->is_array()) {
        for (const auto& e : *j) {
            // Keeps at most 8 entries, taken from the front in manifest order. Entries without a
            // text or a valid ms, or whose text trims to nothing, are skipped and do not count
            // toward the 8.
            if (journal.size() == 8) break;
            const auto* texte = member(e, "texte");
            const auto ms = non_negative_integer(member(e, "ms"));
            if (!texte || !texte->is_string() || !ms) continue;
            const auto trimmed = text::trim(text::decode(texte->get_ref<const std::string&>()));
            if (trimmed.empty()) continue;
            // The text is cut to 120 code points after decoding, so a multibyte character is never
            // split.
            journal.push_back(Json{{"ms", *ms}, {"texte", text::encode(trimmed.substr(0, 120))}});
        }
    }
    const auto* fabric = member(manifest, "fabricVersion");
    const auto published = non_negative_integer(member(manifest, "generatedAtMs"));
    Json out;
    out["mods"] = mods;
    out["fichiers"] = count;
    out["tailleOctets"] = size;
    out["cobblemon"] = cobblemon ? Json(*cobblemon) : Json(nullptr);
    // fabricVersion is passed through only when it is a string.
    out["fabric"] = fabric && fabric->is_string() ? *fabric : Json(nullptr);
    out["publieLe"] = published ? Json(*published) : Json(nullptr);
    out["journal"] = std::move(journal);
    return out;
}

bool is_installed(const fs::path& game_dir) {
    std::error_code ec;
    // Uses symlink_status so that a versions link counts even when dangling. The error code keeps
    // a failed lookup from throwing, and the state file is then tried.
    if (fs::exists(fs::symlink_status(game_dir / "versions", ec))) return true;
    const auto text = manifest::read_state_text(game_dir);
    if (!text) return false;
    const auto doc = platform::parse_json(*text);
    if (!doc || !doc->is_object()) return false;
    auto it = doc->find("hashes");
    // An absent or empty hashes object means no files were recorded, so the folder is not
    // installed.
    return it != doc->end() && it->is_object() && !it->empty();
}

std::optional<std::int64_t> last_sync_ms(const fs::path& game_dir) {
    const auto info = platform::file_info(game_dir / manifest::kStateFileName);
    // No file, a non-regular file or a modification time that is not positive gives nothing.
    if (!info || !info->regular || !(info->mtime_ms > 0)) return std::nullopt;
    return static_cast<std::int64_t>(info->mtime_ms);
}

Json pack_status(const manifest::Instance& inst, const fs::path& data_dir, const std::string& token,
                 const site::Network& net, const TeamFetch& fetch) {
    const auto game_dir = manifest::game_folder(inst, data_dir);
    // Read before the fetch, because the injoignable case reports installed as jouable.
    const bool installed = is_installed(game_dir);
    Json out = catalogue_entry(inst, net);
    // The manifest URL and the token go to the injected fetch. Its error kind decides the fields
    // set below.
    auto manifest = fetch(manifest::manifest_url(inst, net), token);
    if (manifest) {
        // A published pack is always playable and carries no message.
        out["pack"] = "publie";
        out["resume"] = pack_summary(*manifest);
        out["message"] = nullptr;
        out["jouable"] = true;
    } else {
        using K = manifest::TeamFetchError::Kind;
        out["resume"] = nullptr;
        switch (manifest.error().kind) {
            case K::Refuse:
                out["pack"] = "refuse";
                out["message"] = "Le serveur de fichiers refuse ton compte.";
                out["jouable"] = false;
                break;
            case K::NonPublie:
                // An unpublished pack blocks play only for instances that require a pack.
                // Otherwise the state is aucun and play is allowed.
                if (inst.pack_required) {
                    out["pack"] = "non-publie";
                    out["message"] =
                        "Pack non publié : demande à l'équipe de l'envoyer sur le serveur de "
                        "fichiers.";
                    out["jouable"] = false;
                } else {
                    out["pack"] = "aucun";
                    out["message"] = nullptr;
                    out["jouable"] = true;
                }
                break;
            case K::Autre:
                out["pack"] = "injoignable";
                out["message"] = "Serveur de fichiers injoignable.";
                // When the files server cannot be reached, an installed copy can still be played.
                // For example, a present versions entry gives jouable true.
                out["jouable"] = installed;
                break;
        }
    }
    // Set after the fetch for every outcome. derniereSynchroMs is null when the state file is
    // missing.
    out["installe"] = installed;
    const auto synced = last_sync_ms(game_dir);
    out["derniereSynchroMs"] = synced ? Json(*synced) : Json(nullptr);
    return out;
}

}  // namespace qs::dev
