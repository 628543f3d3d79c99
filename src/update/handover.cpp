// Updating a launcher that an installer put in place (Windows): the release names a signed
// installer; once it is verified, and its signed comment names the offered version, it is
// written into a new private folder of the local (not roaming) application data, held there
// unchangeable until it is started in passive mode, and this process ends so that the installer
// can replace the program; the installer starts the new version when done. Its folder is
// removed at a later start, once it has ended.
#include <algorithm>
#include <cwctype>

#include "platform/file.hpp"
#include "platform/install_location.hpp"
#include "platform/paths.hpp"
#include "platform/program.hpp"
#include "platform/target.hpp"
#include "update/update.hpp"

namespace qs::update {

namespace fs = std::filesystem;

namespace {

// Folder names compared as the system does: case and separators do not matter.
std::wstring folder_key(const fs::path& p) {
    std::wstring text = p.lexically_normal().wstring();
    for (auto& c : text) {
        c = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    while (text.size() > 3 && text.back() == L'\\') text.pop_back();
    return text;
}

// Where installers wait to be started: on this machine only, not in the roaming profile.
std::optional<fs::path> installers_folder() {
    const auto local = platform::local_app_data();
    if (!local) return std::nullopt;
    return *local / "brambleton-launcher" / "update";
}

// Installers of earlier hand-overs that have ended, and those an earlier version wrote into the
// data folder, which the roaming profile would otherwise carry around.
void remove_old_installers() {
    if (const auto folder = installers_folder()) platform::remove_held_programs(*folder);
    std::error_code ec;
    const fs::path old = platform::absolute_data_dir() / "update";
    for (fs::directory_iterator it(old, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code ignored;
        if (name.starts_with("quillstone-launcher-") && name.ends_with("-setup.exe") &&
            it->is_regular_file(ignored)) {
            fs::remove(it->path(), ignored);
        }
    }
    fs::remove(old, ec);  // only when empty
}

}  // namespace

std::string signed_installer_comment(std::string_view version) {
    return "quillstone-launcher " + std::string(version) + " " + std::string(kTarget);
}

std::optional<std::string> installed_marker_version(const fs::path& folder) {
    const auto text = platform::read_regular_file(folder / std::string(kInstallMarker), 4096);
    if (!text) return std::nullopt;
    std::string v = text->substr(0, text->find_first_of("\r\n"));
    if (!parse_semver(v)) return std::nullopt;
    return v;
}

Installer handover_installer_for(const fs::path& executable) {
    Installer out;
    remove_old_installers();
    const fs::path folder = executable.parent_path();
    // Only the folder the installer registered is the launcher's own: the installer writes
    // there, so running it for a copy elsewhere would leave this copy as it is and offer the
    // same update at every start.
    const auto registered = platform::registered_install_folder();
    if (!registered || folder_key(*registered) != folder_key(folder) ||
        !installed_marker_version(folder)) {
        out.why = "programme hors du dossier où l'installateur l'a mis";
        return out;
    }
    out.kind = Installer::Kind::per_user;
    // The installer refuses a folder outside the player's profile (other accounts could change
    // what it holds): an install made before that rule is left to the player, before anything
    // is downloaded rather than after every download.
    out.probe = [folder]() -> std::optional<std::string> {
        if (!platform::inside_user_profile(folder)) {
            return "dossier d'installation hors du profil de l'utilisateur, réinstalle le launcher";
        }
        return std::nullopt;
    };
    out.install = [](const std::string& bytes, const Offer& offer) -> std::optional<std::string> {
        // The signature was checked with the release's signature file; its trusted comment,
        // covered by that signature, says which version the installer holds.
        const auto sig_text = base64_decode(offer.release.signature);
        const auto sig = sig_text ? parse_signature(*sig_text)
                                  : std::expected<Signature, std::string>(std::unexpected(""));
        if (!sig || sig->trusted_comment != signed_installer_comment(offer.release.version)) {
            return "l'installateur signé n'est pas celui de la version " + offer.release.version;
        }
        const auto dir = installers_folder();
        if (!dir) return std::string("dossier local de l'utilisateur introuvable");
        auto setup = platform::HeldProgram::write(
            *dir, "quillstone-launcher-" + offer.release.version + "-setup.exe", bytes);
        if (!setup) return setup.error();
        // Passive: the installer shows its progress and asks nothing; it starts the launcher
        // again once the new version is in place.
        if (auto started = setup->start({"/PASSIVE", "/RESTART"}); !started) {
            return "installateur impossible à lancer (" + started.error() + ")";
        }
        return std::nullopt;
    };
    return out;
}

}  // namespace qs::update
