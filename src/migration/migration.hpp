#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qs::migration {

// Left in the data folder by the previous launcher generation: its local-storage entries.
inline constexpr std::string_view kFileName = "migration-electron.json";

inline constexpr std::size_t kMaxKeyChars = 79;
inline constexpr std::size_t kMaxValueBytes = 65536;
inline constexpr std::size_t kMaxTotalBytes = 524288;
inline constexpr std::uint64_t kMaxAgeMs = 90ull * 24 * 60 * 60 * 1000;
// A real file holds a few kilobytes; anything this large is not one and is judged invalid
// without being read into memory.
inline constexpr std::uint64_t kMaxFileBytes = 32ull * 1024 * 1024;

// Kept entries, ordered by key (byte order).
using Values = std::map<std::string, std::string>;

// Whether a local-storage key may be taken over: one of the known settings, or a per-game /
// per-day key of at most 79 characters with a known prefix.
bool accepted_key(std::string_view key);

// The file's content judged at `now_ms`: nothing when it is not a valid format-1 document or is
// older than 90 days, else the entries kept under the key and size rules (possibly none).
std::optional<Values> read_values(std::string_view content, std::uint64_t now_ms);

// "window.__QUILLSTONE_MIGRATION__ = {...};" for the page, before any of its scripts runs.
std::string handover_script(const Values& values);

// Start-up take-over: the hand-over script when the file offers at least one value (the file
// stays until the page confirms), else nothing; an invalid, stale or useless file is deleted.
// A missing or unreadable file is left alone without a word.
std::optional<std::string> take_over(const std::filesystem::path& data_dir, std::uint64_t now_ms);

// The page has stored the values: the file goes. Journals only a deletion that happened.
void clear(const std::filesystem::path& data_dir);

}  // namespace qs::migration
