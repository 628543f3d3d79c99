#pragma once
// The few raw socket calls the tests make themselves, on both systems: Winsock on Windows,
// POSIX sockets elsewhere.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace qs::test {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
inline constexpr int kSendFlags = 0;  // no SIGPIPE on Windows
inline constexpr int kShutdownBoth = SD_BOTH;
inline void close_socket(Socket s) { ::closesocket(s); }
// Winsock counts its users: one more start is harmless.
inline void start_sockets() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
inline constexpr int kSendFlags = MSG_NOSIGNAL;
inline constexpr int kShutdownBoth = SHUT_RDWR;
inline void close_socket(Socket s) { ::close(s); }
inline void start_sockets() {}
#endif

}  // namespace qs::test
