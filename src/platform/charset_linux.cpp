#include "platform/charset.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>

namespace qs::platform {

// iconv, piece by piece into a small buffer.
std::optional<bool> decode_charset(std::string_view in, const std::string& name, std::string& out,
                                   std::size_t limit, std::string_view replacement) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::array<char, 16384> buf;
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    bool ok = true;
    while (src_left > 0) {
        char* dst = buf.data();
        std::size_t dst_left = buf.size();
        const std::size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
        const int err = errno;
        out.append(buf.data(), buf.size() - dst_left);
        if (out.size() > limit) {
            ok = false;
            break;
        }
        if (rc == static_cast<std::size_t>(-1) && err != E2BIG) {
            // EILSEQ or a sequence cut at the end: one replacement, then the next byte.
            out.append(replacement);
            ++src;
            --src_left;
        }
    }
    iconv_close(cd);
    return ok && out.size() <= limit;
}

}  // namespace qs::platform
