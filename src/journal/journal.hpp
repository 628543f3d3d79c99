#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qs::journal {

inline constexpr std::string_view kInfo = "INFO";
inline constexpr std::string_view kWarn = "WARN";
inline constexpr std::string_view kError = "ERROR";

// Where journal lines go. write() receives one whole line (with its line feed) per call.
class Writer {
public:
    virtual ~Writer() = default;
    virtual void write(std::string_view line) = 0;
};

// Hides credentials: the value after --accessToken/--uuid/--xuid/--clientId, after "Bearer", and
// of password/passwd/token/access_token/secret/code2fa keys. Text without secrets comes back as is.
std::string mask(std::string_view message);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC; times before 1970 are written as the epoch.
std::string timestamp(std::chrono::system_clock::time_point t);

// One journal: a slot filled at most once with a writer. Until then every log() is a no-op.
// If a writer throws while the lock is held, the journal drops every later line.
class Journal {
public:
    // Fills the slot; returns false (and keeps the first writer) if it was already filled.
    bool install(std::unique_ptr<Writer> writer);
    void log(std::string_view level, std::string_view message) noexcept;
    bool is_open() const;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<Writer> writer_;
    bool poisoned_ = false;
};

// The process-wide journal.
Journal& global();

// Writes one line to the process-wide journal. Never throws, from any thread.
inline void log(std::string_view level, std::string_view message) noexcept {
    global().log(level, message);
}

// The exception being handled, as a text: its what(), or a fixed text for other types.
// Call from inside a catch block.
std::string describe_current_exception() noexcept;

// Inside a catch block that stops an exception: writes "Panique : <where> : <description>" at
// ERROR, as the panic hook does for the exceptions nobody catches.
void log_panic(std::string_view where) noexcept;

}  // namespace qs::journal
