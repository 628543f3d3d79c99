#include "platform/charset.hpp"

#include <windows.h>

#include <string>
#include <utility>

#include "platform/win_text.hpp"

// Windows converts through its code pages: the label names the page, MultiByteToWideChar decodes
// (bytes a page does not define become U+FFFD), and the text goes on as UTF-8.
namespace qs::platform {

namespace {

std::optional<UINT> code_page_of(const std::string& name) {
    static const std::pair<const char*, UINT> kPages[] = {
        {"iso-8859-2", 28592},  {"iso-8859-3", 28593},   {"iso-8859-4", 28594},
        {"iso-8859-5", 28595},  {"iso-8859-6", 28596},   {"iso-8859-7", 28597},
        {"iso-8859-8", 28598},  {"iso-8859-8-i", 38598}, {"iso-8859-9", 28599},
        {"iso-8859-10", 28600}, {"iso-8859-13", 28603},  {"iso-8859-15", 28605},
        {"windows-874", 874},   {"windows-1250", 1250},  {"windows-1251", 1251},
        {"windows-1253", 1253}, {"windows-1254", 1254},  {"windows-1255", 1255},
        {"windows-1256", 1256}, {"windows-1257", 1257},  {"windows-1258", 1258},
        {"koi8-r", 20866},      {"koi8-u", 21866},       {"ibm866", 866},
        {"macintosh", 10000},   {"x-mac-cyrillic", 10007}, {"shift_jis", 932},
        {"euc-jp", 20932},      {"iso-2022-jp", 50220},  {"gbk", 936},
        {"gb2312", 936},        {"gb18030", 54936},      {"big5", 950},
        {"euc-kr", 949},
    };
    for (const auto& [label, page] : kPages) {
        if (name == label) return page;
    }
    return std::nullopt;
}

}  // namespace

std::optional<bool> decode_charset(std::string_view in, const std::string& name, std::string& out,
                                   std::size_t limit, std::string_view replacement) {
    const auto page = code_page_of(name);
    if (!page || !::IsValidCodePage(*page)) return std::nullopt;
    // In pieces, so that a huge body never needs a huge wide copy; a piece never ends inside a
    // double-byte character.
    constexpr std::size_t kPiece = 16384;
    while (!in.empty()) {
        std::size_t take = std::min(in.size(), kPiece);
        if (take < in.size()) {
            std::size_t cut = 0;
            for (std::size_t i = 0; i < take;) {
                const std::size_t step =
                    ::IsDBCSLeadByteEx(*page, static_cast<BYTE>(in[i])) ? 2 : 1;
                if (i + step > take) break;
                i += step;
                cut = i;
            }
            take = cut == 0 ? take : cut;
        }
        const auto piece = in.substr(0, take);
        in.remove_prefix(take);
        const int n = ::MultiByteToWideChar(*page, 0, piece.data(), static_cast<int>(piece.size()),
                                            nullptr, 0);
        if (n <= 0) {
            out.append(replacement);
            continue;
        }
        std::wstring wide(static_cast<std::size_t>(n), L'\0');
        ::MultiByteToWideChar(*page, 0, piece.data(), static_cast<int>(piece.size()), wide.data(),
                              n);
        std::string text = win::narrow(wide);
        // The system's default character for an undefined byte becomes the replacement.
        for (std::size_t at = text.find("\xEF\xBF\xBD"); at != std::string::npos;
             at = text.find("\xEF\xBF\xBD", at + replacement.size())) {
            text.replace(at, 3, replacement);
        }
        out.append(text);
        if (out.size() > limit) return false;
    }
    return true;
}

}  // namespace qs::platform
