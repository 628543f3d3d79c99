#pragma once
#include <string>

namespace qs::platform {

// Simple (one code point to one) Unicode case mapping with the system's tables, independent of
// the process locale.
std::u32string map_case(std::u32string text, bool upper);

}  // namespace qs::platform
