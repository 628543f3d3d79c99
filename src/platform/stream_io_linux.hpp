#pragma once
// Deadline-bounded I/O on a non-blocking socket, shared by the platform's streams (Linux only).
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string_view>

namespace qs::platform::detail {

using Clock = std::chrono::steady_clock;

// Waits for `events` until `deadline`; false on time-out or error.
inline bool wait_ready(int fd, short events, Clock::time_point deadline) {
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

// Every byte, or false on error or at the deadline.
inline bool send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

// Exactly n bytes; false on end of stream, error or the deadline.
inline bool recv_exact(int fd, char* out, std::size_t n, Clock::time_point deadline) {
    while (n > 0) {
        const ssize_t r = ::recv(fd, out, n, 0);
        if (r > 0) {
            out += r;
            n -= static_cast<std::size_t>(r);
            continue;
        }
        if (r == 0) return false;
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLIN, deadline)) continue;
        return false;
    }
    return true;
}

}  // namespace qs::platform::detail
