#include <condition_variable>
#include <cstring>
#include <optional>

#include "app_version.hpp"
#include "cli/headless_host.hpp"
#include "commands/table.hpp"
#include "main/startup.hpp"
#include "runtime/executor.hpp"

namespace qs::cli {

void HeadlessHost::print_line(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

void HeadlessHost::emit(std::string_view event, const commands::Json& payload) {
    print_line(commands::Json{{"event", event}, {"payload", payload}}.dump());
}

bool HeadlessHost::open_url(std::string_view url) {
    emit("open", commands::Json{{"url", url}});
    return true;
}

bool HeadlessHost::open_folder(const std::filesystem::path& folder) {
    emit("open", commands::Json{{"folder", folder.string()}});
    return true;
}

namespace {

constexpr const char* kHelp =
    "Utilisation : quillstone-launcher [commande]\n"
    "\n"
    "Sans argument, ouvre la fenêtre du launcher.\n"
    "\n"
    "Commandes :\n"
    "  --version                    affiche la version du launcher\n"
    "  --help                       affiche cette aide\n"
    "  run <commande> [arguments]   exécute une commande du launcher sans fenêtre ;\n"
    "                               les arguments sont un objet JSON\n"
    "                               (par exemple : run get_system_ram,\n"
    "                               run change_instance '{\"arg\":\"cadence\"}')\n"
    "\n"
    "Chaque événement est écrit sur une ligne JSON, puis la réponse.\n"
    "Code de sortie : 0 si la commande a répondu, 2 si elle a été refusée.\n";

int run_command(const std::string& name, const std::string& raw_args) {
    HeadlessHost host;
    commands::Json args = commands::Json::object();
    if (!raw_args.empty()) {
        args = commands::Json::parse(raw_args, nullptr, false);
        if (args.is_discarded()) {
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
    commands::command_table().dispatch(
        name, std::move(args), commands::Context{state, host, executor, startup.data_dir},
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
    if (!*reply) {
        host.print_line(commands::Json{{"error", reply->error()}}.dump());
        return 2;
    }
    host.print_line(commands::Json{{"reply", **reply}}.dump());
    return 0;
}

}  // namespace

int run(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", QS_APP_VERSION);
        return 0;
    }
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "run") == 0) {
        return run_command(argv[2], argc >= 4 ? argv[3] : "");
    }
    std::fputs(kHelp, stderr);
    return 64;
}

}  // namespace qs::cli
