#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// The current user's local application data folder (%LOCALAPPDATA%): what must stay on this
// machine rather than travel with a roaming profile. Nothing on Linux.
std::optional<std::filesystem::path> local_app_data();

// A program whose bytes were verified in memory, written into a new folder of its own that only
// the current user can reach, and held open so that nobody can change, replace or delete it
// between the check of the bytes on disk and the start of its process (Windows; refused on
// Linux, where the update swaps a tree instead).
class HeldProgram {
  public:
    // `parent` must be the current user's own folder, not a link or a junction; it is created
    // private when missing. The program goes into a new folder inside it named at random.
    static std::expected<HeldProgram, std::string> write(const std::filesystem::path& parent,
                                                         const std::string& file_name,
                                                         std::string_view bytes);
    HeldProgram(HeldProgram&& other) noexcept
        : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, nullptr)) {}
    HeldProgram& operator=(HeldProgram&&) = delete;
    HeldProgram(const HeldProgram&) = delete;
    ~HeldProgram();

    const std::filesystem::path& path() const { return path_; }
    // Starts it as start_program does; the file is let go once its process exists.
    std::expected<void, std::string> start(const std::vector<std::string>& args);

  private:
    HeldProgram(std::filesystem::path path, void* handle)
        : path_(std::move(path)), handle_(handle) {}
    std::filesystem::path path_;
    void* handle_;
};

// Removes the folders HeldProgram made inside `parent` once their program has ended (a running
// program cannot be deleted: its folder waits for the next call).
void remove_held_programs(const std::filesystem::path& parent);

}  // namespace qs::platform
