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

namespace qs::platform {

namespace {

using Clock = std::chrono::steady_clock;

int millis_left(TcpStream::Deadline deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

bool wait_for(int fd, short events, TcpStream::Deadline deadline) {
    for (;;) {
        const int ms = millis_left(deadline);
        if (ms == 0) return false;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, ms);
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

struct Resolution {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::vector<sockaddr_storage> addresses;
    std::vector<socklen_t> lengths;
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
        hints.ai_flags = AI_ADDRCONFIG;
        addrinfo* list = nullptr;
        const std::string service = std::to_string(port);
        std::vector<sockaddr_storage> addrs;
        std::vector<socklen_t> lens;
        if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) == 0) {
            for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
                if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
                sockaddr_storage s{};
                std::memcpy(&s, a->ai_addr, a->ai_addrlen);
                addrs.push_back(s);
                lens.push_back(a->ai_addrlen);
            }
            ::freeaddrinfo(list);
        }
        std::lock_guard lock(state->mutex);
        state->addresses = std::move(addrs);
        state->lengths = std::move(lens);
        state->done = true;
        state->done_cv.notify_all();
    }).detach();
    std::unique_lock lock(state->mutex);
    if (!state->done_cv.wait_until(lock, deadline, [&] { return state->done; })) return {};
    std::vector<std::pair<sockaddr_storage, socklen_t>> out;
    for (std::size_t i = 0; i < state->addresses.size(); ++i)
        out.emplace_back(state->addresses[i], state->lengths[i]);
    return out;
}

}  // namespace

std::optional<TcpStream> TcpStream::connect(const std::string& host, std::uint16_t port,
                                            Deadline deadline) {
    for (const auto& [addr, len] : resolve(host, port, deadline)) {
        const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        TcpStream stream(fd);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) return stream;
        if (errno != EINPROGRESS) continue;
        if (!wait_for(fd, POLLOUT, deadline)) {
            if (Clock::now() >= deadline) return std::nullopt;
            continue;
        }
        int err = 0;
        socklen_t err_len = sizeof err;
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
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd_, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

bool TcpStream::read_exact(char* out, std::size_t n, Deadline deadline) {
    while (n > 0) {
        const ssize_t r = ::recv(fd_, out, n, 0);
        if (r > 0) {
            out += r;
            n -= static_cast<std::size_t>(r);
            continue;
        }
        if (r == 0) return false;  // end of stream
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd_, POLLIN, deadline)) continue;
        return false;
    }
    return true;
}

}  // namespace qs::platform
