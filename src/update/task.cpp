// The updater (release description, download, signature) and the update task run once per
// start: check, announce, refuse launches, download with progress, verify, install.
#include <algorithm>

#include "app_version.hpp"
#include "commands/app_state.hpp"
#include "commands/progress.hpp"
#include "http/devnet.hpp"
#include "http/http.hpp"
#include "journal/journal.hpp"
#include "platform/file.hpp"
#include "platform/program.hpp"
#include "runtime/executor.hpp"
#include "site/network.hpp"
#include "update/update.hpp"
#include "update/update_key.hpp"

namespace qs::update {

namespace {

constexpr std::string_view kProgress = "Mise à jour Launcher";
constexpr std::size_t kMaxDescription = 1024 * 1024;
// The archive is kept in memory until its signature is verified: nothing is written where the
// program lives before that. Far above the launcher's size.
constexpr std::uint64_t kMaxArchive = 512ull * 1024 * 1024;

http::Client& client() {
    static http::Client c(http::Settings{.user_agent = "BrambletonLauncher",
                                         .follow_redirects = true,
                                         .connect_timeout = std::chrono::seconds(15),
                                         .idle_read_timeout = std::chrono::seconds(30)});
    return c;
}

std::string http_failure(const http::Error& e) {
    return e.status != 0 ? "HTTP " + std::to_string(e.status) + ", " + e.text : e.text;
}

void log(std::string_view level, const std::string& text) {
    journal::log(level, "Mise à jour : " + text);
}

}  // namespace

const std::string& running_version() {
    static const std::string version = [] {
        std::string v = QS_APP_VERSION;
#if QS_DEVNET_ENABLED
        if (const auto exe = platform::executable_path()) {
            if (const auto tree = installed_tree(*exe)) {
                auto text = platform::read_regular_file(
                    *tree / "share" / "quillstone-launcher" / "dev-version", 256);
                if (text) {
                    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) {
                        text->pop_back();
                    }
                    if (parse_semver(*text)) v = *text;
                }
            }
        }
#endif
        return v;
    }();
    return version;
}

Settings configured_settings() {
    Settings s;
    s.endpoint = site::network().files_server + std::string(kEndpointPath);
    s.public_key = QS_UPDATE_PUBKEY;
    if (const auto& d = http::devnet()) {
        if (const auto it = d->config.find("update_public_key");
            it != d->config.end() && it->is_string()) {
            s.public_key = it->get<std::string>();
        }
    }
    s.running_version = running_version();
    return s;
}

std::expected<Updater, std::string> Updater::build(Settings settings) {
    if (!settings.endpoint.starts_with("https://") || !settings.endpoint.ends_with("latest.json")) {
        return std::unexpected("adresse de mise à jour invalide : " + settings.endpoint);
    }
    auto key = parse_configured_key(settings.public_key);
    if (!key) return std::unexpected(key.error());
    auto running = parse_semver(settings.running_version);
    if (!running) return std::unexpected("version actuelle invalide : " + settings.running_version);
    return Updater(std::move(settings), *key, std::move(*running));
}

std::expected<std::optional<Offer>, std::string> Updater::check() const {
    http::Request req{.url = settings_.endpoint, .max_body = kMaxDescription};
    auto res = client().send(req);
    if (!res) return std::unexpected(http_failure(res.error()));
    if (res->status != 200) return std::unexpected("réponse HTTP " + std::to_string(res->status));
    auto release = parse_release(res->body, settings_.target);
    if (!release) return std::unexpected(release.error());
    const auto offered = parse_semver(release->version);
    if (compare(*offered, running_) <= 0) return std::optional<Offer>();
    if (release->url.empty()) {
        return std::unexpected(release->version + " sans version pour " + settings_.target);
    }
    return std::optional<Offer>(Offer{std::move(*release), settings_.running_version});
}

std::expected<std::string, std::string> Updater::download(const Offer& offer,
                                                          const ChunkCallback& on_chunk) const {
    std::string bytes;
    std::optional<std::uint64_t> total;
    std::string refused;
    http::Sink sink{
        .head =
            [&](const http::Response& head) {
                if (head.status != 200) {
                    refused = "réponse HTTP " + std::to_string(head.status);
                    return false;
                }
                total = head.content_length;
                if (total && *total > kMaxArchive) {
                    refused = "fichier trop grand";
                    return false;
                }
                return true;
            },
        .body =
            [&](std::string_view piece) {
                if (bytes.size() + piece.size() > kMaxArchive) {
                    refused = "fichier trop grand";
                    return false;
                }
                bytes.append(piece);
                if (on_chunk) on_chunk(piece.size(), total);
                return true;
            },
    };
    auto res = client().send(http::Request{.url = offer.release.url}, sink);
    if (!refused.empty()) return std::unexpected(refused);
    if (!res) return std::unexpected(http_failure(res.error()));
    const auto signature_text = base64_decode(offer.release.signature);
    if (!signature_text) return std::unexpected("signature illisible (Base64)");
    const auto signature = parse_signature(*signature_text);
    if (!signature) return std::unexpected(signature.error());
    if (auto ok = verify(bytes, *signature, key_); !ok) return std::unexpected(ok.error());
    return bytes;
}

void run_task(TaskEnv env) {
    auto updater = Updater::build(env.settings);
    if (!updater) {
        log(journal::kWarn, "configuration invalide (" + updater.error() + ")");
        return;
    }
    auto checked = updater->check();
    if (!checked) {
        log(journal::kWarn, "vérification impossible (" + checked.error() + ")");
        return;
    }
    if (!*checked) {
        log(journal::kInfo, "le launcher est à jour");
        return;
    }
    const Offer& offer = **checked;
    log(journal::kInfo,
        offer.release.version + " disponible (version actuelle " + offer.current + ")");
    if (env.installer.kind == Installer::Kind::package_manager) {
        log(journal::kInfo, "installation confiée au gestionnaire de paquets");
        return;
    }
    if (env.installer.kind == Installer::Kind::not_installed || !env.installer.install) {
        log(journal::kInfo,
            "installation ignorée, le launcher ne tourne pas depuis un dossier "
            "d'installation");
        return;
    }
    if (env.state == nullptr) {
        journal::log(journal::kError, "Panique : mise à jour : état partagé introuvable");
        return;
    }
    env.state->update_running.store(true);
    commands::ProgressReporter reporter(env.host);
    reporter.report(kProgress, 0);
    std::uint64_t received = 0;
    const auto fail = [&](const std::string& why) {
        env.state->update_running.store(false);
        log(journal::kError, "échec (" + why + ")");
    };
    auto bytes =
        updater->download(offer, [&](std::size_t chunk, std::optional<std::uint64_t> total) {
            received += chunk;
            if (total && *total != 0) {
                reporter.report(kProgress, std::min(100.0, 100.0 * static_cast<double>(received) /
                                                               static_cast<double>(*total)));
            }
        });
    if (!bytes) return fail(bytes.error());
    log(journal::kInfo, "téléchargée et signature vérifiée, installation");
    // Returns only when the installation failed; otherwise the new launcher runs in its place.
    fail(env.installer.install(*bytes, offer));
}

void start(commands::AppState& state, commands::Host& host) {
    runtime::shared().spawn([&state, &host] {
        run_task(TaskEnv{&state, host, configured_settings(), self_installer()});
    });
}

}  // namespace qs::update
