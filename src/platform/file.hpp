#pragma once
#include <filesystem>
#include <memory>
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
