/*
 * Starts a child with posix_spawn, reading /dev/null and writing output and error to one truncated
 * file, then waits for it and turns its status into a code. It also copies the environment without
 * chosen names. A Process holds only the pid, which wait reaps.
 */
#include "platform/process.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qs::platform {

std::expected<Process, SpawnError> spawn(const SpawnRequest& req) {
    // Mode 0600 keeps the log to this user; O_CLOEXEC keeps this descriptor out of the child
    // except through the copies onto 1 and 2.
    const int out = ::open(req.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        return std::unexpected(SpawnError{SpawnError::Stage::output, std::strerror(errno)});
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
    posix_spawn_file_actions_addchdir_np(&actions, req.working_dir.c_str());

    std::vector<char*> argv;
    // argv and envp point into these local copies, which must outlive the posix_spawn call; the
    // program path also serves as argv[0].
    std::string program = req.program.string();
    argv.push_back(program.data());
    std::vector<std::string> args = req.args;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = req.env;
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // The path is used as given, with no PATH search, and a failure comes back as the return value
    // rather than through errno.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out);
    if (rc != 0) return std::unexpected(SpawnError{SpawnError::Stage::start, std::strerror(rc)});
    return Process(pid);
}

std::expected<int, std::string> Process::wait() {
    int status = 0;
    for (;;) {
        // An interrupted wait is retried; any other failure, such as waiting a second time on a
        // pid already reaped, is returned as text.
        const pid_t r = ::waitpid(pid_, &status, 0);
        if (r == pid_) break;
        if (r < 0 && errno == EINTR) continue;
        return std::unexpected(std::string(std::strerror(errno)));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // For example, a child ended by signal 9 yields 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return std::unexpected(std::string("état de fin inconnu"));
}

std::vector<std::string> environment_without(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        // An entry without '=' gives npos, so the whole entry is its name.
        const auto eq = entry.find('=');
        const auto name = entry.substr(0, eq);
        bool drop = false;
        // Names must match exactly, case included.
        for (const auto& n : names) drop = drop || name == n;
        if (!drop) out.emplace_back(entry);
    }
    return out;
}

std::string exit_code_text(int code) { return std::to_string(code); }

}  // namespace qs::platform
