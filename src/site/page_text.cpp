// Turning the bytes of a web page into UTF-8 text the way browsers do (the WHATWG encoding
// rules): a byte-order mark wins, then the charset label of Content-Type, then UTF-8. Bytes that
// are not valid in the encoding become U+FFFD instead of failing the whole page. Output grows
// only as far as the caller's limit.


#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "platform/charset.hpp"
#include "platform/text.hpp"
#include "site/account.hpp"

namespace qs::site {

namespace {

// Appended in place of each unit that cannot be decoded.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// other hands decoding to platform::decode_charset under the name kept in Chosen.
enum class Encoding { utf8, windows1252, utf16le, utf16be, other };

bool in(std::string_view label, std::initializer_list<std::string_view> names) {
    for (auto n : names) {
        if (label == n) return true;
    }
    return false;
}

struct Chosen {
    Encoding encoding;
    std::string charset_name;  // for Encoding::other
};

// WHATWG "get an encoding" for the labels that matter here; a label the system does not know either
// falls back to UTF-8.
Chosen from_label(std::string label) {
    // The WHATWG ASCII whitespace set; the label is trimmed at both ends and lowercased before
    // comparison, so " UTF-8\t" matches "utf-8".
    const auto ws = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    };
    while (!label.empty() && ws(label.back())) label.pop_back();
    std::size_t start = 0;
    while (start < label.size() && ws(label[start])) ++start;
    label = platform::ascii_lower(label.substr(start));
    // An empty label, which is what charset_of gives when Content-Type has no charset, means
    // UTF-8.
    if (label.empty() || in(label, {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8",
                                    "utf8", "x-unicode20utf8"})) {
        return {Encoding::utf8, {}};
    }
    // Browsers read every page labelled Latin-1 or ASCII as windows-1252.
    if (in(label, {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819",
                   "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1",
                   "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"})) {
        return {Encoding::windows1252, {}};
    }
    // Bare "utf-16" and "unicode" mean little-endian here.
    if (in(label, {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16",
                   "utf-16le"})) {
        return {Encoding::utf16le, {}};
    }
    if (in(label, {"unicodefffe", "utf-16be"})) return {Encoding::utf16be, {}};
    // These groups are mapped to the names the system converter expects.
    if (in(label, {"csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
                   "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"})) {
        return {Encoding::other, "CP1254"};
    }
    if (in(label,
           {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"})) {
        return {Encoding::other, "CP874"};
    }
    if (in(label, {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80",
                   "gbk", "iso-ir-58", "x-gbk"})) {
        return {Encoding::other, "GBK"};
    }
    // Any other label goes to the system as it stands; if the system does not know it either,
    // decode_page falls back to UTF-8.
    return {Encoding::other, label};
}

// UTF-8 encoding by ranges: U+00E9 gives C3 A9 and U+20AC gives E2 82 AC.
void put_code_point(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Output that refuses to grow past the limit.
struct Bounded {
    std::string text;
    std::size_t limit;
    // The limit is checked after appending, so text may pass it briefly; the decoders then return
    // false and decode_page drops everything, so over-limit text is never returned.
    bool over() const { return text.size() > limit; }
};

// The WHATWG UTF-8 decoder: each maximal ill-formed subsequence becomes one U+FFFD.
bool decode_utf8(std::string_view in, Bounded& out) {
    std::size_t i = 0;
    while (i < in.size()) {
        // Runs of valid ASCII are copied whole.
        std::size_t j = i;
        while (j < in.size() && static_cast<unsigned char>(in[j]) < 0x80) ++j;
        out.text.append(in.substr(i, j - i));
        if (out.over()) return false;
        if (j == in.size()) break;
        i = j;
        const auto b = static_cast<unsigned char>(in[i]);
        int needed = 0;
        // The bounds apply only to the first continuation byte: after E0 it must be A0..BF and
        // after F0 90..BF, ruling out overlong forms; after ED it stops at 9F, ruling out
        // surrogates, and after F4 at 8F, nothing past U+10FFFF; later bytes use 80..BF.
        unsigned lower = 0x80, upper = 0xBF;
        std::uint32_t cp = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            needed = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            if (b == 0xE0) lower = 0xA0;
            if (b == 0xED) upper = 0x9F;
            needed = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            if (b == 0xF0) lower = 0x90;
            if (b == 0xF4) upper = 0x8F;
            needed = 3;
            cp = b & 0x07;
        } else {
            // Lead bytes 80..C1 and F5..FF can start nothing and each become one replacement.
            out.text.append(kReplacement);
            ++i;
            continue;
        }
        std::size_t k = i + 1;
        int seen = 0;
        for (; seen < needed && k < in.size(); ++seen, ++k) {
            const auto c = static_cast<unsigned char>(in[k]);
            if (c < lower || c > upper) break;
            lower = 0x80;
            upper = 0xBF;
            cp = (cp << 6) | (c & 0x3F);
        }
        // A valid sequence is copied as its original bytes.
        if (seen == needed) {
            out.text.append(in.substr(i, k - i));
        } else {
            out.text.append(kReplacement);  // the bad byte itself starts the next round
        }
        // E.g. E2 82 41: two bytes are accepted, 41 fails, one replacement is written and i points
        // at 41, which is then copied as 'A'. A sequence cut off by the end of input also gives
        // one replacement.
        i = k;
        if (out.over()) return false;
    }
    return !out.over();
}

bool decode_windows1252(std::string_view in, Bounded& out) {
    // 0x80..0x9F; the five bytes windows-1252 leaves undefined map to the C1 controls.
    static constexpr std::array<std::uint16_t, 32> kHigh = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    for (char ch : in) {
        const auto b = static_cast<unsigned char>(ch);
        // Bytes outside 80..9F equal their code point, e.g. E9 becomes U+00E9, written as two
        // UTF-8 bytes.
        put_code_point(out.text, b >= 0x80 && b <= 0x9F ? kHigh[b - 0x80] : b);
        if (out.over()) return false;
    }
    return true;
}

bool decode_utf16(std::string_view in, bool little_endian, Bounded& out) {
    auto unit = [&](std::size_t at) -> std::uint32_t {
        const auto a = static_cast<unsigned char>(in[at]),
                   b = static_cast<unsigned char>(in[at + 1]);
        // Two bytes form one 16-bit unit in the requested byte order.
        return little_endian ? (a | (b << 8)) : ((a << 8) | b);
    };
    std::size_t i = 0;
    while (i + 1 < in.size()) {
        const std::uint32_t u = unit(i);
        i += 2;
        // A high surrogate followed by a low one gives one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = U+1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < in.size()) {
            const std::uint32_t low = unit(i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 2;
                put_code_point(out.text, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                if (out.over()) return false;
                continue;
            }
        }
        // An unpaired surrogate becomes a replacement; a unit that followed a high surrogate
        // without pairing was not consumed and is read on the next round.
        if (u >= 0xD800 && u <= 0xDFFF) {
            out.text.append(kReplacement);
        } else {
            put_code_point(out.text, u);
        }
        if (out.over()) return false;
    }
    if (i < in.size()) out.text.append(kReplacement);  // a lone last byte
    return !out.over();
}

}  // namespace

std::optional<std::string> decode_page(std::string_view body,
                                       const std::optional<std::string>& content_type,
                                       std::size_t limit) {
    Bounded out{{}, limit};
    bool ok = true;
    // A byte-order mark decides the encoding ahead of any Content-Type label, and the mark itself
    // is left out of the output.
    if (body.starts_with("\xEF\xBB\xBF")) {
        ok = decode_utf8(body.substr(3), out);
    } else if (body.starts_with("\xFF\xFE")) {
        ok = decode_utf16(body.substr(2), true, out);
    } else if (body.starts_with("\xFE\xFF")) {
        ok = decode_utf16(body.substr(2), false, out);
    } else {
        const auto chosen = from_label(charset_of(content_type));
        switch (chosen.encoding) {
            case Encoding::utf8:
                ok = decode_utf8(body, out);
                break;
            case Encoding::windows1252:
                ok = decode_windows1252(body, out);
                break;
            case Encoding::utf16le:
                ok = decode_utf16(body, true, out);
                break;
            case Encoding::utf16be:
                ok = decode_utf16(body, false, out);
                break;
            case Encoding::other:
                // decode_charset gets the same limit and replacement; when it returns no value the
                // branch below reads the body as UTF-8 instead.
                if (auto r = platform::decode_charset(body, chosen.charset_name, out.text,
                                                      out.limit, kReplacement)) {
                    ok = *r;
                } else {
                    out.text.clear();  // unknown to the system too: read as UTF-8
                    ok = decode_utf8(body, out);
                }
                break;
        }
    }
    // A decoder that passed the limit yields no text at all, not a truncated page.
    if (!ok) return std::nullopt;
    return std::move(out.text);
}

std::string charset_of(const std::optional<std::string>& content_type) {
    if (!content_type) return {};
    const auto lower = platform::ascii_lower(*content_type);
    // The parameter is found anywhere in the lowercased header, e.g. text/html;
    // Charset="ISO-8859-1" yields iso-8859-1.
    const auto pos = lower.find("charset=");
    if (pos == std::string::npos) return {};
    std::string cs = lower.substr(pos + 8);
    // One leading quote is dropped; the value then ends at the next quote, semicolon, space or
    // tab.
    if (!cs.empty() && (cs[0] == '"' || cs[0] == '\'')) cs = cs.substr(1);
    const auto end = cs.find_first_of("\"'; \t");
    return end == std::string::npos ? cs : cs.substr(0, end);
}

}  // namespace qs::site
