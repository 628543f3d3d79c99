/*
 * Command-line entry of the launcher: run looks at argv[1] and either prints the version or help,
 * installs or removes the desktop entry, plays without a window, self-updates, writes a report, or
 * sends any command through the shared command table with a JSON object as its argument.
 * HeadlessHost writes every event and the final reply or error as one JSON line on standard
 * output, under a lock. PlayHost prints only download progress, on standard error, and does
 * nothing for window actions. The play, update and run paths pass their exit code through
 * presence::settle before returning. Exit codes are 0 for success, 1 for a failure, 2 for a
 * refused command or bad JSON, and 64 for a usage error.
 */
#include <condition_variable>
#include <cstring>
#include <optional>

#include "app_version.hpp"
#include "cli/headless_host.hpp"
#include "commands/progress.hpp"
#include "commands/table.hpp"
#include "journal/journal.hpp"
#include "main/startup.hpp"
#include "main/window_config.hpp"
#include "manifest/catalogue.hpp"
#include "platform/desktop.hpp"
#include "platform/file.hpp"
#include "platform/json.hpp"
#include "platform/program.hpp"
#include "platform/text.hpp"
#include "play/play.hpp"
#include "platform/user_folders.hpp"
#include "presence/presence.hpp"
#include "report/report.hpp"
#include "runtime/executor.hpp"
#include "site/network.hpp"
#include "update/update.hpp"

namespace qs::cli {

// The lock keeps lines from different threads from interleaving; flushing after each line lets a
// reading script see it at once.
void HeadlessHost::print_line(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

// Each event is written as {"event": name, "payload": payload} on one line.
void HeadlessHost::emit(std::string_view event, const commands::Json& payload) {
    print_line(commands::Json{{"event", event}, {"payload", payload}}.dump());
}

// Nothing is opened: the request is reported as an "open" event and counted as done.
bool HeadlessHost::open_url(std::string_view url) {
    emit("open", commands::Json{{"url", url}});
    return true;
}

bool HeadlessHost::open_folder(const std::filesystem::path& folder) {
    emit("open", commands::Json{{"folder", folder.string()}});
    return true;
}

namespace {

// Printed on standard output for --help or -h, and on standard error for an unrecognised command
// line.
constexpr const char* kHelp =
    "Utilisation : quillstone-launcher [commande]\n"
    "\n"
    "Sans argument, ouvre la fenêtre du launcher.\n"
    "\n"
    "Commandes :\n"
    "  --version                    affiche la version du launcher\n"
    "  --help                       affiche cette aide\n"
    "  play <instance> --user <pseudo> [--ram N] [--low-spec] [--mod NOM=on|off]...\n"
    "       [--token JETON] [--dry-run]\n"
    "                               installe et lance le jeu sans fenêtre ; avec --dry-run,\n"
    "                               affiche le programme, le dossier et un argument par ligne\n"
    "                               au lieu de lancer le jeu\n"
    "  run <commande> [arguments]   exécute une commande du launcher sans fenêtre ;\n"
    "                               les arguments sont un objet JSON\n"
    "                               (par exemple : run get_system_ram,\n"
    "                               run change_instance '{\"arg\":\"cadence\"}')\n"
    "  update                       cherche une version plus récente du launcher et\n"
    "                               l'installe (comme la fenêtre le fait à son démarrage)\n"
    "  report [--out FICHIER]       crée un rapport pour le staff (journal, logs récents des\n"
    "                               jeux, description du système) dans Téléchargements\n"
    "  --install-desktop            pour un launcher extrait dans le dossier personnel :\n"
    "                               ajoute son entrée et ses icônes au menu du bureau\n"
    "  --uninstall-desktop          retire cette entrée et ces icônes\n"
    "\n"
    "Chaque événement est écrit sur une ligne JSON, puis la réponse.\n"
    "Code de sortie : 0 si la commande a répondu, 2 si elle a été refusée.\n";

// Bad JSON returns 2 before any setup runs; empty raw_args means an empty object.
int run_command(const std::string& name, const std::string& raw_args) {
    HeadlessHost host;
    commands::Json args = commands::Json::object();
    if (!raw_args.empty()) {
        auto parsed = platform::parse_json<commands::Json>(raw_args);
        if (parsed) args = std::move(*parsed);
        if (!parsed) {
            std::fprintf(stderr, "Arguments JSON invalides : %s\n", raw_args.c_str());
            return 2;
        }
    }
    const auto startup = app::run_setup();
    static commands::AppState state;
    auto& executor = runtime::shared();

    std::mutex mutex;
    std::condition_variable cv;
    std::optional<commands::Reply> reply;
    // The reply may arrive on another thread or before the wait begins. The predicate covers the
    // second case, because reply is then already set and the wait returns at once.
    commands::command_table().dispatch(name, std::move(args),
                                       commands::Context{state, host, executor, startup.data_dir},
                                       [&](commands::Reply r) {
                                           std::lock_guard lock(mutex);
                                           reply = std::move(r);
                                           cv.notify_all();
                                       });
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return reply.has_value(); });
    }
    // Work the command started in the background (a launch) runs to its end before we exit.
    executor.wait_idle();
    // A reply that tests false carries an error: it is printed as {"error": ...} and the exit code
    // is 2. Otherwise **reply is the value.
    if (!*reply) {
        host.print_line(commands::Json{{"error", reply->error()}}.dump());
        return 2;
    }
    host.print_line(commands::Json{{"reply", **reply}}.dump());
    return 0;
}

}  // namespace

// Progress lines go to standard error, so standard output carries only what a script reads.
class PlayHost final : public commands::Host {
  public:
    // Every event except download-progress is dropped. %.0f rounds the percent, so 42.6 prints as
    // "43 %"; when percent is not a number, only the type is printed.
    void emit(std::string_view event, const commands::Json& payload) override {
        if (event != "download-progress") return;
        const auto& percent = payload["percent"];
        std::lock_guard lock(mutex_);
        if (percent.is_number()) {
            std::fprintf(stderr, "%s (%.0f %%)\n", payload["type"].get<std::string>().c_str(),
                         percent.get<double>());
        } else {
            std::fprintf(stderr, "%s\n", payload["type"].get<std::string>().c_str());
        }
    }
    // With no window, the window actions do nothing, and opening a URL or folder reports failure.
    void window_minimize() override {}
    void window_close() override {}
    void window_hide() override {}
    void window_show_and_focus() override {}
    void window_start_dragging() override {}
    bool open_url(std::string_view) override { return false; }
    bool open_folder(const std::filesystem::path&) override { return false; }

  private:
    std::mutex mutex_;
};

// run calls this only when argc >= 3, so argv[2] exists. value() consumes the next argument by
// advancing i. A missing value for --user, --ram or --token stops parsing, and an empty user name
// then gives 64.
int play_command(int argc, char** argv) {
    play::Request req;
    bool dry_run = false;
    std::string instance_id = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (a == "--user") {
            auto v = value();
            if (!v) break;
            req.username = *v;
        } else if (a == "--ram") {
            auto v = value();
            if (!v) break;
            req.ram = play::parse_ram(commands::Json(*v));
        } else if (a == "--low-spec") {
            req.low_spec = true;
        } else if (a == "--mod") {
            auto v = value();
            // The name is split at the last '=': "a=b=on" gives the name "a=b", turned on. A
            // missing value or a state other than on or off returns 64.
            const auto eq = v ? v->rfind('=') : std::string::npos;
            if (eq == std::string::npos ||
                (v->substr(eq + 1) != "on" && v->substr(eq + 1) != "off")) {
                std::fprintf(stderr, "--mod attend NOM=on ou NOM=off\n");
                return 64;
            }
            req.optional_mods[v->substr(0, eq)] = v->substr(eq + 1) == "on";
        } else if (a == "--token") {
            auto v = value();
            if (!v) break;
            req.access_token = *v;
        } else if (a == "--dry-run") {
            dry_run = true;
        } else {
            std::fprintf(stderr, "Option inconnue : %s\n", a.c_str());
            return 64;
        }
    }
    if (req.username.empty()) {
        std::fprintf(stderr, "Il faut un pseudo : --user <pseudo>\n");
        return 64;
    }
    // Setup runs only after the arguments are checked, so a usage error returns without it.
    const auto startup = app::run_setup();
    req.instance = manifest::find_instance(instance_id);
    if (req.instance == nullptr) {
        std::fprintf(stderr, "Jeu inconnu.\n");
        return 1;
    }
    // Only team instances keep an access token.
    if (!req.instance->team) req.access_token.reset();
    PlayHost host;
    // Progress from the pipeline goes through the reporter to PlayHost::emit, and so to standard
    // error.
    commands::ProgressReporter reporter(host);
    play::Environment env{
        startup.data_dir,
        host,
        [&](std::string_view type, double percent) { reporter.report(type, percent); },
        {}};
    if (dry_run) {
        // Standard output gets the program, then the working directory, then one argument per
        // line, and is flushed for the reading script.
        env.dry_run = [](const launch::LaunchCommand& cmd) {
            std::printf("%s\n%s\n", cmd.program.string().c_str(),
                        cmd.working_dir.string().c_str());
            for (const auto& a : cmd.args) std::printf("%s\n", a.c_str());
            std::fflush(stdout);
        };
    }
    const auto error = play::run_pipeline(req, env);
    // Presence is set back to the launcher on every path after the pipeline, success or error.
    presence::send(presence::in_launcher());
    if (error) {
        journal::log(journal::kWarn, "Fin du lancement avec erreur : " + *error);
        std::fprintf(stderr, "%s\n", error->c_str());
        return 1;
    }
    // A dry run has launched nothing, so there is no "closed normally" line.
    if (!dry_run) {
        journal::log(journal::kInfo, "Jeu fermé normalement");
        std::fprintf(stderr, "Jeu fermé normalement\n");
    }
    return 0;
}

namespace {

// Adds the running launcher's own desktop entry and icons to the player's menu, or removes them.
// Touches nothing but those files: no data folder, no journal.
int desktop_command(bool install) {
    const auto data_home = platform::user_data_home();
    if (!data_home) {
        std::fputs("Dossier personnel introuvable (HOME n'est pas un chemin absolu)\n", stderr);
        return 1;
    }
    // The application id is derived from the first domain of the compiled network.
    const std::string app_id = app::application_id(site::compiled_network().domains[0]);
    if (!install) {
        const auto removed = platform::uninstall_desktop_entry(app_id, *data_home);
        if (!removed) {
            std::fprintf(stderr, "Retrait de l'entrée de bureau impossible : %s\n",
                         removed.error().c_str());
            return 1;
        }
        // An empty list of removed files is not an error: the command still exits with 0.
        if (removed->empty()) {
            std::puts("Aucune entrée de bureau à retirer");
        } else {
            std::printf("Entrée de bureau retirée (%zu fichiers)\n", removed->size());
        }
        return 0;
    }
    // A program the package manager installed already has its entry in /usr/share.
    const auto exe = platform::executable_path();
    // If the executable's path cannot be read, this check is skipped and program_tree decides.
    if (exe && exe->string().starts_with("/usr/")) {
        std::puts(
            "Launcher installé par le gestionnaire de paquets : son entrée de bureau existe déjà");
        return 0;
    }
    const auto tree = platform::program_tree();
    if (!tree) {
        std::fputs(
            "Installation de l'entrée de bureau impossible : le programme n'est pas dans le "
            "dossier bin/ d'une installation\n",
            stderr);
        return 1;
    }
    const auto written = platform::install_desktop_entry(
        *tree, *tree / "bin" / "quillstone-launcher", app_id, *data_home);
    if (!written) {
        std::fprintf(stderr, "Installation de l'entrée de bureau impossible : %s\n",
                     written.error().c_str());
        return 1;
    }
    // The first path is printed as the entry and the rest are counted as icons: one entry plus
    // four icons prints "(4 icônes)".
    std::printf("Entrée de bureau installée : %s (%zu icônes)\n", written->front().string().c_str(),
                written->size() - 1);
    return 0;
}

}  // namespace

namespace {

// The self-update without the window: the same task, its progress on standard error, then the
// journal's lines of this run about it, so the caller sees what happened (exit 1 when one of them
// is a warning or an error). When the new version is being installed, this process ends next, so
// that the installer can replace the program.
int update_command() {
    const auto startup = app::run_setup(false);
    const auto journal_file = startup.data_dir / "logs" / "launcher.log";
    // The journal's size before the task marks where this run's lines begin.
    const auto before = platform::file_info(journal_file);
    static commands::AppState state;
    PlayHost host;
    // The installer callback returns an empty optional, meaning no error.
    update::run_task(update::TaskEnv{&state, host, update::configured_settings(),
                                     update::self_installer([](const std::filesystem::path&) {
                                         // The new program is in place; it runs next time.
                                         return std::optional<std::string>();
                                     })});
    // At most 64 MiB of the journal is read; if it cannot be read, nothing is echoed and the exit
    // code is 0.
    const auto text = platform::read_regular_file(journal_file, 64 * 1024 * 1024);
    bool failed = false;
    if (text) {
        std::string_view rest(*text);
        // The bytes that existed before are skipped. If the file is now shorter than before, the
        // whole text is scanned.
        if (before && before->size <= rest.size()) rest.remove_prefix(before->size);
        while (!rest.empty()) {
            const auto nl = rest.find('\n');
            const auto line = rest.substr(0, nl);
            // Only update lines are echoed. Any of them without the "] [INFO] " marker, such as a
            // warning, makes the exit code 1.
            if (line.find("] Mise à jour : ") != std::string_view::npos) {
                std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
                failed = failed || line.find("] [INFO] ") == std::string_view::npos;
            }
            if (nl == std::string_view::npos) break;
            rest.remove_prefix(nl + 1);
        }
    }
    std::fflush(stderr);
    return failed ? 1 : 0;
}

}  // namespace

namespace {

// « Créer un rapport pour le staff » from the command line: the same report as the window's
// button, into the Downloads folder or the file given; prints the file's path.
int report_command(int argc, char** argv) {
    std::optional<std::filesystem::path> out;
    for (int i = 2; i < argc; ++i) {
        // Only --out followed by a non-empty value is accepted; a repeated --out replaces the
        // earlier one, and anything else returns 64.
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
            out = platform::path_from_utf8(argv[++i]);
        } else {
            std::fputs("Utilisation : quillstone-launcher report [--out <fichier>]\n", stderr);
            return 64;
        }
    }
    const auto startup = app::run_setup(false);
    report::Options options{.data_dir = startup.data_dir, .home = platform::home_folder()};
    // With no --out, out stays empty and the report goes to its default location.
    const auto made = report::create(options, out);
    if (!made) {
        journal::log(journal::kWarn, "Rapport impossible : " + made.error());
        std::fprintf(stderr, "Rapport impossible : %s\n", made.error().c_str());
        return 1;
    }
    std::printf("Rapport créé : %s\n", made->string().c_str());
    return 0;
}

}  // namespace

int run(int argc, char** argv) {
    // --version and --help are answered before any setup or presence activity.
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", update::running_version().c_str());
        return 0;
    }
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    // The process ends right after the command: the last activity (back in the launcher) is
    // given a moment to reach Discord first.
    const auto settled = [](int code) {
        presence::settle(std::chrono::seconds(3));
        return code;
    };
    // The desktop and report commands bypass settled, which leaves presence untouched.
    if (argc == 2 && std::strcmp(argv[1], "--install-desktop") == 0) return desktop_command(true);
    if (argc == 2 && std::strcmp(argv[1], "--uninstall-desktop") == 0)
        return desktop_command(false);
    // "play" or "run" with no further argument fails these argc checks and falls through to the
    // help text and 64.
    if (argc >= 3 && std::strcmp(argv[1], "play") == 0) return settled(play_command(argc, argv));
    if (argc == 2 && std::strcmp(argv[1], "update") == 0) return settled(update_command());
    if (argc >= 2 && std::strcmp(argv[1], "report") == 0) return report_command(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "run") == 0) {
        // argv[3] is the JSON argument; any further arguments are ignored.
        return settled(run_command(argv[2], argc >= 4 ? argv[3] : ""));
    }
    // 64 is the sysexits code for a usage error, also used by play_command and report_command.
    std::fputs(kHelp, stderr);
    return 64;
}

}  // namespace qs::cli
