// The state file of a game folder, read leniently: what is accepted writes back and reads back
// to the same state.
#include <string_view>

#include "check.hpp"
#include "manifest/state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto state = qs::manifest::parse_state(text);
    if (!state) return 0;
    const auto written = qs::manifest::serialize_state(*state);
    const auto again = qs::manifest::parse_state(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *state);
    FUZZ_CHECK(qs::manifest::serialize_state(*again) == written);
    return 0;
}
