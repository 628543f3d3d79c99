/*
 * Windows side of TcpStream, built on Winsock. connect starts Winsock once, resolves the host on a
 * detached thread and tries each address with a non-blocking socket waited on with WSAPoll.
 * write_all and read_exact loop over send and recv the same way, waiting for readiness whenever a
 * call would block. The SOCKET handle is kept in the int field fd_ and turned back with to_socket;
 * moves leave -1 behind so each handle is closed once.
 */
#include "platform/socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qs::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The function-local static runs WSAStartup only on the first call, even when several threads
// connect at once.
void start_winsock() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

// Goes through intptr_t so the int kept in fd_ widens back to the pointer-sized SOCKET.
SOCKET to_socket(int fd) { return static_cast<SOCKET>(static_cast<std::intptr_t>(fd)); }

bool wait_ready(SOCKET s, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        WSAPOLLFD p{s, events, 0};
        // Each wait is capped at 60000 ms and the time left recomputed on the next round, so 150 s
        // left becomes waits of 60, 60 and 30 s.
        const int r = ::WSAPoll(&p, 1, static_cast<INT>(std::min<long long>(left, 60000)));
        // Hang-up and error count as ready, so the caller's next send, recv or getsockopt reports
        // what went wrong instead of waiting out the deadline.
        if (r > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        if (r < 0) return false;
    }
}

struct Resolution {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::vector<std::pair<sockaddr_storage, int>> addresses;
};

// getaddrinfo cannot be bounded in time, so it runs on its own thread; a caller whose deadline
// passes leaves it behind (the shared state outlives whichever side finishes last).
std::vector<std::pair<sockaddr_storage, int>> resolve(const std::string& host, std::uint16_t port,
                                                      TcpStream::Deadline deadline) {
    auto state = std::make_shared<Resolution>();
    std::thread([state, host, port] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        const std::string service = std::to_string(port);
        std::vector<std::pair<sockaddr_storage, int>> addrs;
        if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) == 0) {
            for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
                if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
                sockaddr_storage s{};
                std::memcpy(&s, a->ai_addr, a->ai_addrlen);
                addrs.emplace_back(s, static_cast<int>(a->ai_addrlen));
            }
            ::freeaddrinfo(list);
        }
        std::lock_guard lock(state->mutex);
        state->addresses = std::move(addrs);
        state->done = true;
        state->done_cv.notify_all();
    }).detach();
    std::unique_lock lock(state->mutex);
    // On time-out the list comes back empty and connect returns nothing; the thread still finishes
    // into the shared state it holds.
    if (!state->done_cv.wait_until(lock, deadline, [&] { return state->done; })) return {};
    return state->addresses;
}

}  // namespace

std::optional<TcpStream> TcpStream::connect(const std::string& host, std::uint16_t port,
                                            Deadline deadline) {
    start_winsock();
    for (const auto& [addr, len] : resolve(host, port, deadline)) {
        // WSA_FLAG_NO_HANDLE_INHERIT keeps the socket out of processes the launcher starts.
        const SOCKET s = ::WSASocketW(addr.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                      WSA_FLAG_NO_HANDLE_INHERIT | WSA_FLAG_OVERLAPPED);
        if (s == INVALID_SOCKET) continue;
        // Wrapped at once so that every continue below closes the socket through the destructor.
        TcpStream stream(static_cast<int>(s));
        u_long nonblocking = 1;
        ::ioctlsocket(s, FIONBIO, &nonblocking);
        if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), len) == 0) return stream;
        if (::WSAGetLastError() != WSAEWOULDBLOCK) continue;
        if (!wait_ready(s, POLLWRNORM, deadline)) {
            // With the deadline gone no later address could be tried either, so the whole connect
            // stops; a poll failure moves on to the next address.
            if (Clock::now() >= deadline) return std::nullopt;
            continue;
        }
        int err = 0;
        int err_len = sizeof err;
        // SO_ERROR tells whether the pending connect succeeded; a refused address moves on to the
        // next.
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &err_len) == 0 &&
            err == 0) {
            return stream;
        }
    }
    return std::nullopt;
}

TcpStream::TcpStream(TcpStream&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
    if (this != &other) {
        if (fd_ != -1) ::closesocket(to_socket(fd_));
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

TcpStream::~TcpStream() {
    if (fd_ != -1) ::closesocket(to_socket(fd_));
}

bool TcpStream::write_all(std::string_view bytes, Deadline deadline) {
    const SOCKET s = to_socket(fd_);
    while (!bytes.empty()) {
        // send takes an int length, so at most 1 << 20 bytes (1 MiB) go per call: a 3 MiB buffer
        // takes at least three calls.
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
        const int n = ::send(s, bytes.data(), chunk, 0);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        // A send returning zero, or failing for any reason but a full buffer, ends the write with
        // false.
        if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK && wait_ready(s, POLLWRNORM, deadline))
            continue;
        return false;
    }
    return true;
}

bool TcpStream::read_exact(char* out, std::size_t n, Deadline deadline) {
    const SOCKET s = to_socket(fd_);
    while (n > 0) {
        const int chunk = static_cast<int>(std::min<std::size_t>(n, 1 << 20));
        const int r = ::recv(s, out, chunk, 0);
        if (r > 0) {
            out += r;
            n -= static_cast<std::size_t>(r);
            continue;
        }
        // Zero from recv means the peer closed the stream before n bytes arrived.
        if (r == 0) return false;
        if (::WSAGetLastError() == WSAEWOULDBLOCK && wait_ready(s, POLLRDNORM, deadline)) continue;
        return false;
    }
    return true;
}

}  // namespace qs::platform
