#include "platform/local_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/paths.hpp"

namespace qs::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` until `deadline`; false on time-out or error.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

}  // namespace

std::unique_ptr<LocalStream> LocalStream::connect(const std::filesystem::path& endpoint) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto& name = endpoint.native();
    if (name.empty() || name.size() >= sizeof addr.sun_path) return nullptr;
    std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
    // Non-blocking: a listener whose queue is full answers EAGAIN instead of holding us.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<LocalStream>(new LocalStream(fd));
}

LocalStream::~LocalStream() {
    ::close(fd_);
}

bool LocalStream::write_all(std::string_view bytes, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            wait_ready(fd_, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

bool LocalStream::read_exact(char* out, std::size_t n, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (n > 0) {
        const ssize_t r = ::recv(fd_, out, n, 0);
        if (r > 0) {
            out += r;
            n -= static_cast<std::size_t>(r);
            continue;
        }
        if (r == 0) return false;  // the peer closed
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd_, POLLIN, deadline))
            continue;
        return false;
    }
    return true;
}

std::vector<std::filesystem::path> discord_ipc_endpoints(const EnvLookup& env) {
    std::vector<std::filesystem::path> folders;
    const auto add = [&](std::optional<std::string> value) {
        if (!value || value->empty()) return;
        auto folder = std::filesystem::path(*value).lexically_normal();
        if (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
    };
    add(env("XDG_RUNTIME_DIR"));
    add(env("TMPDIR"));
    add(std::string("/tmp"));

    std::vector<std::filesystem::path> out;
    for (const auto& folder : folders) {
        for (const auto& sub :
             {std::filesystem::path(), std::filesystem::path("app") / "com.discordapp.Discord",
              std::filesystem::path("snap.discord")}) {
            for (int n = 0; n <= 9; ++n) {
                out.push_back((sub.empty() ? folder : folder / sub) /
                              ("discord-ipc-" + std::to_string(n)));
            }
        }
    }
    return out;
}

std::vector<std::filesystem::path> discord_ipc_endpoints() {
    return discord_ipc_endpoints([](const char* name) { return env(name); });
}

}  // namespace qs::platform
