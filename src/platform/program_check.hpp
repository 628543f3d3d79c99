#pragma once
// Hearing from a program before relying on it: a short run whose output is read under a time
// limit, and a start in which the new process says on an inherited pipe that it runs. The
// self-update uses them so that a program that cannot run (a library missing on this system)
// never stays in place of one that can.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs::platform {

struct ProgramRun {
    int status = 0;      // exit code, or 128 + the signal that ended it
    std::string output;  // standard output and error together, cut at the size asked for
};

// Runs `program` with exactly the environment `env` ("NAME=value" entries), no input and none
// of this process's open files, and waits at most `limit` for it to end; past that it is killed.
// The error says why it could not be started or did not end in time.
std::expected<ProgramRun, std::string> run_program(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   const std::vector<std::string>& env,
                                                   std::chrono::milliseconds limit,
                                                   std::size_t max_output = 64 * 1024);

// The variable through which a program started by start_and_hear() finds the pipe to report on.
inline constexpr const char* kStartedPipeVariable = "QUILLSTONE_STARTED_FD";

// Starts `program` as start_program() does (this environment, the standard streams), plus a pipe
// it reports on, and waits at most `limit` for its first line. The line; or why there is none:
// it ended without one, or it stayed silent and was killed.
std::expected<std::string, std::string> start_and_hear(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args,
                                                       std::chrono::milliseconds limit);

// In a program started by start_and_hear(): sends `line` to the starter and closes the pipe;
// nothing happens in a program started otherwise. Call once, before other threads exist (it
// removes the variable from the environment, so children do not inherit it).
void tell_starter(std::string_view line);

// Whether two existing paths lie on one file system; nothing when either cannot be read.
std::optional<bool> same_file_system(const std::filesystem::path& a,
                                     const std::filesystem::path& b);

}  // namespace qs::platform
