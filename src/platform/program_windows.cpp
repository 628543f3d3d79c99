#include "platform/program.hpp"

#include <windows.h>
#include <shellapi.h>

#include "platform/process.hpp"
#include "platform/win_text.hpp"
#include "platform/windows_command_line.hpp"

namespace qs::platform {

namespace fs = std::filesystem;

std::optional<fs::path> executable_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::nullopt;
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.resize(buf.size() * 2);
    }
    std::error_code ec;
    auto resolved = fs::canonical(fs::path(buf), ec);
    return ec ? fs::path(buf) : resolved;
}

std::vector<std::string> start_arguments() {
    std::vector<std::string> out;
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr) return out;
    for (int i = 1; i < argc; ++i) out.push_back(win::narrow(argv[i]));
    ::LocalFree(argv);
    return out;
}

// Tries what the swap would do: create and delete an entry there.
bool folder_writable(const fs::path& folder) {
    const std::wstring probe = win::long_path(
        (folder / (L".quillstone-probe-" + std::to_wstring(::GetCurrentProcessId()))).wstring());
    HANDLE h = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    return true;
}

bool process_running(int pid) {
    if (pid <= 0) return false;
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    ::CloseHandle(h);
    return running;
}

// Windows has no call that exchanges two folders in one step; the update there goes through the
// installer instead.
std::expected<void, ExchangeError> exchange_paths(const fs::path&, const fs::path&) {
    return std::unexpected(
        ExchangeError{"échange de dossiers non disponible sous Windows", true});
}

std::expected<void, std::string> start_program(const fs::path& program,
                                               const std::vector<std::string>& args) {
    std::wstring line = win::widen(windows_command_line(program.string(), args));
    const std::wstring exe = win::long_path(program.wstring());
    STARTUPINFOW info{};
    info.cb = sizeof info;
    PROCESS_INFORMATION pi{};
    // Nothing inherited: the new program gets this one's console and environment only.
    if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE,
                          CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &info, &pi)) {
        return std::unexpected(win::error_text(::GetLastError()));
    }
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return {};
}

}  // namespace qs::platform
