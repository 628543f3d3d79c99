/*
 * Reads the launcher's recorded install folder from a per-user uninstall entry in the registry,
 * and tells whether a folder lies under the user's profile or local application data folder. The
 * folder check first resolves the given path to its full form, then compares each known folder as
 * a prefix without regard to case.
 */
#include "platform/install_location.hpp"

#include <windows.h>
#include <shlobj.h>

#include <string>

namespace qs::platform {

namespace {
constexpr const wchar_t* kUninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuillstoneLauncher";
}

std::optional<std::filesystem::path> registered_install_folder() {
    DWORD bytes = 0;
    // The first call only asks for the size in bytes, which counts the ending NUL; less than one
    // wide character means there is no usable value.
    if (::RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation", RRF_RT_REG_SZ, nullptr,
                       nullptr, &bytes) != ERROR_SUCCESS ||
        bytes < sizeof(wchar_t)) {
        return std::nullopt;
    }
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation", RRF_RT_REG_SZ, nullptr,
                       value.data(), &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The string is cut to what the second call reports writing, then trailing NULs are dropped,
    // so a value made only of NULs gives nothing.
    value.resize(bytes / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    if (value.empty()) return std::nullopt;
    return std::filesystem::path(value);
}

bool inside_user_profile(const std::filesystem::path& folder) {
    const std::wstring given = folder.wstring();
    // Resolving against the current folder can lengthen the path, so MAX_PATH extra characters are
    // allowed; n at or past the buffer size means it did not fit, and the folder then counts as
    // outside.
    std::wstring full(given.size() + MAX_PATH, L'\0');
    const DWORD n = ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0 || n >= full.size()) return false;
    full.resize(n);
    for (const auto& id : {FOLDERID_Profile, FOLDERID_LocalAppData}) {
        PWSTR base = nullptr;
        bool inside = false;
        if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &base))) {
            std::wstring prefix(base);
            // The added separator keeps C:\Users\a from matching C:\Users\ab\x, and the length
            // test means the known folder itself does not count as inside.
            if (!prefix.ends_with(L'\\')) prefix += L'\\';
            inside = full.size() > prefix.size() &&
                     ::CompareStringOrdinal(full.c_str(), static_cast<int>(prefix.size()),
                                            prefix.c_str(), static_cast<int>(prefix.size()),
                                            TRUE) == CSTR_EQUAL;
        }
        // The returned string is freed whether or not the lookup succeeded.
        if (base) ::CoTaskMemFree(base);
        if (inside) return true;
    }
    return false;
}

}  // namespace qs::platform
