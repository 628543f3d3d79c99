#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs::http {
class Client;
}
namespace qs::runtime {
class Executor;
}
namespace qs::commands {
class ProgressReporter;
}

namespace qs::download {

// Called after every received piece: bytes so far, whether the length is known, that length.
using ByteProgress = std::function<void(std::uint64_t received, bool known, std::uint64_t total)>;

struct Job {
    std::optional<std::string> sha1;  // hexadecimal, either case
    std::string url;
    std::filesystem::path dest;
    std::optional<std::uint64_t> size;
    ByteProgress on_bytes;
};

struct Item {
    Job job;            // without byte progress
    std::string key;    // the caller's name for the file, used in failures
    std::string label;  // shown in the progress line
};

struct BatchResult {
    std::vector<std::filesystem::path> done;                  // completion order
    std::vector<std::pair<std::string, std::string>> failed;  // (key, text), completion order
};

// Status text and percent, as the pipeline's progress reporter takes them.
using Progress = std::function<void(std::string_view text, double percent)>;

// What a download runs with; the defaults are the product's.
struct Options {
    http::Client* client = nullptr;         // null: the process's download client
    runtime::Executor* executor = nullptr;  // null: the shared executor
    std::array<std::chrono::milliseconds, 2> waits{std::chrono::seconds(1),
                                                   std::chrono::seconds(2)};
    // Attempts in all, those that added to a kept partial file included.
    int max_attempts = 1000;
};

// Files at least this large keep their partial bytes after a failed attempt, with the response's
// validator in "<dest>.part.resume", and the next attempt asks only for the rest.
inline constexpr std::uint64_t kResumeFrom = 1024 * 1024;

inline constexpr std::size_t kWriteBuffer = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxWorkers = 6;

// The process's download client: connect 15 s, idle read 30 s, no total time-out, redirects
// followed.
http::Client& download_client();

// One file: GET into "<dest>.part", SHA-1 while it streams, the length, size and digest checks,
// then the rename into place. Three attempts in a row that add nothing end it; a large file
// resumes where the last attempt stopped. Fails with "<url> : <last attempt's text>".
std::expected<void, std::string> download(const Job& job, const Options& options = {});

// min(n, 6) workers over one queue; every item ends in exactly one of the two lists. Progress
// gets "Téléchargement (n/total) : label" after each item, success or not.
BatchResult download_batch(std::vector<Item> items, const Progress& progress,
                           const Options& options = {});
BatchResult download_batch(std::vector<Item> items, commands::ProgressReporter& reporter,
                           const Options& options = {});

// "<n> fichier(s) n'ont pas pu être téléchargés, par exemple : <key> (<text>)", or nothing
// when every item succeeded.
std::optional<std::string> failure_summary(const BatchResult& result);

enum class Digest { sha1, sha256 };

// Lower-case hexadecimal digest of a file read 64 KiB at a time; nothing when it cannot be read.
std::optional<std::string> file_digest(const std::filesystem::path& path, Digest digest);

}  // namespace qs::download
