#pragma once
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qs::platform {

// Everything the launcher writes under its data folder is the player's alone: new folders are
// created 0700 and new files 0600 (before the umask), as data folders should be.
inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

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

// Opens a file for writing, created private (0600) or truncated; null with errno set on failure.
std::FILE* create_private_file(const std::filesystem::path& path);

// Creates a folder and its missing parents, each new one private (0700). Folders that already
// exist keep their mode. An empty error code on success, also when everything existed.
std::error_code create_private_dirs(const std::filesystem::path& folder);

// Drops the group and other bits of a folder the current user owns (links are not followed).
// Nothing is done to a folder owned by someone else. False when the mode could not be changed.
bool make_private(const std::filesystem::path& folder);

// Replaces `path` so that a crash or a power cut leaves either the old or the new content,
// never a short file: the bytes go to `interim` (default: `path` + ".quillstone-tmp"), which is
// flushed, synced and closed with every error checked, then renamed over `path`; the folder is
// synced last so the rename itself survives. The interim file is removed on failure. A new
// file is private (0600).
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view bytes,
                                              const std::filesystem::path& interim = {});

// Flushes a file's / a folder's content and metadata to the disk. False on failure.
bool sync_file(const std::filesystem::path& path);
bool sync_folder(const std::filesystem::path& folder);

// Flushes the whole file system that holds `path` (one call instead of one per file).
bool sync_file_system(const std::filesystem::path& path);

// Downloaded files reach the disk before a state file names them, each system its cheapest way.
// flush_download is called on a downloaded file's partial file before it is renamed into place:
// Windows flushes that file (a whole volume needs administrator rights), Linux does nothing
// there. flush_downloads is called once after a batch: Linux flushes the file system of
// `folder` in one call, Windows has nothing left to do. False on failure.
bool flush_download(std::FILE* file);
bool flush_downloads(const std::filesystem::path& folder);

// An advisory lock (flock) held on a lock file until destroyed, so two launcher processes
// never write the same files at once. The lock file is not inherited by child processes.
class FileLock {
  public:
    FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    ~FileLock() { release(); }
    // Gives the lock up before the end of the scope.
    void release();

    // Takes the exclusive lock of `lock_file` (created 0600 when missing). When another process
    // holds it, `on_wait` is called once and the call blocks until the lock is free.
    static std::expected<FileLock, std::string> acquire(const std::filesystem::path& lock_file,
                                                        const std::function<void()>& on_wait);

  private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_;
};

// One of the processes that use a resource together (the journal), marked by a shared advisory
// lock on `lock_file` (created 0600) held until destroyed. A process that finds no other user
// runs `alone` before the others can join: the one step that needs the resource to itself.
// Without a lock file, or on a file system without locks, `alone` never runs. The lock file is
// not inherited by child processes.
class SharedUse {
  public:
    SharedUse(SharedUse&& other) noexcept : fd_(other.fd_), ran_alone_(other.ran_alone_) {
        other.fd_ = -1;
    }
    SharedUse& operator=(SharedUse&&) = delete;
    SharedUse(const SharedUse&) = delete;
    ~SharedUse();

    static SharedUse join(const std::filesystem::path& lock_file,
                          const std::function<void()>& alone);
    // Whether `alone` ran in this process.
    bool ran_alone() const { return ran_alone_; }

  private:
    SharedUse(int fd, bool ran_alone) : fd_(fd), ran_alone_(ran_alone) {}
    int fd_;
    bool ran_alone_;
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

namespace qs::platform {

enum class ReadFailure {
    unreadable,  // missing, not a regular file, or a read error
    too_large,   // larger than the caller accepts
};

// Reads a whole regular file of at most `max_bytes`. A FIFO, a device or a folder is not opened
// for reading (reading a FIFO could wait forever).
std::expected<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path,
                                                          std::uint64_t max_bytes);

}  // namespace qs::platform

namespace qs::platform {

// Two paths compared as the file system compares names: without regard to case on Windows (as
// NTFS does, through the system's ordinal case table), byte for byte on Linux. Negative, zero or
// positive. Separators are compared in their generic form.
int compare_file_names(const std::filesystem::path& a, const std::filesystem::path& b);

// The order of a set of paths in which two names of one file are one entry.
struct FileNameLess {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
        return compare_file_names(a, b) < 0;
    }
};

}  // namespace qs::platform

namespace qs::platform {

// One entry of a folder listing. A link is reported as a link and not followed.
struct FolderEntry {
    std::filesystem::path name;
    bool folder = false;
    bool link = false;
    FileInfo info;  // for a file: what file_info says of it; for a link: nothing read
};

// The entries of a folder with their sizes and last-write times, read by folder rather than by
// file (a check of thousands of files would otherwise pay one system call, and on Windows one
// open, per file). "." and ".." are left out, and so is an entry gone during the listing.
// Nothing when the folder cannot be listed (missing, not a folder, no access).
std::optional<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);

// What file_info would say of many files, each folder listed once, when first asked about.
// A link is examined on its own (file_info follows it); so is every file of a folder that
// cannot be listed. Valid while the folders do not change.
class ListedFiles {
  public:
    std::optional<FileInfo> info(const std::filesystem::path& path);

  private:
    using Listing = std::map<std::filesystem::path, FolderEntry, FileNameLess>;
    std::map<std::filesystem::path, std::optional<Listing>> folders_;
};

}  // namespace qs::platform
