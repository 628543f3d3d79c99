#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The report a player sends to the staff when something goes wrong: the launcher's journal, the
// recent logs and crash reports of the games played lately, and a description of the machine,
// in one zip, with every text rid of credentials and of what identifies the player beyond the
// pseudo.
namespace qs::report {

inline constexpr std::uint64_t kMaxContent = 20ull * 1024 * 1024;
inline constexpr std::chrono::hours kRecent{24 * 7};

struct Options {
    std::filesystem::path data_dir;
    std::optional<std::filesystem::path> home;  // written "~" wherever it appears
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    std::uint64_t max_content = kMaxContent;  // bytes of text, all files together
};

struct Report {
    std::string zip;                      // the archive's bytes
    std::vector<std::string> entries;     // names in the archive, in order
    std::vector<std::string> left_out;    // what was not put in, and why
};

// Hides credentials (the journal's masking), tokens, UUIDs, addresses with credentials and the
// home folder in a text.
std::string scrub(std::string_view text, const std::optional<std::filesystem::path>& home);

// "rapport-quillstone-<YYYY-MM-DD>-<HHMMSS>.zip", local time.
std::string file_name(std::chrono::system_clock::time_point now);

// Gathers and packs everything; fails only when the archive itself cannot be made.
std::expected<Report, std::string> build(const Options& options);

// Builds the report and writes it atomically: into `out` when given (a file path), else into the
// player's Downloads folder, or the data folder when there is none. Returns the file written.
std::expected<std::filesystem::path, std::string> create(
    const Options& options, const std::optional<std::filesystem::path>& out = std::nullopt);

}  // namespace qs::report
