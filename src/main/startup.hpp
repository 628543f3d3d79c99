#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qs::app {

inline constexpr std::uintmax_t kRotateAbove = 1024 * 1024;
// Every launcher process holds this lock (in the logs folder) while it writes the journal.
inline constexpr std::string_view kJournalLockName = "launcher.lock";

// What the set-up routine decided, for the front end that runs it.
struct Startup {
    std::filesystem::path data_dir;
    bool presence_enabled = false;
};

// Moves logs/launcher.log to logs/launcher.old.log when it is larger than 1 MiB (errors ignored).
void rotate_journal(const std::filesystem::path& logs_dir);

// Joins the journal's users and rotates the journal first when no other launcher process is
// writing it. Once per process; the process stays a user until it ends.
void join_journal(const std::filesystem::path& logs_dir);

// The part of start-up shared by the window and the command line, in order: data directory
// (made absolute and private), logs folder, rotation, journal, start line, panic hook, presence
// switch, and the background tasks unless the caller starts them later.
Startup run_setup(bool background_tasks = true);

// What only the process that owns the window does, after `run_setup`: presence (unless
// switched off) and the site-address task.
void start_background_tasks(const Startup& startup);

// The settings take-over from the previous launcher generation: the script that hands them to
// the page before any of its scripts runs, or nothing.
std::optional<std::string> take_over_migration(const Startup& startup);

// "Quillstone Studios <version> démarré (<os> <arch>)"
std::string start_line();

// Writes "Panique : ..." to the journal on std::terminate (uncaught exceptions on any thread),
// then lets the previous handler run.
void install_panic_hook();

}  // namespace qs::app
