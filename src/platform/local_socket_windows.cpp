#include "platform/local_socket.hpp"

#include <windows.h>

#include <vector>

#include "platform/win_text.hpp"

// The Discord desktop client listens on the named pipes \\?\pipe\discord-ipc-0 … -9. Each
// transfer is overlapped I/O waited for at most its time limit, then cancelled.
namespace qs::platform {

namespace {

HANDLE to_handle(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)); }

// The user a process runs as, as a security identifier; empty when it cannot be read.
std::vector<unsigned char> process_user(HANDLE process) {
    std::vector<unsigned char> out;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return out;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buf(size);
    if (size && ::GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
        PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
        const DWORD len = ::GetLengthSid(sid);
        out.assign(static_cast<unsigned char*>(sid), static_cast<unsigned char*>(sid) + len);
    }
    ::CloseHandle(token);
    return out;
}

// Whether the program serving the pipe runs as the current user: another user's pipe of the
// same name would otherwise receive the activity and the process id.
bool served_by_same_user(HANDLE pipe) {
    ULONG server_pid = 0;
    if (!::GetNamedPipeServerProcessId(pipe, &server_pid)) return false;
    HANDLE server = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server_pid);
    if (server == nullptr) return false;  // another user's process cannot be opened
    const auto theirs = process_user(server);
    ::CloseHandle(server);
    const auto ours = process_user(::GetCurrentProcess());
    return !ours.empty() && theirs == ours;
}

// Runs one overlapped transfer to its end or its time limit.
bool transfer(HANDLE pipe, bool write, char* data, DWORD size, std::chrono::milliseconds timeout,
              DWORD& done) {
    OVERLAPPED at{};
    at.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (at.hEvent == nullptr) return false;
    const BOOL started = write ? ::WriteFile(pipe, data, size, nullptr, &at)
                               : ::ReadFile(pipe, data, size, nullptr, &at);
    if (!started && ::GetLastError() != ERROR_IO_PENDING) {
        // Refused at once (the other end has gone): nothing was queued, so there is no result
        // to wait for; its event may never be set.
        ::CloseHandle(at.hEvent);
        return false;
    }
    bool ok = true;
    if (::WaitForSingleObject(at.hEvent, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe, &at);
        ok = false;
    }
    // Wait for the transfer (or its cancellation) to finish with the buffer before returning.
    if (!::GetOverlappedResult(pipe, &at, &done, TRUE)) ok = false;
    ::CloseHandle(at.hEvent);
    return ok;
}

}  // namespace

std::unique_ptr<LocalStream> LocalStream::connect(const std::filesystem::path& endpoint) {
    // The program serving the pipe may learn who connects but never act as this user: the
    // identification level only counts with SECURITY_SQOS_PRESENT (without it, the server may
    // impersonate the client).
    HANDLE h = ::CreateFileW(endpoint.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (::GetFileType(h) != FILE_TYPE_PIPE || !served_by_same_user(h)) {
        ::CloseHandle(h);
        return nullptr;
    }
    return std::unique_ptr<LocalStream>(
        new LocalStream(static_cast<int>(reinterpret_cast<std::intptr_t>(h))));
}

LocalStream::~LocalStream() {
    ::CloseHandle(to_handle(fd_));
}

bool LocalStream::write_all(std::string_view bytes, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string copy(bytes);
    std::size_t at = 0;
    while (at < copy.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        DWORD done = 0;
        if (!transfer(to_handle(fd_), true, copy.data() + at, static_cast<DWORD>(copy.size() - at),
                      left, done)) {
            return false;
        }
        at += done;
    }
    return true;
}

bool LocalStream::read_exact(char* out, std::size_t n, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (n > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        DWORD done = 0;
        if (!transfer(to_handle(fd_), false, out, static_cast<DWORD>(n), left, done) || done == 0) {
            return false;
        }
        out += done;
        n -= done;
    }
    return true;
}

std::vector<std::filesystem::path> discord_ipc_endpoints(const EnvLookup&) {
    std::vector<std::filesystem::path> out;
    for (int n = 0; n <= 9; ++n) {
        out.emplace_back(L"\\\\?\\pipe\\discord-ipc-" + std::to_wstring(n));
    }
    return out;
}

std::vector<std::filesystem::path> discord_ipc_endpoints() {
    return discord_ipc_endpoints([](const char*) { return std::optional<std::string>(); });
}

}  // namespace qs::platform
