// Updating a launcher that an installer put in place (Windows): the release names a signed
// installer; once it is verified, and its signed comment names the offered version, it is
// written to the data folder and started in passive mode, and this process ends so that the
// installer can replace the program; the installer starts the new version when done.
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
    out.probe = [] { return std::optional<std::string>(); };
    out.install = [](const std::string& bytes, const Offer& offer) -> std::optional<std::string> {
        // The signature was checked with the release's signature file; its trusted comment,
        // covered by that signature, says which version the installer holds.
        const auto sig_text = base64_decode(offer.release.signature);
        const auto sig = sig_text ? parse_signature(*sig_text)
                                  : std::expected<Signature, std::string>(std::unexpected(""));
        if (!sig || sig->trusted_comment != signed_installer_comment(offer.release.version)) {
            return "l'installateur signé n'est pas celui de la version " + offer.release.version;
        }
        const fs::path dir = platform::absolute_data_dir() / "update";
        if (const auto ec = platform::create_private_dirs(dir)) {
            return "dossier de mise à jour impossible à créer (" + ec.message() + ")";
        }
        const fs::path setup = dir / ("quillstone-launcher-" + offer.release.version + "-setup.exe");
        if (auto written = platform::replace_file(setup, bytes); !written) return written.error();
        // Passive: the installer shows its progress and asks nothing; it starts the launcher
        // again once the new version is in place.
        if (auto started = platform::start_program(setup, {"/PASSIVE", "/RESTART"}); !started) {
            return "installateur impossible à lancer (" + started.error() + ")";
        }
        return std::nullopt;
    };
    return out;
}

}  // namespace qs::update
