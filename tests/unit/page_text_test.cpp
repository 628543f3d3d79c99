#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "site/account.hpp"

namespace {

using qs::site::decode_page;

TEST(PageText, DecodesAsBrowsersDo) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> content_type;
        std::string text;
    };
    const Case cases[] = {
        {"utf8_by_default", "caf\xC3\xA9", std::nullopt, "caf\u00e9"},
        // Each maximal ill-formed subsequence is one U+FFFD, and decoding goes on after it.
        {"utf8_lone_byte",
         "a\xFF"
         "b",
         "text/html; charset=UTF-8", "a\uFFFDb"},
        {"utf8_truncated_sequence", "a\xF0\x9F\x98", std::nullopt, "a\uFFFD"},
        {"utf8_bad_second_byte", "\xE0\x80z", std::nullopt, "\uFFFD\uFFFDz"},
        {"utf8_surrogate_encoded", "\xED\xA0\x80", std::nullopt, "\uFFFD\uFFFD\uFFFD"},
        {"latin1_label_is_windows_1252", "\x80\x9F\xE9", "text/html; charset=iso-8859-1",
         "\u20ac\u0178\u00e9"},
        {"ascii_label_is_windows_1252", "\x92", "text/html;charset=\"US-ASCII\"", "\u2019"},
        {"undefined_1252_byte_is_c1", "\x81", "text/html; charset=windows-1252", "\u0081"},
        {"other_legacy_through_iconv", "\xA4", "text/html; charset=iso-8859-15", "\u20ac"},
        {"unknown_label_is_utf8", "\xC3\xA9", "text/html; charset=x-nonsense", "\u00e9"},
        {"bom_beats_label", "\xEF\xBB\xBF\xC3\xA9", "text/html; charset=iso-8859-1", "\u00e9"},
        {"utf16le_bom_and_pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), std::nullopt,
         "\U0001F600"},
        {"utf16_lone_surrogate",
         std::string("\xFF\xFE\x00\xD8"
                     "a\x00",
                     6),
         std::nullopt, "\uFFFDa"},
        {"utf16be_label", std::string("\x00\xE9", 2), "text/html; charset=utf-16be", "\u00e9"},
    };
    for (const auto& c : cases) {
        const auto got = decode_page(c.bytes, c.content_type, 1 << 20);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.text) << c.name;
    }
}

TEST(PageText, StopsAtTheLimitWhateverTheEncoding) {
    const std::string latin(1000, '\xE9');  // two bytes each once decoded
    EXPECT_TRUE(decode_page(latin, "text/html; charset=latin1", 2000));
    EXPECT_FALSE(decode_page(latin, "text/html; charset=latin1", 1999));
    const std::string invalid(1000, '\xFF');  // three bytes each once replaced
    EXPECT_FALSE(decode_page(invalid, std::nullopt, 2999));
    EXPECT_FALSE(decode_page(std::string(3000, 'a'), "text/html; charset=iso-8859-15", 2999));
    EXPECT_EQ(decode_page(std::string(3000, 'a'), std::nullopt, 3000)->size(), 3000u);
}

}  // namespace
