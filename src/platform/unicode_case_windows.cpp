#include "platform/unicode_case.hpp"

#include <windows.h>

namespace qs::platform {

// LCMapStringEx with the invariant locale maps each UTF-16 unit pair the way the Unicode simple
// mapping does; code points are mapped one at a time so that lengths never change.
std::u32string map_case(std::u32string s, bool upper) {
    const DWORD flags = upper ? LCMAP_UPPERCASE : LCMAP_LOWERCASE;
    for (auto& c : s) {
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) continue;
        wchar_t in[2];
        int n = 1;
        if (c >= 0x10000) {
            const char32_t v = c - 0x10000;
            in[0] = static_cast<wchar_t>(0xD800 + (v >> 10));
            in[1] = static_cast<wchar_t>(0xDC00 + (v & 0x3FF));
            n = 2;
        } else {
            in[0] = static_cast<wchar_t>(c);
        }
        wchar_t out[4];
        const int got = ::LCMapStringEx(LOCALE_NAME_INVARIANT, flags, in, n, out, 4, nullptr,
                                        nullptr, 0);
        if (got == 1 && n == 1) {
            c = static_cast<char32_t>(out[0]);
        } else if (got == 2 && n == 2 && out[0] >= 0xD800 && out[0] <= 0xDBFF) {
            c = 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) +
                (static_cast<char32_t>(out[1]) - 0xDC00);
        }
    }
    return s;
}

}  // namespace qs::platform
