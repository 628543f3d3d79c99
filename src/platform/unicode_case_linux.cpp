#include "platform/unicode_case.hpp"

#include <locale.h>
#include <wctype.h>

namespace qs::platform {

namespace {
// The C library's Unicode tables, whatever locale the process runs in.
locale_t utf8_locale() {
    static locale_t loc = [] {
        locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l ? l : ::newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return loc;
}
}  // namespace

std::u32string map_case(std::u32string s, bool upper) {
    for (auto& c : s) {
        const auto w = static_cast<wint_t>(c);
        c = static_cast<char32_t>(upper ? ::towupper_l(w, utf8_locale())
                                        : ::towlower_l(w, utf8_locale()));
    }
    return s;
}

}  // namespace qs::platform
