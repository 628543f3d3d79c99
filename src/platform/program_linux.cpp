/*
 * Linux versions of the process and path helpers, built on /proc, access, kill, renameat2 and
 * posix_spawn. exchange_paths swaps two paths in one step, and start_program launches a child it
 * does not wait for, with only the standard streams and a reset signal state. local_app_data,
 * HeldProgram and remove_held_programs give nothing, refuse or return at once.
 */
#include "platform/program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace qs::platform {

namespace fs = std::filesystem;

namespace {
// Message through the generic category; start_program passes the code posix_spawn returns, not
// errno.
std::string errno_text(int err) {
    return std::error_code(err, std::generic_category()).message();
}
}  // namespace

std::optional<fs::path> executable_path() {
    std::error_code ec;
    // /proc/self/exe links to the running file with links already resolved; an unreadable /proc
    // gives nothing.
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

std::vector<std::string> start_arguments() {
    // cmdline holds each argument followed by a NUL, the program first; the loop skips that first
    // entry, so "qs\0--a\0b\0" gives {"--a", "b"}, and a last argument without a NUL is still
    // kept.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    std::size_t start = 0;
    bool first = true;
    while (start < all.size()) {
        const auto end = all.find('\0', start);
        const auto arg =
            all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!first) out.push_back(arg);
        first = false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

bool folder_writable(const fs::path& folder) {
    // Creating or removing an entry needs write and search rights on the folder; access checks
    // them for the real user id.
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool process_running(int pid) {
    if (pid <= 0) return false;
    // Signal 0 only tests whether the process exists; EPERM means it exists under another user, so
    // it counts as running.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::expected<void, ExchangeError> exchange_paths(const fs::path& a, const fs::path& b) {
    // renameat2 through syscall with RENAME_EXCHANGE; AT_FDCWD resolves relative paths against the
    // current directory.
    if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
        return {};
    }
    const int err = errno;
    // EINVAL (file system without exchange) and ENOSYS (kernel without renameat2) set unsupported;
    // other errors do not.
    return std::unexpected(ExchangeError{errno_text(err), err == EINVAL || err == ENOSYS});
}

std::expected<void, std::string> start_program(const fs::path& program,
                                               const std::vector<std::string>& args) {
    // argv[0] is the program path, then the arguments.
    std::vector<std::string> all;
    all.push_back(program.string());
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Sockets and files this process opened without close-on-exec (connections, the web view's
    // channels) stay with it: the new program gets the standard streams only.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A clean signal state: no blocked signal, and none ignored that the program expects.
    sigset_t none, all_signals;
    sigemptyset(&none);
    sigfillset(&all_signals);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int err =
        ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error rather than setting errno.
    if (err != 0) return std::unexpected(errno_text(err));
    return {};
}

std::optional<fs::path> local_app_data() { return std::nullopt; }

// The Linux update swaps the launcher's tree and never starts a downloaded program.
std::expected<HeldProgram, std::string> HeldProgram::write(const fs::path&, const std::string&,
                                                           std::string_view) {
    // Always refused, so no HeldProgram is ever built here.
    return std::unexpected(std::string("programme téléchargé refusé sur ce système"));
}

HeldProgram::~HeldProgram() = default;

std::expected<void, std::string> HeldProgram::start(const std::vector<std::string>&) {
    return std::unexpected(std::string("programme téléchargé refusé sur ce système"));
}

// Nothing is ever written, so there is nothing to remove.
void remove_held_programs(const fs::path&) {}

}  // namespace qs::platform
