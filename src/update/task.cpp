// The updater (release description, download, signature) and the update task run once per
// start: check, announce, refuse launches, download with progress, verify, install.
#include <algorithm>
#include <thread>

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
#include "platform/target.hpp"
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
            // An installed Windows launcher: the installer's marker names the version.
            if (const auto marked = installed_marker_version(exe->parent_path());
                marked && platform::target::kInstallerHandover) {
                return *marked;
            }
            if (const auto tree = installed_tree(*exe)) {
                const auto text = platform::read_regular_file(*tree / kContentsFile, 1024 * 1024);
                if (text) {
                    if (const auto contents = parse_contents(*text)) v = contents->version;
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

namespace {

std::string rate_text(std::uint64_t bytes_per_second) {
    return bytes_per_second >= 1024 ? std::to_string(bytes_per_second / 1024) + " Kio/s"
                                    : std::to_string(bytes_per_second) + " o/s";
}

}  // namespace

std::expected<std::string, std::string> Updater::download(const Offer& offer,
                                                          const ChunkCallback& on_chunk) const {
    using Clock = std::chrono::steady_clock;
    std::string bytes;
    std::optional<std::uint64_t> total;
    std::string refused;
    const auto too_long =
        "téléchargement trop long (plus de " +
        std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(settings_.download_deadline).count()) +
        " s)";
    const auto started = Clock::now();
    auto window_start = started;
    std::uint64_t window_bytes = 0;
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
                // The idle limit alone lets a server that sends a byte now and then hold the
                // update, and Play with it, for hours.
                const auto now = Clock::now();
                if (now - started > settings_.download_deadline) {
                    refused = too_long;
                    return false;
                }
                window_bytes += piece.size();
                if (now - window_start >= settings_.rate_window) {
                    const double seconds =
                        std::chrono::duration<double>(now - window_start).count();
                    if (static_cast<double>(window_bytes) <
                        static_cast<double>(settings_.min_rate) * seconds) {
                        refused = "téléchargement trop lent (moins de " +
                                  rate_text(settings_.min_rate) + ")";
                        return false;
                    }
                    window_start = now;
                    window_bytes = 0;
                }
                if (on_chunk) on_chunk(piece.size(), total);
                return true;
            },
    };
    auto res = client().send(
        http::Request{.url = offer.release.url, .total_timeout = settings_.download_deadline},
        sink);
    if (!refused.empty()) return std::unexpected(refused);
    if (!res) {
        // The request's total limit is the deadline (curl counts it a little ahead of us).
        if (res.error().timed_out &&
            Clock::now() - started >= settings_.download_deadline - std::chrono::milliseconds(50)) {
            return std::unexpected(too_long);
        }
        return std::unexpected(http_failure(res.error()));
    }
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
    // What the launcher cannot install itself, the player is told about.
    const auto leave_to_player = [&](bool packaged) {
        if (env.state != nullptr) {
            env.state->set_update_notice({offer.release.version, packaged});
        }
        env.host.emit(kNoticeEvent,
                      commands::Json{{"version", offer.release.version}, {"packaged", packaged}});
    };
    if (env.installer.kind == Installer::Kind::package_manager) {
        log(journal::kInfo, "installation confiée au gestionnaire de paquets");
        leave_to_player(true);
        return;
    }
    if (env.installer.kind == Installer::Kind::not_installed || !env.installer.install) {
        log(journal::kInfo,
            "installation ignorée, le launcher ne tourne pas depuis son propre dossier "
            "d'installation (" +
                env.installer.why + ")");
        return;
    }
    // Before anything is downloaded: a file system that cannot exchange the folders would fail
    // after every download, with Play refused meanwhile.
    if (env.installer.probe) {
        if (const auto why = env.installer.probe()) {
            log(journal::kWarn, "installation impossible dans ce dossier (" + *why + ")");
            leave_to_player(false);
            return;
        }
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
    // A launch under way, and the game it started, are not cut: the install waits for its end
    // (launches stay refused meanwhile), then leaves the page time to take that end in.
    if (env.state->launching()) {
        log(journal::kInfo, "installation à la fin du lancement en cours");
        do {
            while (env.state->launching()) std::this_thread::sleep_for(env.settings.launch_poll);
            std::this_thread::sleep_for(env.settings.after_launch);
        } while (env.state->launching());
    }
    // Nothing back once the new launcher is on its way: the flag stays set until this process
    // ends.
    if (auto error = env.installer.install(*bytes, offer)) fail(*error);
}

void report_restart_failure(const std::string& why) {
    log(journal::kError, "échec (redémarrage impossible (" + why + "))");
}

void start(commands::AppState& state, commands::Host& host, Restart restart) {
    runtime::shared().spawn([&state, &host, restart = std::move(restart)]() mutable {
        run_task(TaskEnv{&state, host, configured_settings(), self_installer(std::move(restart))});
    });
}

}  // namespace qs::update
