#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qs::presence {

// What the player is doing, as the Discord profile shows it.
struct Activity {
    std::string state;
    std::string details;
};

inline constexpr std::string_view kLauncherState = "Prêt à l'aventure";
inline constexpr std::string_view kLauncherDetails = "Sur le Launcher";
inline constexpr std::string_view kInGameState = "En jeu";
inline constexpr std::string_view kTeamDetails = "Pré-version (équipe)";

Activity in_launcher();
Activity in_game(std::string_view details);

// The worker's time: wall time for the activity's start, and waits that a test can drive.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::int64_t now_ms() = 0;
    // With `lock` held on the mutex that guards `ready`: returns once `ready()` holds or
    // `timeout` has passed on this clock (`cv` is notified whenever `ready` may have changed).
    virtual void wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          std::chrono::milliseconds timeout,
                          const std::function<bool()>& ready) = 0;
};
Clock& system_clock();

struct Settings {
    std::string client_id;  // the Discord application's identifier
    std::string image_key;  // the large image registered under that application
    std::function<std::vector<std::filesystem::path>()> endpoints;  // where to look for Discord
    Clock* clock = &system_clock();
    // Longest wait for one frame to go out or come back; a client that accepts and never
    // answers costs this much per attempt.
    std::chrono::milliseconds io_timeout{10000};
    int pid = 0;  // the process shown as the activity's owner
};

// One connection to the Discord desktop client, owned by its own thread and fed with the
// latest activity. Senders never wait for Discord: a newer activity replaces one that is still
// waiting, so only the latest is ever delivered.
class Worker {
  public:
    explicit Worker(Settings settings);
    // Closes the queue and waits for the thread (the process-wide worker is never destroyed).
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void send(Activity activity) noexcept;

    // Waits, at most `limit`, until the latest activity has been handed to Discord or its
    // attempt has failed. For a short-lived process about to end.
    void settle(std::chrono::milliseconds limit);

  private:
    void run();

    Settings settings_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<Activity> mailbox_;
    bool closed_ = false;
    bool working_ = false;  // an activity taken from the mailbox is being delivered
    std::thread thread_;
};

// The byte stream to the Discord client: its local socket in the product; tests and the fuzzer
// give their own.
class Stream {
  public:
    virtual ~Stream() = default;
    virtual bool write_all(std::string_view bytes, std::chrono::milliseconds timeout) = 0;
    // Exactly `n` bytes; false on an error, an end of stream or the time limit.
    virtual bool read_exact(char* out, std::size_t n, std::chrono::milliseconds timeout) = 0;
};

// How one exchange with Discord ended; `reason` is the refusal's text for `refused`.
struct Outcome {
    enum class Kind { ok, failed, refused } kind = Kind::failed;
    std::string reason;
};

// The two exchanges the worker has with Discord over a new connection, as it has them: the
// handshake, then one SET_ACTIVITY of `activity` (started at `started_ms`), with the client,
// image, time limit and process of `settings`. The second is skipped when the first does not
// end ok.
struct Exchanges {
    Outcome handshake;
    std::optional<Outcome> activity;
};
Exchanges handshake_and_set_activity(Stream& stream, const Settings& settings,
                                     const Activity& activity, std::int64_t started_ms);

// Creates the process-wide worker (once) and sends the in-the-launcher activity.
void start(std::string client_id, std::string image_key);

// Hands an activity to the process-wide worker; dropped when presence was never started.
void send(Activity activity) noexcept;

// Worker::settle on the process-wide worker; returns at once when presence was never started.
void settle(std::chrono::milliseconds limit);

}  // namespace qs::presence
