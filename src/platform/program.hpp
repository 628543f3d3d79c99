#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qs::platform {

// The running program's file, links resolved; nothing when the system does not say.
std::optional<std::filesystem::path> executable_path();

// The arguments this process was started with, without the program itself.
std::vector<std::string> start_arguments();

// Whether the current user may create and remove entries in `folder`.
bool folder_writable(const std::filesystem::path& folder);

// Whether a process with this id still runs.
bool process_running(int pid);

// Exchanges two paths of one file system in a single step: each name now leads to what the
// other led to, and no moment exists where either is missing. `unsupported` is set when the
// file system cannot do it.
struct ExchangeError {
    std::string text;
    bool unsupported = false;
};
std::expected<void, ExchangeError> exchange_paths(const std::filesystem::path& a,
                                                  const std::filesystem::path& b);

// Replaces this process with `program` and these arguments (same process id, same
// environment). Returns only on failure, with the system's error text.
std::string replace_process(const std::filesystem::path& program,
                            const std::vector<std::string>& args);

}  // namespace qs::platform
