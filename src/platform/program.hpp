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

// Starts `program` with these arguments as a new process, with this process's environment and
// standard streams and nothing else it holds open, and does not wait for it. The system's error
// text when it could not be started.
std::expected<void, std::string> start_program(const std::filesystem::path& program,
                                               const std::vector<std::string>& args);

}  // namespace qs::platform
