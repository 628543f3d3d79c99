#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qs::platform {

// A TCP connection whose every operation gives up at one deadline, name resolution included.
class TcpStream {
  public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Resolves host (a name or an address literal) and connects to the first address that
    // accepts, in the resolver's order. Nothing when none does before the deadline.
    static std::optional<TcpStream> connect(const std::string& host, std::uint16_t port,
                                            Deadline deadline);

    TcpStream(TcpStream&& other) noexcept;
    TcpStream& operator=(TcpStream&& other) noexcept;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;
    ~TcpStream();

    bool write_all(std::string_view bytes, Deadline deadline);
    // Exactly n bytes into out; false on end of stream, error or deadline.
    bool read_exact(char* out, std::size_t n, Deadline deadline);

  private:
    explicit TcpStream(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace qs::platform
