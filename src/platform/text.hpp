#pragma once
#include <string>
#include <string_view>

namespace qs::platform {

// Strict UTF-8 check: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view s);

// ASCII-only lower-case copy; bytes >= 0x80 are kept as they are.
std::string ascii_lower(std::string_view s);

}  // namespace qs::platform

#include <filesystem>

namespace qs::platform {

// A path from UTF-8 text. On Windows a path built from a plain std::string is read in the
// system's legacy code page, which turns "Zoé" into "ZoÃ©"; UTF-8 text must come in this way.
inline std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace qs::platform
