#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs::manifest {

inline constexpr std::string_view kStateFileName = ".launcher-state.json";

// A state file larger than this is not read (it is then treated as unreadable).
inline constexpr std::uint64_t kMaxStateBytes = 32ull * 1024 * 1024;

// What the launcher recorded about one pack file when it verified or installed it.
struct FileRecord {
    std::uint64_t size = 0;
    double mtime_ms = 0;  // milliseconds since 1970, sub-millisecond fraction kept; never negative
    std::string hash;     // lower-case hexadecimal SHA-1, empty when the manifest gave none

    bool operator==(const FileRecord&) const = default;
};

// The state file of a game folder: verified files by local key, and the keys of the last
// synchronised manifest.
struct InstanceState {
    std::map<std::string, FileRecord> hashes;
    std::vector<std::string> managed;

    bool operator==(const InstanceState&) const = default;
};

// Compact JSON, "hashes" then "managed", record members in the order size, mtimeMs, hash.
std::string serialize_state(const InstanceState& state);

// Lenient reading: members in any order, unknown members ignored, missing "hashes"/"managed"
// empty, the two-element array form [hashes, managed] accepted. Nothing when the text is not a
// usable state. Never throws.
std::optional<InstanceState> parse_state(std::string_view text);

// The bytes of a game folder's state file. Nothing when it is absent, not a regular file (a
// pipe or a device is never opened for reading, so nothing waits on it), larger than
// kMaxStateBytes or unreadable.
std::optional<std::string> read_state_text(const std::filesystem::path& game_folder);

// The state of a game folder; absent, unreadable or invalid files give an empty state.
InstanceState read_state(const std::filesystem::path& game_folder);

// Replaces the state file atomically and durably (readers see the old or the new whole file).
std::expected<void, std::string> write_state(const std::filesystem::path& game_folder,
                                             const InstanceState& state);

// Milliseconds since 1970 of a file time, with its fraction; 0 for a time before 1970.
double file_time_ms(std::filesystem::file_time_type t);

// Installed when the game folder holds a readable `versions` entry, or a state file whose
// "hashes" object has at least one member. File-system checks only.
bool is_installed(const std::filesystem::path& game_folder);

}  // namespace qs::manifest
