/*
 * Registers the launcher's general commands, each marked Runs::main, and implements the handlers
 * that need more than one call. Handlers reach the shared AppState and the Host through the
 * Context: they select an instance, report the launch status and update notice, and pass window,
 * folder and address operations to the host. Most handlers return null; the rest build Json
 * replies whose members keep insertion order. The header also declares system_ram_reply, which the
 * get_system_ram command uses.
 */
#include "commands/core_commands.hpp"

#include "app_version.hpp"
#include "commands/registry.hpp"
#include "commands/table.hpp"
#include "journal/journal.hpp"
#include "manifest/catalogue.hpp"
#include "migration/migration.hpp"
#include "platform/file.hpp"
#include "platform/system.hpp"
#include "platform/text.hpp"
#include "update/update.hpp"

namespace qs::commands {

Json system_ram_reply(std::uint64_t total_bytes) {
    // Shifting by 30 converts bytes to whole GiB, rounding down: 17,300,000,000 bytes gives 16.
    const std::uint64_t total = total_bytes >> 30;
    // max leaves 2 GiB to the system and is never below 3: 16 gives 14, 6 gives 4, 5 gives 3
    // through the floor, and 1 gives 0 and then 3.
    std::uint64_t max = total < 2 ? 0 : total - 2;
    if (max < 4) max = 3;
    return {{"total", total}, {"max", max}, {"min", 3}};
}

namespace {

// An unknown id and a running launch both leave the selection as it is, and the command still
// returns null.
Reply change_instance(const Json& args, Context& ctx) {
    const auto* inst = manifest::find_instance(args.at("arg").get_ref<const std::string&>());
    if (inst == nullptr) return nullptr;
    if (ctx.state.launching()) return nullptr;
    // Stores the catalogue entry's id, not the argument string.
    ctx.state.select_instance(std::string(inst->id));
    return nullptr;
}

Reply open_game_folder(const Json& args, Context& ctx) {
    const manifest::Instance* inst = nullptr;
    // instanceId is read only when the arguments are an object holding a string under that key;
    // anything else falls back to the selected instance.
    if (args.is_object() && args.contains("instanceId") && args["instanceId"].is_string()) {
        inst = manifest::find_instance(args["instanceId"].get_ref<const std::string&>());
    }
    // An unknown instanceId also falls back to the selected instance; when that is unknown too,
    // nothing is opened.
    if (inst == nullptr) inst = manifest::find_instance(ctx.state.selected_instance());
    if (inst == nullptr) return nullptr;
    const auto folder = manifest::game_folder(*inst, ctx.data_dir);
    (void)platform::create_private_dirs(folder);
    // A failure to open is only logged as a warning; the command still returns null.
    if (!ctx.host.open_folder(folder)) {
        journal::log(journal::kWarn, "Ouverture du dossier du jeu impossible : " + folder.string());
    }
    return nullptr;
}

Reply open_external(const Json& args, Context& ctx) {
    const auto& url = args.at("url").get_ref<const std::string&>();
    const auto lower = platform::ascii_lower(url);
    // Only http and https addresses are opened, matched case-insensitively on a lowercased copy
    // while the unchanged address is passed on; other schemes are dropped silently, and the result
    // of open_url is ignored.
    if (lower.starts_with("https://") || lower.starts_with("http://")) ctx.host.open_url(url);
    return nullptr;
}

Reply get_launch_state(const Json&, Context& ctx) {
    const auto status = ctx.state.launch_status();
    Json reply;
    reply["launching"] = status.launching;
    // last stays null before the first launch ends and during a launch, since try_begin_launch
    // resets it; error is null for a normal end.
    if (status.last) {
        Json last;
        last["error"] = status.last->error ? Json(*status.last->error)
                                           : Json(nullptr);
        last["endedAt"] = status.last->ended_at_ms;
        reply["last"] = std::move(last);
    } else {
        reply["last"] = nullptr;
    }
    return reply;
}

}  // namespace

void register_core_commands(CommandTable& table) {
    table.add({"change_instance", Runs::main, {{"arg", ArgType::string}}, change_instance});
    table.add({"window_minimize", Runs::main, {}, [](const Json&, Context& ctx) -> Reply {
                   ctx.host.window_minimize();
                   return nullptr;
               }});
    table.add({"window_close", Runs::main, {}, [](const Json&, Context& ctx) -> Reply {
                   ctx.host.window_close();
                   return nullptr;
               }});
    table.add({"open_game_folder", Runs::main, {{"instanceId", ArgType::string, true}},
               open_game_folder});
    table.add({"open_external", Runs::main, {{"url", ArgType::string}}, open_external});
    table.add({"get_launcher_version", Runs::main, {},
               [](const Json&, Context&) -> Reply { return update::running_version(); }});
    table.add({"get_launch_state", Runs::main, {}, get_launch_state});
    // A newer launcher the player must install by other means, or null.
    table.add({"get_update_notice", Runs::main, {}, [](const Json&, Context& ctx) -> Reply {
                   const auto notice = ctx.state.update_notice();
                   if (!notice) return nullptr;
                   Json out{{"version", notice->version}, {"packaged", notice->packaged}};
                   // entry is added only when it is not empty, so the reply may have two or three
                   // members.
                   if (!notice->entry.empty()) out["entry"] = notice->entry;
                   return out;
               }});
    table.add({"clear_migration", Runs::main, {}, [](const Json&, Context& ctx) -> Reply {
                   migration::clear(ctx.data_dir);
                   return nullptr;
               }});
    table.add({"get_system_ram", Runs::main, {}, [](const Json&, Context&) -> Reply {
                   // The machine's total memory goes through system_ram_reply, giving {total, max,
                   // min} in GiB.
                   return system_ram_reply(platform::total_memory_bytes());
               }});
}

}  // namespace qs::commands
