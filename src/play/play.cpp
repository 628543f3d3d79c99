/*
 * Runs a game launch end to end and exposes it as the "launch_game" command. launch_game checks
 * its arguments, claims the single launch slot, picks the instance and hands run_pipeline to the
 * executor. A shared once-only finish callback makes every accepted launch reach end_launch
 * exactly once, whether it fails early, throws, or the game exits. run_pipeline goes in a fixed
 * order: team access check, game folder, Java runtime, folder lock, file sync, version loading,
 * command assembly, then spawning and waiting. It returns the user-facing error text or nothing.
 * The two helper factories adapt the download and HTTP clients into the callbacks the java and
 * launch modules expect.
 */
#include "play/play.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>

#include "app_version.hpp"
#include "commands/progress.hpp"
#include "commands/registry.hpp"
#include "commands/table.hpp"
#include "dev/dev.hpp"
#include "download/download.hpp"
#include "http/http.hpp"
#include "java/java.hpp"
#include "journal/journal.hpp"
#include "launch/load.hpp"
#include "manifest/pack.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "presence/presence.hpp"
#include "site/network.hpp"
#include "sync/player_defaults.hpp"
#include "sync/sync.hpp"

namespace qs::play {

namespace fs = std::filesystem;

namespace {

// Wall-clock milliseconds since the epoch, passed to the app state when a launch ends.
std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// The download callback reports progress only once the total size is known and non-zero. The text
// fetch gives up after 30 seconds and returns nothing on a transport error or any status outside
// 200–299.
java::Services java_services(const Environment& env) {
    return java::Services{
        [](const std::string& url, const fs::path& dest,
           const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
            download::Job job;
            job.url = url;
            job.dest = dest;
            // Captures the caller's progress callback by reference, which is valid because the job
            // is used only inside this download call.
            job.on_bytes = [&](std::uint64_t got, bool known, std::uint64_t total) {
                if (known && total > 0) progress(got, total);
            };
            return download::download(job);
        },
        [](const std::string& url) -> std::optional<std::string> {
            http::Request req;
            req.url = url;
            req.total_timeout = std::chrono::seconds(30);
            auto r = download::download_client().send(req);
            if (!r || r->status < 200 || r->status > 299) return std::nullopt;
            return std::move(r->body);
        },
        env.progress};
}

// Builds three callbacks: a text fetch that turns a transport error or a non-2xx status into error
// text, a single-file download, and a batch download whose failures are mapped back to the
// original jobs.
launch::Fetch version_fetch(const Environment& env) {
    return launch::Fetch{
        [](const std::string& url) -> std::expected<std::string, std::string> {
            http::Request req;
            req.url = url;
            req.total_timeout = std::chrono::seconds(30);
            auto r = manifest::public_manifest_client().send(req);
            if (!r) return std::unexpected(r.error().text);
            if (r->status < 200 || r->status > 299) return std::unexpected("HTTP " + std::to_string(r->status));
            return std::move(r->body);
        },
        [](const launch::FileJob& f) -> std::expected<void, std::string> {
            return download::download(download::Job{f.sha1, f.url, f.dest, f.size, {}});
        },
        [&env](std::vector<launch::FileJob> jobs) {
            std::vector<download::Item> items;
            // Keyed by destination path, which is also each item's key in the batch. The batch's
            // failed keys therefore lead back to the job they came from. With two jobs sharing a
            // destination, emplace keeps the first.
            std::map<std::string, launch::FileJob> by_key;
            for (auto& f : jobs) {
                const std::string name = f.dest.filename().string();
                std::string key = f.dest.string();
                items.push_back({download::Job{f.sha1, f.url, f.dest, f.size, {}}, key, name});
                by_key.emplace(std::move(key), std::move(f));
            }
            const auto result = download::download_batch(std::move(items), env.progress);
            std::vector<launch::FailedJob> failed;
            for (const auto& [key, text] : result.failed) failed.push_back({by_key.at(key), text});
            return failed;
        }};
}

}  // namespace

// Examples: 8 gives 8; -1 gives nothing; "+16" gives 16; "4294967296" gives nothing because it
// exceeds UINT32_MAX; "12a" and "" give nothing.
std::optional<std::uint32_t> parse_ram(const commands::Json& value) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v <= UINT32_MAX) return static_cast<std::uint32_t>(v);
        return std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        // Unsigned numbers were handled above, so this branch sees signed ones and rejects
        // negatives.
        if (v >= 0 && v <= INT64_C(4294967295)) return static_cast<std::uint32_t>(v);
        return std::nullopt;
    }
    if (value.is_string()) {
        std::string_view s = value.get_ref<const std::string&>();
        if (s.starts_with('+')) s.remove_prefix(1);
        // At most 10 digits are accepted, so the accumulation below stays far below the uint64
        // limit before the final range check.
        if (s.empty() || s.size() > 10) return std::nullopt;
        std::uint64_t v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (v > UINT32_MAX) return std::nullopt;
        return static_cast<std::uint32_t>(v);
    }
    return std::nullopt;
}

// Each step that fails returns its error text at once. Later steps need the earlier ones' results:
// the Java path, the synced loader profile, and the loaded version.
std::optional<std::string> run_pipeline(const Request& req, const Environment& env) {
    const auto& inst = *req.instance;
    const std::string id(inst.id);
    const auto& net = site::network();

    // Team instances: the site confirms the account's access again before anything is fetched.
    if (inst.team) {
        auto access = dev::check_access(req.access_token.value_or(""), dev::shared_grants(),
                                        dev::default_access_services());
        if (!access) {
            journal::log(journal::kWarn, "Instance dev " + id + " : accès refusé");
            return access.error();
        }
        journal::log(journal::kInfo, "Instance dev " + id + " : accès accordé (" +
                                         (access->staff_role ? "rôle" : "testeur invité") + ")");
    }

    journal::log(journal::kInfo,
                 "Lancement : " + id + " (RAM demandée " +
                     (req.ram ? "Some(" + std::to_string(*req.ram) + ")" : std::string("None")) +
                     " Go, petite config " + (req.low_spec ? "true" : "false") + ", " +
                     std::to_string(req.optional_mods.size()) + " mod(s) optionnel(s) choisis)");

    const fs::path game_dir = manifest::game_folder(inst, env.data_dir);
    // create_private_dirs returns an error code; a set one ends the launch with its message.
    if (const auto ec = platform::create_private_dirs(game_dir)) return ec.message();

    auto java = java::ensure_runtime(inst.java, env.data_dir, net, java_services(env));
    if (!java) return java.error();

    // Another launcher process preparing the same game folder: wait for it, then find its work
    // done. Held until the command is ready; the game itself runs unlocked.
    auto folder_lock = platform::FileLock::acquire(game_dir / kGameFolderLock,
                                                   [&] { env.progress(kWaitingText, 0); });
    if (!folder_lock) return folder_lock.error();

    // The access token reaches the sync only for team instances.
    sync::Request sreq{&inst, game_dir, req.low_spec, req.optional_mods,
                       inst.team ? req.access_token : std::nullopt};
    auto synced = sync::synchronise(sreq, env.progress);
    if (!synced) return synced.error();
    std::size_t failed_mods = 0;
    // Only failures under "mods/" stop the launch; other failed files are logged below and the
    // launch goes on.
    for (const auto& k : synced->failed_keys) failed_mods += k.starts_with("mods/") ? 1 : 0;
    journal::log(journal::kInfo, "Synchronisation terminée : " + std::to_string(synced->failed_keys.size()) +
                                     " fichier(s) en échec dont " + std::to_string(failed_mods) + " mod(s)");
    for (const auto& k : synced->failed_keys) journal::log(journal::kWarn, "Fichier non téléchargé : " + k);
    if (failed_mods > 0) {
        return std::to_string(failed_mods) +
               " mod(s) n'ont pas pu être téléchargés. Vérifie ta connexion puis réessaie.";
    }
    // A vanilla instance ignores any loader profile the sync produced.
    std::optional<std::string> profile = inst.vanilla ? std::nullopt : synced->loader_profile;

    const auto host = manifest::game_host(inst, net);
    const auto ctx = launch::machine_context(!host.empty());
    auto loaded = launch::load_version(game_dir, profile, std::string(inst.version), ctx,
                                       {net.fabric_meta, net.mojang_meta, net.mojang_assets},
                                       version_fetch(env));
    if (!loaded) return loaded.error();

    sync::adjust_player_defaults(game_dir);

    launch::LaunchInputs in;
    in.version = &loaded->version;
    in.libraries = loaded->libraries;
    in.game_jar = loaded->game_jar;
    in.game_dir = game_dir;
    in.java = *java;
    in.player_name = req.username;
    in.ram_gib = req.ram;
    if (!host.empty()) in.server_host = host;
    in.server_port = inst.port;
    in.version_name = loaded->version_name;
    in.launcher_version = QS_APP_VERSION;
    in.total_memory_bytes = platform::total_memory_bytes();
    auto cmd = launch::build_command(in);
    if (!cmd) return cmd.error();

    // A dry run returns before the natives folders are created and before anything is spawned.
    if (env.dry_run) {
        env.dry_run(*cmd);
        return std::nullopt;
    }

    // These native subfolders are created before the game starts, each with private access like
    // the game folder.
    for (const char* sub : {"java", "jna", "lwjgl", "netty"}) {
        if (const auto ec = platform::create_private_dirs(game_dir / "natives" / sub)) {
            return ec.message();
        }
    }
    const auto heap = launch::heap_sizes(in.total_memory_bytes, req.ram);
    journal::log(journal::kInfo, "Commande prête : " + id + " " + std::string(inst.version) + " (Java " +
                                     std::string(inst.java) + ", " + std::to_string(heap.max_gib) + " Go, " +
                                     std::to_string(cmd->args.size()) + " arguments)");

    // The three Java option variables are left out of the child's environment, so the user's
    // settings cannot change the JVM the command was built for. The game's output goes to
    // launcher-java.log in the game folder.
    platform::SpawnRequest spawn{cmd->program, cmd->args, cmd->working_dir,
                                 platform::environment_without({"_JAVA_OPTIONS", "JAVA_OPTIONS", "JAVA_TOOL_OPTIONS"}),
                                 game_dir / "launcher-java.log"};
    // Released before spawning, so a failed start also leaves the folder unlocked.
    folder_lock->release();
    auto process = platform::spawn(spawn);
    if (!process) {
        // A log file that cannot be created is the system's own error, not a failed start.
        if (process.error().stage == platform::SpawnError::Stage::output)
            return process.error().text;
        journal::log(journal::kWarn, "Démarrage du jeu impossible : " + process.error().text);
        return std::string("Minecraft n'a pas pu démarrer. Réessaie, et contacte le staff si ça continue.");
    }
    journal::log(journal::kInfo, "Jeu démarré (pid " + std::to_string(process->pid()) + ")");
    presence::send(presence::in_game(inst.team ? presence::kTeamDetails : inst.nom));
    // The window stays hidden while the game runs; end_launch shows it again.
    env.host.window_hide();

    // Blocks this task until the game exits; a failure to observe the exit counts as an error.
    auto code = process->wait();
    if (!code) return std::string("Le suivi du jeu a échoué.");
    if (*code != 0) {
        return "Minecraft s'est arrêté de façon inattendue (code " + platform::exit_code_text(*code) +
               "). Les logs sont dans le dossier du jeu.";
    }
    return std::nullopt;
}

// Each step is isolated in its own try block. A throw while logging or updating the state still
// lets the window reappear and the page receive "game-closed".
void end_launch(commands::AppState& state, commands::Host& host, const std::optional<std::string>& error) {
    try {
        if (error) {
            journal::log(journal::kWarn, "Fin du lancement avec erreur : " + *error);
        } else {
            journal::log(journal::kInfo, "Jeu fermé normalement");
        }
        state.end_launch(error, now_ms());
    } catch (...) {
        journal::log_panic("fin du lancement");
        state.end_launch(std::nullopt, 0);  // at least free Play for the next launch
    }
    // The window and the page are told separately: one failing must not keep the other waiting.
    try {
        host.window_show_and_focus();
    } catch (...) {
        journal::log_panic("fin du lancement (fenêtre)");
    }
    // presence::send is noexcept, so it needs no guard.
    presence::send(presence::in_launcher());
    try {
        host.emit("game-closed", commands::Json{{"error", error ? commands::Json(*error)
                                                                : commands::Json(nullptr)}});
    } catch (...) {
        journal::log_panic("fin du lancement (game-closed)");
    }
}

}  // namespace qs::play

namespace qs::commands {

namespace {

// Every argument is read before the launch slot is claimed. A bad "optionalMods" value therefore
// returns an error without ever occupying Play.
Reply launch_game(const Json& args, Context& ctx) {
    play::Request req;
    req.username = args.at("username").get<std::string>();
    // An unusable "ram" value counts as not given rather than as an error.
    req.ram = args.contains("ram") ? play::parse_ram(args["ram"]) : std::nullopt;
    req.low_spec = args.at("lowSpec").get<bool>();
    for (const auto& [name, on] : args.at("optionalMods").items()) {
        if (!on.is_boolean()) {
            return std::unexpected("commande launch_game : l'argument « optionalMods » doit associer "
                                   "chaque mod à un booléen");
        }
        req.optional_mods[name] = on.get<bool>();
    }
    if (args.contains("accessToken") && args["accessToken"].is_string()) {
        req.access_token = args["accessToken"].get<std::string>();
    }

    if (!ctx.state.try_begin_launch()) return nullptr;  // one launch at a time; ignored silently

    // From here on the launch ends exactly once, whatever is thrown and wherever.
    AppState* state = &ctx.state;
    Host* host = &ctx.host;
    // Shared by every copy of finish, including the one in the task. The first caller's exchange
    // returns false and runs end_launch; later calls do nothing.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto finish = [state, host, ended](const std::optional<std::string>& error) {
        if (!ended->exchange(true)) play::end_launch(*state, *host, error);
    };
    const auto internal_error = [] {
        return "Erreur interne du lancement : " + journal::describe_current_exception();
    };
    try {
        // While the launcher updates itself, the claimed slot is released at once with an
        // explanation.
        if (ctx.state.update_running.load()) {
            finish(
                "Mise à jour du launcher en cours : patiente quelques instants, il va redémarrer.");
            return nullptr;
        }
        // An unknown instance id falls back to the currently selected instance.
        req.instance = manifest::find_instance(args.at("instanceId").get<std::string>());
        if (req.instance == nullptr)
            req.instance = manifest::find_instance(ctx.state.selected_instance());
        if (req.instance == nullptr) {
            finish(std::string("Jeu inconnu."));
            return nullptr;
        }
        // A token is kept only for team instances.
        if (!req.instance->team) req.access_token.reset();

        auto data_dir = ctx.data_dir;
        // The task gets its own copies of the host pointer, data folder and request, so it never
        // touches args or ctx.
        ctx.executor.spawn([finish, ended, internal_error, host, data_dir, req = std::move(req)] {
            if (ended->load()) return;  // already ended without this task
            std::optional<std::string> error;
            try {
                // Held in a shared pointer so each copy of the progress callback keeps the same
                // reporter alive.
                auto reporter = std::make_shared<ProgressReporter>(*host);
                error = play::run_pipeline(
                    req, play::Environment{
                             data_dir,
                             *host,
                             [reporter](std::string_view t, double p) { reporter->report(t, p); },
                             {}});
            } catch (...) {
                journal::log_panic("exception dans le lancement");
                error = internal_error();
            }
            finish(error);
        });
    } catch (...) {
        // Accepted but never started (no thread for the task): the launch still ends.
        journal::log_panic("lancement non démarré");
        finish(internal_error());
    }
    // The reply is always null; the outcome reaches the page later through the "game-closed"
    // event.
    return nullptr;
}

}  // namespace

// "ram" accepts any JSON type and is optional, because parse_ram decides what it means.
// "accessToken" is optional as well.
void register_play_commands(CommandTable& table) {
    table.add({"launch_game",
               Runs::task,
               {{"instanceId", ArgType::string},
                {"username", ArgType::string},
                {"ram", ArgType::any, true},
                {"lowSpec", ArgType::boolean},
                {"optionalMods", ArgType::object},
                {"accessToken", ArgType::string, true}},
               launch_game});
}

}  // namespace qs::commands
