#include "platform/local_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/paths.hpp"
#include "platform/stream_io_linux.hpp"

namespace qs::platform {

using detail::Clock;

std::unique_ptr<LocalStream> LocalStream::connect(const std::filesystem::path& endpoint) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto& name = endpoint.native();
    if (name.empty() || name.size() >= sizeof addr.sun_path) return nullptr;
    std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
    // Endpoints may lie in folders every user can write to (/tmp): another user's socket would
    // receive what we send (and our process id) and could hold the exchange. Only a socket file
    // of this user is tried, and only a listener of this user is kept: the file may be replaced
    // between the check and the connection, the listener's credentials cannot.
    const uid_t self = ::geteuid();
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != self) {
        return nullptr;
    }
    // Non-blocking: a listener whose queue is full answers EAGAIN instead of holding us.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    ucred peer{};
    socklen_t peer_size = sizeof peer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 ||
        peer_size != sizeof peer || peer.uid != self) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<LocalStream>(new LocalStream(fd));
}

LocalStream::~LocalStream() {
    ::close(fd_);
}

bool LocalStream::write_all(std::string_view bytes, std::chrono::milliseconds timeout) {
    return detail::send_all(fd_, bytes, Clock::now() + timeout);
}

bool LocalStream::read_exact(char* out, std::size_t n, std::chrono::milliseconds timeout) {
    return detail::recv_exact(fd_, out, n, Clock::now() + timeout);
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
