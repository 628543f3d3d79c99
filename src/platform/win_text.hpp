#pragma once
// UTF-8 inside, UTF-16 at every Windows call (Windows only).
#include <windows.h>

#include <string>
#include <string_view>

namespace qs::platform::win {

// Invalid UTF-8 becomes U+FFFD (the system's own conversion).
inline std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// A lone surrogate becomes U+FFFD.
inline std::string narrow(std::wstring_view s) {
    if (s.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr,
                                        0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                          nullptr);
    return out;
}

// Whether a UTF-16 text is valid Unicode (no lone surrogate).
inline bool valid_utf16(std::wstring_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned>(s[i]);
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= s.size()) return false;
            const auto d = static_cast<unsigned>(s[i + 1]);
            if (d < 0xDC00 || d > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// The system's message for an error code, in UTF-8, without the trailing line break.
inline std::string error_text(DWORD code) {
    wchar_t* buf = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string out = n ? narrow(std::wstring_view(buf, n)) : std::string();
    if (buf) ::LocalFree(buf);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    if (out.empty()) out = "erreur " + std::to_string(code);
    return out;
}

// Paths past MAX_PATH reach the file functions with the \\?\ prefix. The prefix turns off the
// system's own clean-up ("." and "..", "/", trailing dots and spaces, a relative path), so the
// path is made full by the system first.
inline std::wstring long_path(const std::wstring& path) {
    if (path.size() < 240 || path.starts_with(L"\\\\?\\")) return path;
    std::wstring p(path.size() + 1, L'\0');
    for (;;) {
        const DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(p.size()), p.data(), nullptr);
        if (n == 0) return path;
        if (n < p.size()) {
            p.resize(n);
            break;
        }
        p.resize(n);
    }
    if (p.size() > 2 && p[1] == L':' && p[2] == L'\\') return L"\\\\?\\" + p;
    if (p.starts_with(L"\\\\.\\")) return p;  // a device
    if (p.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + p.substr(2);
    return p;
}

}  // namespace qs::platform::win
