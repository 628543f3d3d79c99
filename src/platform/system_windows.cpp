#include "platform/system.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

namespace qs::platform {

std::uint64_t total_memory_bytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status)) return 0;
    return status.ullTotalPhys;
}

std::string os_name() { return "windows"; }

std::tm local_time(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_s(&tm, &tt);
    return tm;
}

std::string arch_name() { return "x86_64"; }

// "major.minor" of the running Windows as the system itself reports it: GetVersionEx answers
// what the program's manifest declares, RtlGetVersion the truth.
std::string kernel_release() {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
        const auto fn =
            reinterpret_cast<RtlGetVersionFn>(
            reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
        if (fn && fn(&info) == 0) {
            return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion);
        }
    }
    return "10.0";
}

int process_id() { return static_cast<int>(::GetCurrentProcessId()); }

void restrict_library_search() {
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Drops the current folder from the search of the few calls that ignore the default.
    ::SetDllDirectoryW(L"");
}

void prepare_standard_streams() {
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

void end_process(int code) {
    std::fflush(nullptr);
    // No exit handlers, no static destructors, no DLL detach: workers may still run.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
    ::ExitProcess(static_cast<UINT>(code));  // not reached
}

}  // namespace qs::platform
