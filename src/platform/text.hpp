#pragma once
#include <string>
#include <string_view>

namespace qs::platform {

// Strict UTF-8 check: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view s);

// ASCII-only lower-case copy; bytes >= 0x80 are kept as they are.
std::string ascii_lower(std::string_view s);

}  // namespace qs::platform
