// Pack manifests and the team pack summary: parse, size, summary, and the local path of every
// entry, which must stay inside the game folder.
#include <string_view>

#include "check.hpp"
#include "dev/dev.hpp"
#include "manifest/pack.hpp"
#include "platform/json.hpp"
#include "sync/sync.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto manifest = qs::manifest::parse_manifest(text);
    if (!manifest) {
        FUZZ_CHECK(!manifest.error().empty());
        return 0;
    }
    FUZZ_CHECK(manifest->is_object() && (*manifest)["files"].is_array());
    (void)qs::manifest::pack_size(*manifest);
    // The summary is a document of our own: it serialises and reads back unchanged.
    const auto summary = qs::dev::pack_summary(*manifest);
    const auto again = qs::platform::parse_json<qs::dev::Json>(summary.dump());
    FUZZ_CHECK(again && *again == summary);
    FUZZ_CHECK(summary["journal"].size() <= 8);

    const std::filesystem::path game = "/partie/jeu";
    for (const auto& entry : (*manifest)["files"]) {
        if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) continue;
        const auto local = qs::sync::local_path(entry["path"].get<std::string>());
        if (auto dest = qs::sync::safe_destination(game, local)) {
            const auto rel = dest->lexically_normal().lexically_relative(game);
            // Inside the folder: no ".." component leads out ("..0.." is a name like any other).
            FUZZ_CHECK(!rel.empty() && rel.native() != ".");
            for (const auto& part : rel) FUZZ_CHECK(part != "..");
        }
        (void)qs::manifest::cobblemon_version(entry["path"].get<std::string>());
    }
    return 0;
}
