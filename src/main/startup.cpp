#include "main/startup.hpp"

#include <chrono>
#include <exception>

#include "app_version.hpp"
#include "journal/journal.hpp"
#include "migration/migration.hpp"
#include "platform/file.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"
#include "presence/presence.hpp"
#include "runtime/executor.hpp"
#include "site/network.hpp"
#include "site/site.hpp"
#include "update/update.hpp"

namespace qs::app {

namespace {

class FileWriter final : public journal::Writer {
  public:
    explicit FileWriter(std::unique_ptr<platform::AppendFile> file) : file_(std::move(file)) {}
    void write(std::string_view line) override { file_->write(line); }

  private:
    std::unique_ptr<platform::AppendFile> file_;
};

std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void on_terminate() {
    std::string what = "terminaison sans exception";
    if (auto ex = std::current_exception()) {
        try {
            std::rethrow_exception(ex);
        } catch (const std::exception& e) {
            what = std::string("exception non rattrapée : ") + e.what();
        } catch (...) {
            what = "exception non rattrapée d'un type inconnu";
        }
    }
    journal::log(journal::kError, "Panique : " + what);
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

}  // namespace

void rotate_journal(const std::filesystem::path& logs_dir) {
    std::error_code ec;
    const auto current = logs_dir / "launcher.log";
    const auto size = std::filesystem::file_size(current, ec);
    if (ec || size <= kRotateAbove) return;
    std::filesystem::rename(current, logs_dir / "launcher.old.log", ec);
}

void join_journal(const std::filesystem::path& logs_dir) {
    // A second window start (which hands over to the first) or a `run` command beside a running
    // launcher must not move the journal that launcher is writing: only a process that has it
    // to itself rotates it.
    static std::optional<platform::SharedUse> users;
    if (users) return;
    users.emplace(platform::SharedUse::join(logs_dir / kJournalLockName,
                                            [&] { rotate_journal(logs_dir); }));
}

std::string start_line() {
    return std::string("Quillstone Studios ") + update::running_version() + " démarré (" +
           platform::os_name() + " " + platform::arch_name() + ")";
}

void install_panic_hook() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    g_previous_terminate = std::set_terminate(on_terminate);
}

Startup run_setup(bool background_tasks) {
    Startup out;
    out.data_dir = platform::absolute_data_dir();
    const auto logs = out.data_dir / "logs";
    // The data folder holds the players' sessions: it and everything the launcher creates in it
    // are private. A folder left open by an earlier version is closed (its own mode only).
    (void)platform::create_private_dirs(out.data_dir);
    (void)platform::make_private(out.data_dir);
    (void)platform::create_private_dirs(logs);
    join_journal(logs);
    if (auto file = platform::AppendFile::open(logs / "launcher.log")) {
        journal::global().install(std::make_unique<FileWriter>(std::move(file)));
    }
    journal::log(journal::kInfo, start_line());
    install_panic_hook();
    // A launcher that started this one after an update waits to hear that it runs.
    update::report_started();
    // What an interrupted update left beside the launcher's own folder.
    update::clean_own_leftovers();
    if (platform::env("QUILLSTONE_NO_DISCORD")) {
        journal::log(journal::kInfo, "Discord : désactivé (QUILLSTONE_NO_DISCORD)");
    } else {
        out.presence_enabled = true;
    }
    if (background_tasks) start_background_tasks(out);
    return out;
}

void start_background_tasks(const Startup& startup) {
    if (startup.presence_enabled) {
        const auto& net = site::network();
        presence::start(net.discord_app_id, net.discord_image_key);
    }
    // The site address is resolved in the background so the first commands find it ready.
    runtime::shared().spawn([] { (void)site::site_address(); });
}

std::optional<std::string> take_over_migration(const Startup& startup) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return migration::take_over(startup.data_dir, static_cast<std::uint64_t>(now.count()));
}

}  // namespace qs::app
