#include "platform/process.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/win_text.hpp"
#include "platform/windows_command_line.hpp"

namespace qs::platform {

namespace {

// The handle of each started child, kept until wait() so that the id cannot be reused under us.
std::mutex children_mutex;
std::map<int, HANDLE>& children() {
    static std::map<int, HANDLE> map;
    return map;
}

// "NAME=value" entries, sorted by name without regard to case as the system expects, each
// ended by a NUL, the block ended by one more.
std::wstring environment_block(const std::vector<std::string>& env) {
    std::vector<std::wstring> entries;
    entries.reserve(env.size());
    for (const auto& e : env) entries.push_back(win::widen(e));
    const auto name_of = [](const std::wstring& e) {
        const auto eq = e.find(L'=', 1);  // "=C:=C:\x" entries start with '='
        return e.substr(0, eq);
    };
    std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
        return ::CompareStringOrdinal(name_of(a).c_str(), -1, name_of(b).c_str(), -1, TRUE) ==
               CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const auto& e : entries) {
        block += e;
        block.push_back(L'\0');
    }
    if (entries.empty()) block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// CreateProcessW takes neither a working folder nor a program path past MAX_PATH: such a path
// is handed over in its short (8.3) form when the volume keeps short names, with the long-path
// prefix for the program (which accepts it) and without for the folder (which does not).
std::wstring short_when_long(const std::filesystem::path& path, bool keep_prefix) {
    const std::wstring full = path.wstring();
    if (full.size() < MAX_PATH - 12) return full;
    const std::wstring prefixed = win::long_path(full);
    const DWORD n = ::GetShortPathNameW(prefixed.c_str(), nullptr, 0);
    if (n == 0) return full;
    std::wstring out(n, L'\0');
    const DWORD got = ::GetShortPathNameW(prefixed.c_str(), out.data(), n);
    out.resize(got < n ? got : 0);
    if (!keep_prefix && out.starts_with(L"\\\\?\\") && out.size() - 4 < MAX_PATH - 12) {
        out.erase(0, 4);
    }
    return out.empty() ? full : out;
}

}  // namespace

std::expected<Process, SpawnError> spawn(const SpawnRequest& req) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = ::CreateFileW(win::long_path(req.output.wstring()).c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        return std::unexpected(
            SpawnError{SpawnError::Stage::output, win::error_text(::GetLastError())});
    }
    HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);

    // Only these two handles are inherited, whatever else the launcher has open.
    HANDLE handles[2] = {out, in};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> list_buf(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buf.data());
    ::InitializeProcThreadAttributeList(list, 1, 0, &size);
    ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                in == INVALID_HANDLE_VALUE ? sizeof(HANDLE) : sizeof handles,
                                nullptr, nullptr);

    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = in == INVALID_HANDLE_VALUE ? nullptr : in;
    info.StartupInfo.hStdOutput = out;
    info.StartupInfo.hStdError = out;
    info.lpAttributeList = list;

    const std::wstring program = short_when_long(req.program, true);
    std::wstring line = win::widen(windows_command_line(req.program.string(), req.args));
    std::wstring env = environment_block(req.env);
    const std::wstring cwd = req.working_dir.empty() ? std::wstring() : short_when_long(req.working_dir, false);
    if (cwd.size() >= MAX_PATH - 1) {
        // The system refuses such a working folder with a message that names nothing useful.
        ::DeleteProcThreadAttributeList(list);
        ::CloseHandle(out);
        if (in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
        const bool no_short_names = cwd == req.working_dir.wstring();
        return std::unexpected(SpawnError{
            SpawnError::Stage::start,
            "dossier de travail trop long pour Windows (" + std::to_string(cwd.size()) +
                " caractères, " + std::to_string(MAX_PATH - 2) + " au plus" +
                (no_short_names ? ", et ce volume ne garde pas de noms courts"
                                : ", même en noms courts") +
                ") : choisis un dossier de jeu plus court"});
    }
    PROCESS_INFORMATION pi{};
    // No console of its own (the game writes to the log file). When the launcher runs in a job
    // (a terminal, a game store), the game leaves it where the job allows, so that closing the
    // launcher does not end the game with it; a job that forbids it keeps the game.
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW |
                  CREATE_NEW_PROCESS_GROUP;
    BOOL in_job = FALSE;
    if (::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job) && in_job) {
        flags |= CREATE_BREAKAWAY_FROM_JOB;
    }
    BOOL ok = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                               env.data(), cwd.empty() ? nullptr : cwd.c_str(), &info.StartupInfo,
                               &pi);
    if (!ok && (flags & CREATE_BREAKAWAY_FROM_JOB) && ::GetLastError() == ERROR_ACCESS_DENIED) {
        ok = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                              flags & ~DWORD{CREATE_BREAKAWAY_FROM_JOB}, env.data(),
                              cwd.empty() ? nullptr : cwd.c_str(), &info.StartupInfo, &pi);
    }
    const DWORD err = ::GetLastError();
    ::DeleteProcThreadAttributeList(list);
    ::CloseHandle(out);
    if (in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
    if (!ok) return std::unexpected(SpawnError{SpawnError::Stage::start, win::error_text(err)});
    ::CloseHandle(pi.hThread);
    const int pid = static_cast<int>(pi.dwProcessId);
    std::lock_guard lock(children_mutex);
    children()[pid] = pi.hProcess;
    return Process(pid);
}

std::expected<int, std::string> Process::wait() {
    HANDLE h = nullptr;
    {
        std::lock_guard lock(children_mutex);
        const auto it = children().find(pid_);
        if (it != children().end()) {
            h = it->second;
            children().erase(it);
        }
    }
    if (h == nullptr) {
        h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                          static_cast<DWORD>(pid_));
        if (h == nullptr) return std::unexpected(win::error_text(::GetLastError()));
    }
    if (::WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0) {
        const DWORD err = ::GetLastError();
        ::CloseHandle(h);
        return std::unexpected(win::error_text(err));
    }
    DWORD code = 0;
    const bool ok = ::GetExitCodeProcess(h, &code) != 0;
    ::CloseHandle(h);
    if (!ok) return std::unexpected(std::string("état de fin inconnu"));
    return static_cast<int>(code);
}

std::string exit_code_text(int code) {
    // A crash ends the process with its exception's status (0xC0000005 for an access
    // violation), which reads as a large negative number in decimal.
    const auto status = static_cast<std::uint32_t>(code);
    if ((status & 0xF0000000u) == 0xC0000000u) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(status));
        return buf;
    }
    return std::to_string(code);
}

std::vector<std::string> environment_without(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) return out;
    for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
        const std::string entry = win::narrow(e);
        const auto eq = entry.find('=', 1);
        const auto name = entry.substr(0, eq);
        bool drop = false;
        // Variable names are not case-sensitive on Windows.
        for (const auto& n : names) {
            drop = drop || (n.size() == name.size() &&
                            std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                                return std::tolower(static_cast<unsigned char>(a)) ==
                                       std::tolower(static_cast<unsigned char>(b));
                            }));
        }
        if (!drop) out.push_back(entry);
    }
    ::FreeEnvironmentStringsW(block);
    return out;
}

}  // namespace qs::platform
