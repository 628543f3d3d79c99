#include "platform/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace qs::platform {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) {
    return std::error_code(err, std::generic_category()).message();
}

bool close_checked(int fd) {
    // On Linux the descriptor is released even when close reports EINTR; never close it twice.
    return ::close(fd) == 0 || errno == EINTR;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// fsync on a file system that has no use for it (some virtual ones) is not a failure.
bool fsync_fd(int fd) {
    if (::fsync(fd) == 0) return true;
    return errno == EINVAL || errno == EROFS;
}

}  // namespace

std::unique_ptr<AppendFile> AppendFile::open(const fs::path& path) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) return nullptr;
    return std::unique_ptr<AppendFile>(new AppendFile(fd));
}

AppendFile::~AppendFile() {
    ::close(fd_);
}

bool AppendFile::write(std::string_view bytes) {
    return write_all(fd_, bytes);
}

std::FILE* create_private_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

std::error_code create_private_dirs(const fs::path& folder) {
    fs::path prefix;
    for (const auto& part : folder) {
        prefix /= part;
        if (part.empty() || part == "/" || part == "." || part == "..") continue;
        if (::mkdir(prefix.c_str(), kPrivateFolderMode) == 0) continue;
        const int err = errno;
        struct stat st {};
        if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return std::error_code(err == EEXIST ? ENOTDIR : err, std::generic_category());
    }
    return {};
}

bool make_private(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 077) == 0) return true;
    return ::chmod(folder.c_str(), st.st_mode & 0700) == 0;
}

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes,
                                              const fs::path& interim) {
    const fs::path tmp = interim.empty() ? fs::path(path.string() + ".quillstone-tmp") : interim;
    auto failed = [&](int err) -> std::expected<void, std::string> {
        ::unlink(tmp.c_str());
        return std::unexpected("écriture de " + path.string() + " impossible : " + errno_text(err));
    };
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0)
        return std::unexpected("écriture de " + path.string() +
                               " impossible : " + errno_text(errno));
    if (!write_all(fd, bytes) || !fsync_fd(fd)) {
        const int err = errno;
        ::close(fd);
        return failed(err);
    }
    if (!close_checked(fd)) return failed(errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return failed(errno);
    // The new name must reach the disk too; a folder that cannot be synced costs only that.
    (void)sync_folder(path.has_parent_path() ? path.parent_path() : fs::path("."));
    return {};
}

bool sync_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync_fd(fd);
    ::close(fd);
    return ok;
}

bool sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync_fd(fd);
    ::close(fd);
    return ok;
}

bool sync_file_system(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
}

// One syncfs after the batch is far cheaper than one fsync per file of a pack of hundreds.
bool flush_download(std::FILE* file) {
    return file != nullptr;
}

bool flush_downloads(const fs::path& folder) {
    return sync_file_system(folder);
}

void FileLock::release() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
    fd_ = -1;
}

std::expected<FileLock, std::string> FileLock::acquire(const fs::path& lock_file,
                                                       const std::function<void()>& on_wait) {
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) {
        return std::unexpected("verrou " + lock_file.string() +
                               " impossible : " + errno_text(errno));
    }
    FileLock lock(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno != EWOULDBLOCK && errno != EINTR) {
        // A file system without locks (some network shares): go on unlocked, as before locks.
        return lock;
    }
    if (on_wait) on_wait();
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return lock;
    }
    return lock;
}

SharedUse::~SharedUse() {
    if (fd_ >= 0) ::close(fd_);
}

SharedUse SharedUse::join(const fs::path& lock_file, const std::function<void()>& alone) {
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) return SharedUse(-1, false);
    bool ran = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        if (alone) alone();
        ran = true;
    }
    // Shared from here on; only a process in its own `alone` step makes this wait. The change
    // from the exclusive lock is not atomic, so a process slipping in between runs its `alone`
    // step too: that step must find nothing to do right after another one ran.
    while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    return SharedUse(fd, ran);
}

namespace {

FileInfo info_of(const struct stat& st) {
    FileInfo info;
    info.regular = S_ISREG(st.st_mode);
    info.size = static_cast<std::uint64_t>(st.st_size);
    const std::int64_t ns =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    info.mtime_ms = ns <= 0 ? 0.0 : double(ns) / 1e6;
    return info;
}

}  // namespace

std::optional<FileInfo> file_info(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return info_of(st);
}

// readdir and one fstatat relative to the open folder per file (no path walk per file);
// folders and links are told by the entry's type without a stat where the file system gives it.
std::optional<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<FolderEntry> out;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (e == nullptr) break;
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        FolderEntry entry;
        entry.name = std::string(name);
        if (e->d_type == DT_DIR) {
            entry.folder = true;
        } else if (e->d_type == DT_LNK) {
            entry.link = true;
        } else {
            struct stat st {};
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
            entry.folder = S_ISDIR(st.st_mode);
            entry.link = S_ISLNK(st.st_mode);
            if (!entry.link) entry.info = info_of(st);
        }
        out.push_back(std::move(entry));
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) return std::nullopt;
    return out;
}

}  // namespace qs::platform

namespace qs::platform {

std::expected<std::string, ReadFailure> read_regular_file(const fs::path& path,
                                                          std::uint64_t max_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::unexpected(ReadFailure::unreadable);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(ReadFailure::unreadable);
    }
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return std::unexpected(ReadFailure::too_large);
    }
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::unexpected(ReadFailure::unreadable);
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
            ::close(fd);
            return std::unexpected(ReadFailure::too_large);
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace qs::platform

namespace qs::platform {

int compare_file_names(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.generic_string().compare(b.generic_string());
}

}  // namespace qs::platform
