// The journal's credential masking on any bytes: a credential flag is never followed by anything
// but the mask, and a known secret placed after one never comes out.
#include <cctype>
#include <string>
#include <string_view>

#include "check.hpp"
#include "journal/journal.hpp"
#include "platform/text.hpp"

namespace {
constexpr std::string_view kSecret = "QsFuzzSecretToken0123456789";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string masked = qs::journal::mask(input);
    // Every flag left in the output with a value after it (up to white space) shows the mask.
    const std::string lower = qs::platform::ascii_lower(masked);
    for (std::string_view flag : {"--accesstoken", "--uuid", "--xuid", "--clientid"}) {
        for (auto at = lower.find(flag); at != std::string::npos; at = lower.find(flag, at + 1)) {
            const auto after = at + flag.size();
            if (after < lower.size() && (lower[after] == ' ' || lower[after] == '=') &&
                after + 1 < lower.size() &&
                !std::isspace(static_cast<unsigned char>(lower[after + 1]))) {
                FUZZ_CHECK(lower.compare(after + 1, 3, "***") == 0);
            }
        }
    }
    // A secret given after its flag, whatever surrounds it, does not survive. (Input that already
    // holds the secret's text outside any flag shows it legitimately.)
    if (input.find(kSecret) != std::string_view::npos) return 0;
    const std::string line =
        std::string(input) + " --accessToken " + std::string(kSecret) + " " + std::string(input);
    const std::string out = qs::journal::mask(line);
    if (out.find(kSecret) != std::string::npos) {
        // Only a flag right before ours can take our flag as its value; nothing else may.
        const std::string lin = qs::platform::ascii_lower(std::string(input));
        bool flag_before = false;
        for (std::string_view flag : {"--accesstoken", "--uuid", "--xuid", "--clientid"}) {
            flag_before = flag_before || lin.ends_with(flag);
        }
        FUZZ_CHECK(flag_before);
    }
    return 0;
}
