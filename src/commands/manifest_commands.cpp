/*
 * Implements two information commands, run as tasks, which read public instance manifests through
 * the shared manifest cache. Team instances and unknown ids never reach the cache:
 * get_install_info reports them as not installed with size 0, and get_optional_mods gives an empty
 * list. A failed manifest fetch is folded into the same empty answers.
 */
#include "commands/registry.hpp"
#include "commands/table.hpp"
#include "manifest/catalogue.hpp"
#include "manifest/pack.hpp"
#include "manifest/state.hpp"
#include "site/network.hpp"

namespace qs::commands {

namespace {

// The information commands read public manifests through the 300-second cache.
std::expected<manifest::Manifest, std::string> cached_manifest(const manifest::Instance& inst) {
    // The cache is keyed by the instance's manifest address; the lambda tells it how to download a
    // given address through the public manifest client.
    return manifest::shared_cache().fetch(
        manifest::manifest_url(inst, site::network()), [](const std::string& url) {
            return manifest::fetch_public(manifest::public_manifest_client(), url);
        });
}

Reply get_install_info(const Json& args, Context& ctx) {
    const auto* inst = manifest::find_instance(args.at("arg").get_ref<const std::string&>());
    if (inst == nullptr || inst->team) return Json{{"installed", false}, {"sizeBytes", 0}};
    // An installed game answers at once with size 0, without fetching the manifest.
    if (manifest::is_installed(manifest::game_folder(*inst, ctx.data_dir))) {
        return Json{{"installed", true}, {"sizeBytes", 0}};
    }
    const auto m = cached_manifest(*inst);
    // A failed fetch also reports size 0.
    const std::uint64_t size = m ? manifest::pack_size(*m) : 0;
    return Json{{"installed", false}, {"sizeBytes", size}};
}

Reply get_optional_mods(const Json& args, Context&) {
    Json mods = Json::array();
    const auto* inst = manifest::find_instance(args.at("arg").get_ref<const std::string&>());
    if (inst != nullptr && !inst->team) {
        if (const auto m = cached_manifest(*inst)) {
            for (const auto& entry : m->at("files")) {
                // Skips entries that are not objects or have no string type, and keeps only
                // OPTIONAL_ON and OPTIONAL_OFF ones.
                if (!entry.is_object()) continue;
                const auto type = entry.find("type");
                if (type == entry.end() || !type->is_string()) continue;
                const auto& t = type->get_ref<const std::string&>();
                if (t != "OPTIONAL_ON" && t != "OPTIONAL_OFF") continue;
                const auto name = entry.find("name");
                mods.push_back(
                    Json{{"name", name == entry.end() ? Json(nullptr) : *name}, {"type", t}});
            }
        }
    }
    // success is always true, even when the list is empty because the instance is unknown or the
    // fetch failed.
    return Json{{"success", true}, {"mods", std::move(mods)}};
}

}  // namespace

void register_manifest_commands(CommandTable& table) {
    table.add({"get_install_info", Runs::task, {{"arg", ArgType::string}}, get_install_info});
    table.add({"get_optional_mods", Runs::task, {{"arg", ArgType::string}}, get_optional_mods});
}

}  // namespace qs::commands
