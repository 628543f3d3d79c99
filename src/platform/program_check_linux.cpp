/*
 * Runs and starts other programs on Linux with posix_spawn, and waits for them with poll and
 * waitpid against a deadline. run_program sends the child's standard output and error into one
 * close-on-exec pipe and reads it until the pipe closes or time runs out. It then calls reap,
 * which kills the child if the deadline passes. start_and_hear gives the child a socket in slot 3,
 * names that slot in an environment variable and reads until a newline; tell_starter is the
 * child's side of that exchange. Each spawned child starts with no blocked signal and default
 * handlers, and keeps no descriptor of this process beyond the ones it is handed.
 */
#include "platform/program_check.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

// The process environment; start_and_hear copies it for the child.
extern char** environ;

namespace qs::platform {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// strerror's text for an error number, used both for errno and for the code posix_spawn returns.
std::string errno_text(int err) {
    return std::strerror(err);
}

// Owns one descriptor and closes it when destroyed or given another; -1 means none is held, so
// resetting an empty Fd closes nothing.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

// A pipe (or, for the report, a socket pair: a write after the starter is gone must not end the
// new program with SIGPIPE) whose ends are close-on-exec and numbered past the standard streams
// and the slot a child gets its report channel in, so that a dup2 in the child always changes
// the number.
bool make_pipe(Fd& read_end, Fd& write_end, bool socket = false) {
    int fds[2];
    if ((socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds)
                : ::pipe2(fds, O_CLOEXEC)) != 0) {
        return false;
    }
    // F_DUPFD_CLOEXEC with 10 takes the lowest free number at or above 10: fds 3 and 4 become 10
    // and 11, so neither end can sit on 0 to 3, where the child's dup2 targets lie.
    const int r = ::fcntl(fds[0], F_DUPFD_CLOEXEC, 10);
    const int w = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    ::close(fds[0]);
    ::close(fds[1]);
    // Both results are stored even when one copy failed, so the Fd that did get a descriptor still
    // closes it after false is returned.
    read_end.reset(r);
    write_end.reset(w);
    return r >= 0 && w >= 0;
}

// Reaps pid once and retries on EINTR. With block false, WNOHANG makes waitpid return 0 while the
// child still runs, which gives nothing. A death by signal maps to 128 plus the signal, so SIGKILL
// (9) gives 137.
std::optional<int> exit_status(pid_t pid, bool block) {
    int status = 0;
    while (true) {
        const pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno == EINTR) continue;
        return std::nullopt;
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// Waits for the child until the deadline, then kills it: its status, and whether it was killed.
std::pair<int, bool> reap(pid_t pid, Clock::time_point deadline) {
    // Checks every 10 ms instead of blocking, so the deadline holds; a deadline already past goes
    // straight to the kill.
    while (Clock::now() < deadline) {
        if (const auto status = exit_status(pid, false)) return {*status, false};
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    // After SIGKILL a blocking wait collects the child; if that wait fails, the status is still
    // reported as 128 plus SIGKILL.
    return {exit_status(pid, true).value_or(128 + SIGKILL), true};
}

// Rounds up to whole seconds for messages: 1500 ms gives "2 s" and 1000 ms gives "1 s".
std::string seconds_text(std::chrono::milliseconds limit) {
    return std::to_string((limit.count() + 999) / 1000) + " s";
}

// posix_spawn with a clean signal state; `actions` already set up.
int spawn(pid_t& pid, const fs::path& program, const std::vector<std::string>& args,
          posix_spawn_file_actions_t& actions, char* const* envp) {
    // argv[0] is the program path, then args; the pointers are valid only while `all` lives, which
    // covers the posix_spawn call.
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all_signals;
    sigemptyset(&none);
    sigfillset(&all_signals);
    // An empty mask and every signal set to default in the child, so signals this process blocks
    // or ignores do not carry over.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int err = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp);
    posix_spawnattr_destroy(&attributes);
    return err;
}

}  // namespace

std::expected<ProgramRun, std::string> run_program(const fs::path& program,
                                                   const std::vector<std::string>& args,
                                                   const std::vector<std::string>& env,
                                                   std::chrono::milliseconds limit,
                                                   std::size_t max_output) {
    Fd out_read, out_write;
    if (!make_pipe(out_read, out_write)) return std::unexpected(errno_text(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input reads /dev/null, so a program that waits for input gets end of file at once.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Output and error share one pipe, so the child's writes to both arrive in a single stream.
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 2);
    // Also drops the original out_write number (10 or above) once it is copied onto 1 and 2.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Copied because the envp array needs non-const char pointers.
    std::vector<std::string> env_copy = env;
    std::vector<char*> envp;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int err = spawn(pid, program, args, actions, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must close here; otherwise this process stays a writer and read never
    // sees end of file.
    out_write.reset();
    if (err != 0) return std::unexpected(errno_text(err));

    const auto deadline = Clock::now() + limit;
    ProgramRun run;
    char buf[4096];
    // Runs until end of file, a poll timeout or an error. Past max_output, reads go on but the
    // bytes are dropped, so a chatty child is not blocked on a full pipe.
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{out_read.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = ::read(out_read.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // every writer is gone
        // With max_output 65536 and 65000 bytes kept, room is 536; the min keeps the subtraction
        // from going below zero.
        const auto room = max_output - std::min(max_output, run.output.size());
        run.output.append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
    }
    // Uses the same deadline, so a child that closed its output but keeps running is killed when
    // the limit ends.
    const auto [status, killed] = reap(pid, deadline);
    if (killed) return std::unexpected("pas de fin en " + seconds_text(limit));
    run.status = status;
    return run;
}

std::expected<std::string, std::string> start_and_hear(const fs::path& program,
                                                       const std::vector<std::string>& args,
                                                       std::chrono::milliseconds limit) {
    // The first number after the standard streams; make_pipe put the socket at 10 or above, so the
    // dup2 always moves it.
    constexpr int kSlot = 3;
    Fd report_read, report_write;
    if (!make_pipe(report_read, report_write, /*socket=*/true)) {
        return std::unexpected(errno_text(errno));
    }
    std::vector<std::string> env;
    const std::string prefix = std::string(kStartedPipeVariable) + "=";
    // An inherited value of the variable is dropped before the new one is added, so the child sees
    // exactly one entry, naming slot 3.
    for (char** e = environ; e && *e; ++e) {
        if (!std::string_view(*e).starts_with(prefix)) env.emplace_back(*e);
    }
    env.push_back(prefix + std::to_string(kSlot));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The report pipe in its slot (dup2 clears close-on-exec there), nothing else of ours.
    posix_spawn_file_actions_adddup2(&actions, report_write.get(), kSlot);
    // Keeps 0 to 3 (the standard streams and the report socket) and closes the rest.
    posix_spawn_file_actions_addclosefrom_np(&actions, kSlot + 1);
    pid_t pid = -1;
    const int err = spawn(pid, program, args, actions, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Without closing the parent's copy, a child that ends silently would never produce end of
    // file here.
    report_write.reset();
    if (err != 0) return std::unexpected(errno_text(err));

    const auto deadline = Clock::now() + limit;
    std::string line;
    // Stops at the first newline or at 4096 bytes gathered.
    while (line.find('\n') == std::string::npos && line.size() < 4096) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{report_read.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buf[256];
        const ssize_t n = ::read(report_read.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // It closed the pipe without a word: it ended, or it does not report.
            const auto [status, killed] = reap(pid, Clock::now() + std::chrono::seconds(2));
            return std::unexpected(killed ? std::string("canal fermé sans rien dire")
                                          : "arrêté avec le code " + std::to_string(status));
        }
        line.append(buf, static_cast<std::size_t>(n));
    }
    // A newline returns the text before it, so "ok\nmore" gives "ok". Without one, by the deadline
    // or at 4096 bytes, the child is killed and reaped and the partial text is dropped.
    if (const auto nl = line.find('\n'); nl != std::string::npos) return line.substr(0, nl);
    ::kill(pid, SIGKILL);
    (void)exit_status(pid, true);
    return std::unexpected("aucun signe de vie en " + seconds_text(limit));
}

void tell_starter(std::string_view line) {
    const char* value = std::getenv(kStartedPipeVariable);
    if (value == nullptr) return;
    // Copied before unsetenv, since the pointer from getenv need not survive the removal.
    const std::string text = value;
    ::unsetenv(kStartedPipeVariable);
    char* end = nullptr;
    // The whole value must parse: "3" passes, while "3x" fails the end check below.
    const long fd = std::strtol(text.c_str(), &end, 10);
    // Only a socket past the standard streams: a stray variable must not make us write elsewhere.
    struct stat st{};
    if (end == text.c_str() || *end != '\0' || fd < 3 || fd > 1024 ||
        ::fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return;
    }
    // The newline is what start_and_hear waits for.
    const std::string out = std::string(line) + "\n";
    std::size_t done = 0;
    // Retries partial sends and EINTR; any other failure or a zero return gives up quietly, and
    // the socket is closed either way.
    while (done < out.size()) {
        // The starter may be gone: no SIGPIPE for that.
        const ssize_t n = ::send(static_cast<int>(fd), out.data() + done, out.size() - done,
                                 MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(static_cast<int>(fd));
}

// stat follows links; equal st_dev means the same mounted file system, which a rename between the
// two paths needs.
std::optional<bool> same_file_system(const fs::path& a, const fs::path& b) {
    struct stat sa{}, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return std::nullopt;
    return sa.st_dev == sb.st_dev;
}

}  // namespace qs::platform
