// The previous launcher's settings file: whatever it holds, what is kept obeys the key and size
// rules, and the hand-over script carries exactly the kept values.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "migration/migration.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // A moment inside the 90 days of the seeds' dates, and one long after.
    for (const std::uint64_t now : {1'750'000'000'000ull, 4'000'000'000'000ull}) {
        const auto values = qs::migration::read_values(text, now);
        if (!values) continue;
        std::size_t total = 0;
        for (const auto& [key, value] : *values) {
            FUZZ_CHECK(qs::migration::accepted_key(key));
            FUZZ_CHECK(value.size() <= qs::migration::kMaxValueBytes);
            total += value.size();
        }
        FUZZ_CHECK(total <= qs::migration::kMaxTotalBytes);

        const auto script = qs::migration::handover_script(*values);
        const std::string_view head = "window.__QUILLSTONE_MIGRATION__ = ";
        FUZZ_CHECK(script.starts_with(head) && script.ends_with(";"));
        const auto object = nlohmann::json::parse(
            script.substr(head.size(), script.size() - head.size() - 1), nullptr, false);
        FUZZ_CHECK(object.is_object() && object.size() == values->size());
        for (const auto& [key, value] : *values) FUZZ_CHECK(object.value(key, "\x01") == value);
        // Only ASCII reaches the page's script, so no character can end the statement early.
        for (unsigned char c : script) FUZZ_CHECK(c >= 0x20 && c < 0x7f);
    }
    return 0;
}
