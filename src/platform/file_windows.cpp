#include "platform/file.hpp"

#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/win_security.hpp"
#include "platform/win_text.hpp"

// Windows forms of the data folder's rules: the folder is private through an access list that
// names the current user alone (protected, so nothing is inherited from the parent, and passed on
// to everything created inside), files are replaced with MoveFileExW after FlushFileBuffers, and
// the lock between two launchers is LockFileEx.
namespace qs::platform {

namespace fs = std::filesystem;

namespace {

std::wstring wpath(const fs::path& p) {
    return win::long_path(p.wstring());
}

HANDLE to_handle(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)); }
// Kernel handles fit in 32 bits (the system keeps them so for 32-bit processes).
int from_handle(HANDLE h) { return static_cast<int>(reinterpret_cast<std::intptr_t>(h)); }

bool write_all(HANDLE h, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr)) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

using win::PrivateSecurity;

// Whether the folder's access list already is the private one: protected, with the same entries.
bool has_private_dacl(const std::wstring& name, PACL wanted) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
        return false;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    bool same = dacl != nullptr && ::GetSecurityDescriptorControl(sd, &control, &revision) &&
                (control & SE_DACL_PROTECTED) && dacl->AceCount == wanted->AceCount;
    for (WORD i = 0; same && i < wanted->AceCount; ++i) {
        void* have = nullptr;
        void* want = nullptr;
        same = ::GetAce(dacl, i, &have) && ::GetAce(wanted, i, &want);
        if (!same) break;
        const auto size = static_cast<const ACE_HEADER*>(want)->AceSize;
        same = static_cast<const ACE_HEADER*>(have)->AceSize == size &&
               std::memcmp(have, want, size) == 0;
    }
    ::LocalFree(sd);
    return same;
}

// Sets the private access list on an existing folder, protected from what its parent passes on,
// unless it already has it. SetFileSecurityW changes the folder alone: SetNamedSecurityInfoW
// would also rewrite the inherited entries of every file and folder below, a walk of the whole
// tree, where everything was created under this list and inherits it already.
bool apply_private_dacl(const fs::path& folder) {
    PrivateSecurity security;
    if (!security.descriptor) return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(security.descriptor, &present, &dacl, &defaulted) ||
        dacl == nullptr) {
        return false;
    }
    const std::wstring name = wpath(folder);
    if (has_private_dacl(name, dacl)) return true;
    return ::SetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION, security.descriptor) != 0;
}

void set_errno_from_last_error() {
    switch (::GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
        case ERROR_ACCESS_DENIED: errno = EACCES; break;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS: errno = EEXIST; break;
        case ERROR_DISK_FULL: errno = ENOSPC; break;
        default: errno = EIO; break;
    }
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Renames `from` over `to`. Another program that has one of them open without letting it be
// deleted (a virus scanner or the search indexer looking at a file just written, a reader
// through the C runtime) refuses the rename while it holds it: the rename is tried again for
// about two seconds. A folder or a read-only file in the way is refused at once.
bool move_over(const std::wstring& from, const std::wstring& to) {
    for (int attempt = 1;; ++attempt) {
        if (::MoveFileExW(from.c_str(), to.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        const DWORD err = ::GetLastError();
        bool held = err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
        if (err == ERROR_ACCESS_DENIED) {
            const DWORD attrs = ::GetFileAttributesW(to.c_str());
            held = attrs == INVALID_FILE_ATTRIBUTES ||
                   !(attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
        }
        if (!held || attempt == 20) {
            ::SetLastError(err);
            return false;
        }
        ::Sleep(100);
    }
}

}  // namespace

std::unique_ptr<AppendFile> AppendFile::open(const fs::path& path) {
    // FILE_APPEND_DATA alone: every write lands at the end, whoever else appends.
    HANDLE h = ::CreateFileW(wpath(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE, kShareAll,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::unique_ptr<AppendFile>(new AppendFile(from_handle(h)));
}

AppendFile::~AppendFile() {
    ::CloseHandle(to_handle(fd_));
}

bool AppendFile::write(std::string_view bytes) {
    return write_all(to_handle(fd_), bytes);
}

std::FILE* create_private_file(const fs::path& path) {
    HANDLE h = ::CreateFileW(wpath(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = ::_fdopen(fd, "wb");
    if (f == nullptr) ::_close(fd);
    return f;
}

std::error_code create_private_dirs(const fs::path& folder) {
    PrivateSecurity security;
    fs::path prefix;
    for (const auto& part : folder) {
        prefix /= part;
        if (part.empty() || part == "." || part == ".." || part == prefix.root_name() ||
            part == prefix.root_directory() || part.wstring() == L"\\" || part.wstring() == L"/") {
            continue;
        }
        if (!prefix.has_relative_path()) continue;
        if (::CreateDirectoryW(wpath(prefix).c_str(), security.get())) {
            // Some file systems (and Wine) ignore the descriptor given at creation.
            (void)apply_private_dacl(prefix);
            continue;
        }
        const DWORD err = ::GetLastError();
        const DWORD attrs = ::GetFileAttributesW(wpath(prefix).c_str());
        if (err == ERROR_ALREADY_EXISTS && attrs != INVALID_FILE_ATTRIBUTES &&
            (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
            continue;
        }
        if (err == ERROR_ALREADY_EXISTS) return std::make_error_code(std::errc::not_a_directory);
        return std::error_code(static_cast<int>(err), std::system_category());
    }
    return {};
}

bool make_private(const fs::path& folder) {
    // Only a folder the current user owns is changed (as on Linux).
    if (!win::own_plain_folder(wpath(folder))) return false;
    return apply_private_dacl(folder);
}

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes,
                                              const fs::path& interim) {
    const fs::path tmp = interim.empty() ? fs::path(path.wstring() + L".quillstone-tmp") : interim;
    const auto failed = [&](DWORD err) -> std::expected<void, std::string> {
        ::DeleteFileW(wpath(tmp).c_str());
        return std::unexpected("écriture de " + path.string() +
                               " impossible : " + win::error_text(err));
    };
    HANDLE h = ::CreateFileW(wpath(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return std::unexpected("écriture de " + path.string() +
                               " impossible : " + win::error_text(::GetLastError()));
    }
    if (!write_all(h, bytes) || !::FlushFileBuffers(h)) {
        const DWORD err = ::GetLastError();
        ::CloseHandle(h);
        return failed(err);
    }
    if (!::CloseHandle(h)) return failed(::GetLastError());
    // A read-only file in the way cannot be replaced; the launcher's own files never are.
    if (!move_over(wpath(tmp), wpath(path))) return failed(::GetLastError());
    return {};
}

bool sync_file(const fs::path& path) {
    HANDLE h = ::CreateFileW(wpath(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = ::FlushFileBuffers(h) != 0;
    ::CloseHandle(h);
    return ok;
}

// NTFS journals its metadata: a rename made with MOVEFILE_WRITE_THROUGH is on the disk when it
// returns, and a folder cannot be flushed on its own without administrator rights.
bool sync_folder(const fs::path& folder) {
    const DWORD attrs = ::GetFileAttributesW(wpath(folder).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// Flushing a whole volume needs administrator rights; each file under `path` is flushed instead.
bool sync_file_system(const fs::path& path) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) return sync_file(path);
    bool ok = true;
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_regular_file(ec)) ok = sync_file(it->path()) && ok;
    }
    return ok && !ec;
}

bool flush_download(std::FILE* file) {
    if (file == nullptr || std::fflush(file) != 0) return false;
    const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    return h != INVALID_HANDLE_VALUE && ::FlushFileBuffers(h) != 0;
}

// Each downloaded file was flushed before its rename, and NTFS journals the renames.
bool flush_downloads(const fs::path& folder) {
    const DWORD attrs = ::GetFileAttributesW(wpath(folder).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES;
}

void FileLock::release() {
    if (fd_ >= 0) ::CloseHandle(to_handle(fd_));  // closing the handle releases the lock
    fd_ = -1;
}

std::expected<FileLock, std::string> FileLock::acquire(const fs::path& lock_file,
                                                       const std::function<void()>& on_wait) {
    HANDLE h = ::CreateFileW(wpath(lock_file).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return std::unexpected("verrou " + lock_file.string() +
                               " impossible : " + win::error_text(::GetLastError()));
    }
    FileLock lock(from_handle(h));
    OVERLAPPED at{};
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        return lock;
    }
    if (::GetLastError() != ERROR_LOCK_VIOLATION) {
        // A file system without locks (some network shares): go on unlocked, as before locks.
        return lock;
    }
    if (on_wait) on_wait();
    OVERLAPPED wait_at{};
    (void)::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &wait_at);
    return lock;
}

SharedUse::~SharedUse() {
    if (fd_ >= 0) ::CloseHandle(to_handle(fd_));
}

SharedUse SharedUse::join(const fs::path& lock_file, const std::function<void()>& alone) {
    HANDLE h = ::CreateFileW(wpath(lock_file).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return SharedUse(-1, false);
    bool ran = false;
    OVERLAPPED at{};
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        if (alone) alone();
        ran = true;
        OVERLAPPED unlock_at{};
        ::UnlockFileEx(h, 0, 1, 0, &unlock_at);
    }
    // Shared from here on; only a process in its own `alone` step makes this wait. The change
    // from the exclusive lock is not atomic, so a process slipping in between runs its `alone`
    // step too: that step must find nothing to do right after another one ran.
    OVERLAPPED shared_at{};
    (void)::LockFileEx(h, 0, 0, 1, 0, &shared_at);
    return SharedUse(from_handle(h), ran);
}

namespace {

// 100 ns ticks since 1601 to milliseconds since 1970.
double ms_since_1970(const FILETIME& t) {
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                  t.dwLowDateTime) -
        116444736000000000LL;
    return ticks <= 0 ? 0.0 : double(ticks) / 1e4;
}

}  // namespace

std::optional<FileInfo> file_info(const fs::path& path) {
    // Opening the file follows links, as stat does.
    HANDLE h = ::CreateFileW(wpath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION data{};
    const bool ok = ::GetFileInformationByHandle(h, &data) != 0;
    const DWORD type = ::GetFileType(h);
    ::CloseHandle(h);
    if (!ok) return std::nullopt;
    FileInfo info;
    info.regular = type == FILE_TYPE_DISK && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info.mtime_ms = ms_since_1970(data.ftLastWriteTime);
    return info;
}

// One FindFirstFileExW listing per folder: the folder's own entries carry each file's size and
// last-write time, so no file is opened. Short names are not asked for (FindExInfoBasic) and
// the entries come in large batches.
std::optional<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
    std::wstring pattern = wpath(folder);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data{};
    HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                  nullptr, FIND_FIRST_EX_LARGE_FETCH);
    std::vector<FolderEntry> out;
    if (h == INVALID_HANDLE_VALUE) {
        // A folder with no entry at all (a drive's root can be one) is still a folder.
        if (::GetLastError() == ERROR_FILE_NOT_FOUND) return out;
        return std::nullopt;
    }
    do {
        const std::wstring_view name(data.cFileName);
        if (name == L"." || name == L"..") continue;
        FolderEntry entry;
        entry.name = fs::path(std::wstring(name));
        entry.link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        entry.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (!entry.link) {
            entry.info.regular = !entry.folder;
            entry.info.size =
                (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            entry.info.mtime_ms = ms_since_1970(data.ftLastWriteTime);
        }
        out.push_back(std::move(entry));
    } while (::FindNextFileW(h, &data));
    const DWORD err = ::GetLastError();
    ::FindClose(h);
    if (err != ERROR_NO_MORE_FILES) return std::nullopt;
    return out;
}

std::expected<std::string, ReadFailure> read_regular_file(const fs::path& path,
                                                          std::uint64_t max_bytes) {
    // A pipe or a device is refused by its type before anything is read from it.
    HANDLE h = ::CreateFileW(wpath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(ReadFailure::unreadable);
    BY_HANDLE_FILE_INFORMATION data{};
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::CloseHandle(h);
        return std::unexpected(ReadFailure::unreadable);
    }
    const std::uint64_t size =
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (size > max_bytes) {
        ::CloseHandle(h);
        return std::unexpected(ReadFailure::too_large);
    }
    std::string out;
    std::vector<char> buf(65536);
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) {
            ::CloseHandle(h);
            return std::unexpected(ReadFailure::unreadable);
        }
        if (got == 0) break;
        // The file may grow while it is read.
        if (out.size() + got > max_bytes) {
            ::CloseHandle(h);
            return std::unexpected(ReadFailure::too_large);
        }
        out.append(buf.data(), got);
    }
    ::CloseHandle(h);
    return out;
}

}  // namespace qs::platform

namespace qs::platform {

int compare_file_names(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::wstring x = a.generic_wstring(), y = b.generic_wstring();
    const int r = ::CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                                         static_cast<int>(y.size()), TRUE);
    return r == CSTR_LESS_THAN ? -1 : r == CSTR_GREATER_THAN ? 1 : 0;
}

}  // namespace qs::platform
