#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace qs::platform {

struct SpawnRequest {
    std::filesystem::path program;
    std::vector<std::string> args;  // without the program itself
    std::filesystem::path working_dir;
    std::vector<std::string> env;   // "NAME=value", the whole environment of the child
    std::filesystem::path output;   // standard output and error both go here (truncated first)
};

// A started child process.
class Process {
public:
    Process() = default;
    explicit Process(int pid) : pid_(pid) {}
    int pid() const { return pid_; }
    // Blocks until the child ends; its exit code, or 128 + signal when a signal ended it.
    std::expected<int, std::string> wait();

private:
    int pid_ = -1;
};

// Why a child was not started: the output file could not be created, or the program could not
// be started; `text` is the system's error text.
struct SpawnError {
    enum class Stage { output, start } stage;
    std::string text;
};

std::expected<Process, SpawnError> spawn(const SpawnRequest& request);

// An exit code as the player should read it: decimal, or on Windows the hexadecimal status of a
// crash (0xC0000005).
std::string exit_code_text(int code);

// The current environment without the named variables.
std::vector<std::string> environment_without(const std::vector<std::string>& names);

}  // namespace qs::platform
