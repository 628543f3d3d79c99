#pragma once
#include <cstdio>
#include <filesystem>

#ifdef _WIN32
#include <cwchar>
#include <string>
#endif

namespace qs::platform {

// std::fopen for a path whatever its characters (the wide form on Windows).
inline std::FILE* open_stdio_file(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
    const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
    return ::_wfopen(path.c_str(), wide_mode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

}  // namespace qs::platform
