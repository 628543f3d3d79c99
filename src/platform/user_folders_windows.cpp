/*
 * Finds the Windows user folders and the system name: home and Downloads through the shell's known
 * folders, the description through ntdll's RtlGetVersion.
 */
#include "platform/user_folders.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <system_error>

#include "platform/win_text.hpp"

namespace qs::platform {

namespace {

namespace fs = std::filesystem;

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::optional<fs::path> out;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr) {
        out = fs::path(std::wstring(path));
    }
    // The buffer is freed whenever one came back, on success or failure.
    if (path != nullptr) ::CoTaskMemFree(path);
    return out;
}

}  // namespace

std::optional<fs::path> home_folder() { return known_folder(FOLDERID_Profile); }

std::optional<fs::path> downloads_folder() {
    auto dir = known_folder(FOLDERID_Downloads);
    std::error_code ec;
    // A known Downloads folder that does not exist on disk gives nothing.
    if (!dir || !fs::is_directory(*dir, ec)) return std::nullopt;
    return dir;
}

std::string system_description() {
    // GetVersionEx reports what the program's manifest allows; the kernel's own call does not.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
        auto get = reinterpret_cast<RtlGetVersionFn>(
            reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
        // When the function is not found or fails, only "Windows" is returned.
        if (get != nullptr && get(&info) == 0) {
            // Major 10, minor 0 and build 19045 give "Windows 10.0 (build 19045)".
            return "Windows " + std::to_string(info.dwMajorVersion) + "." +
                   std::to_string(info.dwMinorVersion) + " (build " +
                   std::to_string(info.dwBuildNumber) + ")";
        }
    }
    return "Windows";
}

}  // namespace qs::platform
