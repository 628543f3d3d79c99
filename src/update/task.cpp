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
#include "platform/json.hpp"
#include "platform/paths.hpp"
#include "platform/program.hpp"
#include "platform/program_check.hpp"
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
    s.failure_record = platform::absolute_data_dir() / std::string(kFailureRecord);
    return s;
}

std::string signed_comment(std::string_view version, std::string_view target) {
    return "quillstone-launcher " + std::string(version) + " " + std::string(target);
}

void remember_failure(const std::filesystem::path& record, std::string_view version) {
    if (record.empty()) return;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const commands::Json doc{{"version", std::string(version)}, {"failed_at", now.count()}};
    (void)platform::replace_file(record, doc.dump() + "\n");
}

bool failed_recently(const std::filesystem::path& record, std::string_view version,
                     std::chrono::milliseconds within) {
    if (record.empty()) return false;
    const auto text = platform::read_regular_file(record, 64 * 1024);
    if (!text) return false;
    const auto doc = platform::parse_json(*text);
    if (!doc || !doc->is_object()) return false;
    const auto v = doc->find("version");
    const auto at = doc->find("failed_at");
    if (v == doc->end() || !v->is_string() || *v != version || at == doc->end() ||
        !at->is_number_integer()) {
        return false;
    }
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const auto since = now - std::chrono::milliseconds(at->get<std::int64_t>());
    // A clock set back makes "since" negative: that is not a day yet either.
    return since < within;
}

void report_started() {
    platform::tell_starter(running_version());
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
    return std::optional<Offer>(
        Offer{std::move(*release), settings_.running_version, settings_.failure_record});
}

namespace {

std::string rate_text(std::uint64_t bytes_per_second) {
    return bytes_per_second >= 1024 ? std::to_string(bytes_per_second / 1024) + " Kio/s"
                                    : std::to_string(bytes_per_second) + " o/s";
}

}  // namespace

std::expected<std::string, std::string> Updater::download(const Offer& offer,
                                                          const ChunkCallback& on_chunk,
                                                          bool* received) const {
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
    // The limits hold from the start of the request: a server that answers slowly, or trickles
    // its headers, is as slow as one that trickles the body. Asked at each body piece and, data
    // or not, about once a second.
    const auto within_limits = [&] {
        const auto now = Clock::now();
        if (now - started > settings_.download_deadline) {
            refused = too_long;
            return false;
        }
        if (now - window_start >= settings_.rate_window) {
            const double seconds = std::chrono::duration<double>(now - window_start).count();
            if (static_cast<double>(window_bytes) <
                static_cast<double>(settings_.min_rate) * seconds) {
                refused = "téléchargement trop lent (moins de " + rate_text(settings_.min_rate) + ")";
                return false;
            }
            window_start = now;
            window_bytes = 0;
        }
        return true;
    };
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
                window_bytes += piece.size();
                if (!within_limits()) return false;
                if (on_chunk) on_chunk(piece.size(), total);
                return true;
            },
        .tick = within_limits,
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
    if (received != nullptr) *received = true;
    const auto signature_text = base64_decode(offer.release.signature);
    if (!signature_text) return std::unexpected("signature illisible (Base64)");
    const auto signature = parse_signature(*signature_text);
    if (!signature) return std::unexpected(signature.error());
    if (auto ok = verify(bytes, *signature, key_); !ok) return std::unexpected(ok.error());
    // The signature covers its trusted comment, which names the version and the system the
    // file was signed for: a description cannot offer a signed file as another version, or
    // another system's file.
    if (signature->trusted_comment != signed_comment(offer.release.version, settings_.target)) {
        return std::unexpected("le fichier signé n'est pas celui de la version " +
                               offer.release.version + " pour " + settings_.target +
                               " (commentaire signé : « " +
                               signature->trusted_comment.substr(0, 200) + " »)");
    }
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
    const auto leave_to_player = [&](bool packaged, const std::string& entry = {}) {
        if (env.state != nullptr) {
            env.state->set_update_notice({offer.release.version, packaged, entry});
        }
        commands::Json payload{{"version", offer.release.version}, {"packaged", packaged}};
        if (!entry.empty()) payload["entry"] = entry;
        env.host.emit(kNoticeEvent, payload);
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
        // The launcher's own tree with one stray entry would stop every update for good; the
        // player is told which entry, to install by hand (or take it out).
        if (!env.installer.foreign.empty()) leave_to_player(false, env.installer.foreign);
        return;
    }
    // A version that failed after its download fails the same way again: not every start.
    if (failed_recently(env.settings.failure_record, offer.release.version,
                        env.settings.retry_after)) {
        log(journal::kInfo, offer.release.version +
                                " a échoué il y a moins d'un jour, nouvel essai plus tard");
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
    bool arrived = false;
    const auto fail = [&](const std::string& why) {
        // A failure once the archive is here repeats with the same archive: remembered, so
        // the next starts do not download it again (Play is refused while they would).
        if (arrived) remember_failure(env.settings.failure_record, offer.release.version);
        env.state->update_running.store(false);
        log(journal::kError, "échec (" + why + ")");
    };
    auto bytes = updater->download(
        offer,
        [&](std::size_t chunk, std::optional<std::uint64_t> total) {
            received += chunk;
            if (total && *total != 0) {
                reporter.report(kProgress, std::min(100.0, 100.0 * static_cast<double>(received) /
                                                               static_cast<double>(*total)));
            }
        },
        &arrived);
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
