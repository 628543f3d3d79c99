/*
 * Linux side of TcpStream. connect resolves the host on a detached thread, then tries each address
 * with a non-blocking socket whose pending connect is waited on with poll, all bounded by the one
 * deadline. write_all and read_exact hand the descriptor to the shared deadline-bounded helpers.
 * fd_ is owned by one stream at a time: moves pass it on and leave -1 behind, and only a value of
 * 0 or more is closed.
 */
#include "platform/socket.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/stream_io_linux.hpp"

namespace qs::platform {

namespace {

using detail::Clock;
using detail::wait_ready;

// Shared by the caller and the resolver thread; done and addresses are only read or written under
// mutex.
struct Resolution {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::vector<std::pair<sockaddr_storage, socklen_t>> addresses;
};

// getaddrinfo cannot be bounded in time, so it runs on its own thread; a caller whose deadline
// passes leaves it behind (the shared state outlives whichever side finishes last).
std::vector<std::pair<sockaddr_storage, socklen_t>> resolve(const std::string& host,
                                                            std::uint16_t port,
                                                            TcpStream::Deadline deadline) {
    auto state = std::make_shared<Resolution>();
    std::thread([state, host, port] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        // AI_ADDRCONFIG asks only for address families the machine has configured, so a host
        // without IPv6 is not handed IPv6 addresses to try.
        hints.ai_flags = AI_ADDRCONFIG;
        addrinfo* list = nullptr;
        const std::string service = std::to_string(port);
        std::vector<std::pair<sockaddr_storage, socklen_t>> addrs;
        if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) == 0) {
            for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
                // Each address is copied out before freeaddrinfo frees the list; an entry longer
                // than sockaddr_storage cannot fit and is skipped.
                if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
                sockaddr_storage s{};
                std::memcpy(&s, a->ai_addr, a->ai_addrlen);
                addrs.emplace_back(s, a->ai_addrlen);
            }
            ::freeaddrinfo(list);
        }
        std::lock_guard lock(state->mutex);
        state->addresses = std::move(addrs);
        state->done = true;
        state->done_cv.notify_all();
    }).detach();
    std::unique_lock lock(state->mutex);
    // On time-out the list comes back empty, so connect tries nothing and returns nothing.
    if (!state->done_cv.wait_until(lock, deadline, [&] { return state->done; })) return {};
    return state->addresses;
}

}  // namespace

std::optional<TcpStream> TcpStream::connect(const std::string& host, std::uint16_t port,
                                            Deadline deadline) {
    for (const auto& [addr, len] : resolve(host, port, deadline)) {
        const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        // Wrapped at once so that every continue below closes the socket through the destructor.
        TcpStream stream(fd);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) return stream;
        if (errno != EINPROGRESS) continue;
        if (!wait_ready(fd, POLLOUT, deadline)) {
            // With the deadline gone no later address could be tried either, so the whole connect
            // stops; a poll error moves on to the next address.
            if (Clock::now() >= deadline) return std::nullopt;
            continue;
        }
        int err = 0;
        socklen_t err_len = sizeof err;
        // SO_ERROR tells whether the pending connect succeeded; a refused or unreachable address
        // moves on to the next.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) == 0 && err == 0) return stream;
    }
    return std::nullopt;
}

TcpStream::TcpStream(TcpStream&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

TcpStream::~TcpStream() {
    if (fd_ >= 0) ::close(fd_);
}

bool TcpStream::write_all(std::string_view bytes, Deadline deadline) {
    return detail::send_all(fd_, bytes, deadline);
}

bool TcpStream::read_exact(char* out, std::size_t n, Deadline deadline) {
    return detail::recv_exact(fd_, out, n, deadline);
}

}  // namespace qs::platform
