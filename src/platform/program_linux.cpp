#include "platform/program.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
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
std::string errno_text(int err) {
    return std::error_code(err, std::generic_category()).message();
}
}  // namespace

std::optional<fs::path> executable_path() {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

std::vector<std::string> start_arguments() {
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
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool process_running(int pid) {
    if (pid <= 0) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::expected<void, ExchangeError> exchange_paths(const fs::path& a, const fs::path& b) {
    if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
        return {};
    }
    const int err = errno;
    return std::unexpected(ExchangeError{errno_text(err), err == EINVAL || err == ENOSYS});
}

std::string replace_process(const fs::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> all;
    all.push_back(program.string());
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The new program starts with the standard streams only: sockets and files this process
    // opened without close-on-exec (connections, the web view's channels) end with it. Should
    // exec fail, nothing is closed.
    ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    ::execv(program.c_str(), argv.data());
    return errno_text(errno);
}

}  // namespace qs::platform
