/*
 * Starts small loopback TCP servers for tests, each on a kernel-chosen port returned to the
 * caller: a Minecraft-style status responder, a server that reads and never answers, and an HTTP
 * CONNECT proxy. All three go through accept_loop, which binds with listen_loopback and runs a
 * detached accept thread that hands each connection to its own detached thread. The status server
 * frames packets with the varint length prefix written by put_varint and packet and read by
 * read_varint. The proxy reads the request head, then relay copies bytes both ways until either
 * side ends. Nothing stops these threads; listeners last until the process exits.
 */
#include "sockets.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

namespace qs::devnet {

namespace {

// Port 0 lets the kernel pick a free port, which getsockname reads back into `port`; a failed bind
// or listen aborts the process, so the start functions always return a usable port.
int listen_loopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        std::perror("devnet listen");
        std::abort();
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// Loops because recv may return fewer bytes than asked; end of stream, an error or a receive
// timeout all give false.
bool read_exact(int fd, void* buf, size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Stops silently at the first failed send; MSG_NOSIGNAL turns a write to a closed peer into an
// error instead of SIGPIPE.
void write_all(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        const ssize_t w = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (w <= 0) return;
        off += static_cast<size_t>(w);
    }
}

// Reads groups of 7 bits, low group first, with the high bit meaning more bytes follow, up to five
// bytes. For example, 0xAC 0x02 gives 0x2C + (2 << 7) = 300; a sixth byte or end of stream gives
// nothing.
std::optional<std::int32_t> read_varint(int fd) {
    std::uint32_t v = 0;
    for (int shift = 0; shift < 35; shift += 7) {
        unsigned char b;
        if (!read_exact(fd, &b, 1)) return std::nullopt;
        v |= std::uint32_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return static_cast<std::int32_t>(v);
    }
    return std::nullopt;
}

// Inverse of read_varint: 300 becomes 0xAC 0x02.
void put_varint(std::string& out, std::uint32_t v) {
    while (v & ~0x7Fu) {
        out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

std::string packet(const std::string& body) {
    std::string out;
    put_varint(out, static_cast<std::uint32_t>(body.size()));
    return out + body;
}

void serve_status(int fd, const std::function<std::string()>& status) {
    // A client that sends nothing for 5 s is dropped.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (;;) {
        const auto len = read_varint(fd);
        // Packets must hold 1 to 4096 bytes; anything else, or an unreadable length, ends the
        // exchange.
        if (!len || *len <= 0 || *len > 4096) break;
        std::string body(static_cast<size_t>(*len), '\0');
        if (!read_exact(fd, body.data(), body.size())) break;
        const auto id = static_cast<unsigned char>(body[0]);
        // The reply is packet id 0 followed by the JSON as a varint-length string; status() is
        // called afresh for each request.
        if (id == 0x00 && body.size() == 1) {  // status request
            const auto json = status();
            std::string resp(1, '\0');
            put_varint(resp, static_cast<std::uint32_t>(json.size()));
            resp += json;
            write_all(fd, packet(resp));
        } else if (id == 0x01) {  // ping: echo the payload
            // The ping packet goes back unchanged, id included, and the connection is then closed.
            write_all(fd, packet(body));
            break;
        }
        // 0x00 with more bytes is the handshake: nothing to answer.
    }
    ::close(fd);
}

// Copies bytes both ways until either side closes or fails, or 60 s pass with no traffic on
// either; both sockets are then closed.
void relay(int a, int b) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buf[16384];
    for (;;) {
        if (::poll(fds, 2, 60000) <= 0) break;
        bool done = false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    done = true;
                    break;
                }
                // fds[1 - i] is the other end of the pair.
                write_all(fds[1 - i].fd, std::string(buf, static_cast<size_t>(n)));
            }
        }
        if (done) break;
    }
    ::close(a);
    ::close(b);
}

void serve_proxy(int fd, int target_port) {
    std::string head;
    char c;
    // Reads one byte at a time so nothing past the blank line is consumed, leaving any bytes sent
    // right after the header in the socket for relay; reading stops at 8192 bytes.
    while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
        if (::recv(fd, &c, 1, 0) != 1) {
            ::close(fd);
            return;
        }
        head += c;
    }
    if (!head.starts_with("CONNECT ")) {
        write_all(fd, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
        ::close(fd);
        return;
    }
    const int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(target_port));
    if (::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        write_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        ::close(fd);
        ::close(up);
        return;
    }
    // The client gets the 200 that opens the tunnel only after the upstream connect has succeeded.
    write_all(fd, "HTTP/1.1 200 Connection Established\r\n\r\n");
    relay(fd, up);
}

// The port is returned as soon as listen succeeds, so connections can queue before the accept
// thread runs; failed accepts are retried forever.
template <class F>
int accept_loop(F serve) {
    int port = 0;
    const int fd = listen_loopback(port);
    std::thread([fd, serve] {
        for (;;) {
            const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            // Each connection gets its own copy of serve on its own thread.
            std::thread([c, serve] { serve(c); }).detach();
        }
    }).detach();
    return port;
}

}  // namespace

int start_status_server(std::function<std::string()> status_json) {
    return accept_loop([status_json](int c) { serve_status(c, status_json); });
}

int start_silent_server() {
    return accept_loop([](int c) {
        // Takes whatever comes and never answers, until the peer goes.
        char buf[512];
        while (::recv(c, buf, sizeof buf, 0) > 0) {
        }
        ::close(c);
    });
}

int start_connect_proxy(int target_port) {
    return accept_loop([target_port](int c) { serve_proxy(c, target_port); });
}

}  // namespace qs::devnet
