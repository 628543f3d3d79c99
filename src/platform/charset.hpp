#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qs::platform {

// Decodes `in` from the character set `name` (a lower-case label such as "iso-8859-2" or
// "shift_jis") with the system's converter, appending UTF-8 to `out`; each byte sequence the set
// does not define becomes `replacement`. Nothing when the system does not know the set; false once
// `out` has grown past `limit` (the rest is not decoded), true otherwise.
std::optional<bool> decode_charset(std::string_view in, const std::string& name, std::string& out,
                                   std::size_t limit, std::string_view replacement);

}  // namespace qs::platform
