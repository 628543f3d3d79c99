/*
 * Reads variables in UTF-16 and narrows them to UTF-8 for env. The data folder falls back from
 * QUILLSTONE_DATA_DIR to the roaming application data folder, and the runtime folder is the
 * system's temporary folder.
 */
#include "platform/paths.hpp"

#include <windows.h>
#include <shlobj.h>

#include <cstdlib>
#include <system_error>

#include "platform/win_text.hpp"

namespace qs::platform {

namespace {
constexpr const wchar_t* kFolder = L"brambleton-launcher";

// The variable as the system holds it (UTF-16); nothing when unset.
std::optional<std::wstring> wide_env(const wchar_t* name) {
    // A result of 0 with any error other than not-found is treated as a set, empty variable.
    const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::wstring();  // set and empty
    }
    std::wstring value(n, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(name, value.data(), n);
    // got is the length without the NUL when the value fitted; a value that grew between the two
    // calls gives got >= n and reads as empty.
    value.resize(got < n ? got : 0);
    return value;
}
}  // namespace

std::optional<std::string> env(const char* name) {
    const auto value = wide_env(win::widen(name).c_str());
    if (!value) return std::nullopt;
    return win::narrow(*value);
}

std::filesystem::path data_dir() {
    if (auto v = wide_env(L"QUILLSTONE_DATA_DIR"); v && win::valid_utf16(*v)) {
        if (v->empty()) return std::filesystem::path(".");
        return std::filesystem::path(*v);
    }
    PWSTR roaming = nullptr;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr,
                                         &roaming))) {
        std::filesystem::path dir = std::filesystem::path(std::wstring(roaming)) / kFolder;
        ::CoTaskMemFree(roaming);
        return dir;
    }
    // SHGetKnownFolderPath may hand back memory even when it fails, so it is freed here too.
    if (roaming) ::CoTaskMemFree(roaming);
    return std::filesystem::path(L".") / kFolder;
}

std::filesystem::path runtime_dir() {
    wchar_t buf[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
    // n above MAX_PATH means the buffer was too small; building the path from exactly n characters
    // keeps the trailing separator.
    if (n == 0 || n > MAX_PATH) return std::filesystem::path(L".");
    return std::filesystem::path(std::wstring(buf, n));
}

}  // namespace qs::platform
