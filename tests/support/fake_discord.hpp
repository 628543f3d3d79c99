#pragma once
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace qs::test {

// A stand-in for the Discord desktop client: listens on a real Unix socket (a named pipe
// \\?\pipe\… on Windows) and speaks Discord's local RPC framing (little-endian opcode and
// length, JSON payload).
class FakeDiscord {
  public:
    enum class Mode {
        ready,            // READY after a ping, then every SET_ACTIVITY acknowledged
        unknown_app,      // the real client's CLOSE 4000 "Invalid Client ID" to the handshake
        refuse_activity,  // READY, then an ERROR reply to SET_ACTIVITY
        close_mid,        // READY, then the connection closes on SET_ACTIVITY without a reply
        silent,           // accepts and reads, never answers until release()
    };

    // `endpoint`: the socket file, or on Windows the pipe's name.
    FakeDiscord(std::filesystem::path endpoint, Mode mode);
    ~FakeDiscord();
    FakeDiscord(const FakeDiscord&) = delete;
    FakeDiscord& operator=(const FakeDiscord&) = delete;

    // Activities received in SET_ACTIVITY frames (args.activity), in order.
    std::vector<nlohmann::json> activities() const;
    std::vector<nlohmann::json> handshakes() const;
    std::vector<int> pids() const;
    int connections() const;
    int pongs() const;
    int closes() const;  // close frames received

    // Ends a silent connection (the worker's read then fails).
    void release();

    // Waits (real time, bounded) until `done()` holds.
    bool wait_until(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // Called with each activity as it arrives (from the server's thread).
    std::function<void(const nlohmann::json&)> on_activity;

    struct Connection;

  private:
    void serve();
    void handle(Connection& c);

    std::filesystem::path path_;
    Mode mode_;
#ifdef _WIN32
    void* pending_ = nullptr;  // the pipe instance the next client connects to (a HANDLE)
#else
    int listener_ = -1;
#endif
    std::atomic<bool> stop_{false};
    std::atomic<bool> released_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<nlohmann::json> activities_;
    std::vector<nlohmann::json> handshakes_;
    std::vector<int> pids_;
    int connections_ = 0;
    int pongs_ = 0;
    int closes_ = 0;
    std::thread thread_;
};

}  // namespace qs::test
