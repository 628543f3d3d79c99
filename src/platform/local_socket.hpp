#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs::platform {

// A connected local stream to another program of the same user (a Unix socket here; a named
// pipe on Windows). Every transfer has a time limit: a peer that stops answering costs that
// much and no more.
class LocalStream {
  public:
    // Nothing when nobody listens there, the endpoint is not a socket, or the socket file or
    // the program listening on it belongs to another user.
    static std::unique_ptr<LocalStream> connect(const std::filesystem::path& endpoint);
    ~LocalStream();
    LocalStream(const LocalStream&) = delete;
    LocalStream& operator=(const LocalStream&) = delete;

    bool write_all(std::string_view bytes, std::chrono::milliseconds timeout);
    // Fills `out` with exactly `n` bytes; false on an error, an end of stream or the time limit.
    bool read_exact(char* out, std::size_t n, std::chrono::milliseconds timeout);

  private:
    explicit LocalStream(int fd) : fd_(fd) {}
    int fd_;
};

using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// Where the Discord desktop client may listen, in the order they are tried: for each of
// $XDG_RUNTIME_DIR, $TMPDIR and /tmp (unset, empty or repeated folders skipped), the folder
// itself, then its app/com.discordapp.Discord/ (Flatpak) and snap.discord/ (Snap) sub-folders,
// each with discord-ipc-0 to discord-ipc-9.
std::vector<std::filesystem::path> discord_ipc_endpoints(const EnvLookup& env);
std::vector<std::filesystem::path> discord_ipc_endpoints();

}  // namespace qs::platform
