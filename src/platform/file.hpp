#pragma once
#include <filesystem>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace qs::platform {

// A file opened once for appending. Each write() is one write call, so a line written by one
// thread is never split by another writer of the same file.
class AppendFile {
public:
    static std::unique_ptr<AppendFile> open(const std::filesystem::path& path);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Writes the bytes; returns false on error. A short write is retried for the remainder.
    bool write(std::string_view bytes);

private:
    explicit AppendFile(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace qs::platform

namespace qs::platform {

// What one stat call tells about a path (links followed).
struct FileInfo {
    bool regular = false;
    std::uint64_t size = 0;
    double mtime_ms = 0;  // milliseconds since 1970 with the sub-millisecond fraction; 0 before 1970
};

// Nothing when the path does not exist or cannot be examined.
std::optional<FileInfo> file_info(const std::filesystem::path& path);

}  // namespace qs::platform
