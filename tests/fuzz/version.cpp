// Version descriptions and loader profiles: parse, merge with itself, rules and library choice.
#include <string_view>

#include "check.hpp"
#include "launch/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto version = qs::launch::parse_version(text);
    if (!version) {
        FUZZ_CHECK(!version.error().empty());
        return 0;
    }
    // Merging a version with itself must keep its id, and every check after this works on the
    // merged result rather than on the parsed one.
    const auto merged = qs::launch::merge(*version, *version);
    FUZZ_CHECK(merged.id == version->id);
    // Each check below runs twice, once for each value of the flag given to machine_context, so
    // rules and library choice meet both contexts.
    for (bool quick : {false, true}) {
        const auto ctx = qs::launch::machine_context(quick);
        if (auto libs = qs::launch::select_libraries(merged.libraries, ctx)) {
            for (const auto& lib : *libs) (void)lib;
        }
        if (merged.arguments) {
            for (const auto* list : {&merged.arguments->game, &merged.arguments->jvm}) {
                for (const auto& arg : *list) {
                    // Only arguments held as Ruled have rules to evaluate; any other alternative
                    // in the game or JVM list is passed over.
                    if (const auto* ruled = std::get_if<qs::launch::Ruled>(&arg)) {
                        (void)qs::launch::rules_allow(ruled->rules, ctx);
                    }
                }
            }
        }
        for (const auto& lib : merged.libraries) {
            if (lib.rules) (void)qs::launch::rules_allow(*lib.rules, ctx);
            (void)qs::launch::maven_path(lib.name);
        }
    }
    return 0;
}
