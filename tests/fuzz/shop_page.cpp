// The shop page's bytes: charset detection and decoding stay within their limit and give UTF-8.
#include <string_view>

#include "check.hpp"
#include "platform/text.hpp"
#include "site/account.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks the label the page claims; the rest is the page.
    static const char* const kLabels[] = {nullptr,
                                          "text/html",
                                          "text/html; charset=utf-8",
                                          "text/html; charset=ISO-8859-1",
                                          "text/html; charset=\"windows-1252\"",
                                          "text/html; charset=utf-16le",
                                          "text/html; charset=koi8-r",
                                          "text/html; charset=gb2312",
                                          "text/html; charset=nonsense"};
    const auto* label = kLabels[data[0] % (sizeof kLabels / sizeof *kLabels)];
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::optional<std::string> type =
        label ? std::optional<std::string>(label) : std::nullopt;
    (void)qs::site::charset_of(type);
    constexpr std::size_t kLimit = 1 << 16;
    const auto text = qs::site::decode_page(body, type, kLimit);
    if (text) {
        FUZZ_CHECK(text->size() <= kLimit);
        FUZZ_CHECK(qs::platform::is_valid_utf8(*text));
    }
    return 0;
}
