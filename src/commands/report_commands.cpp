// « Créer un rapport pour le staff »: the report is made on a worker, written into the player's
// Downloads folder, and its folder shown.
#include "commands/registry.hpp"
#include "commands/table.hpp"
#include "journal/journal.hpp"
#include "platform/user_folders.hpp"
#include "report/report.hpp"

namespace qs::commands {

namespace {

Reply create_report(const Json&, Context& ctx) {
    report::Options options{.data_dir = ctx.data_dir, .home = platform::home_folder()};
    const auto made = report::create(options);
    if (!made) {
        journal::log(journal::kWarn, "Rapport impossible : " + made.error());
        return Json{{"success", false}, {"error", "Rapport impossible : " + made.error()}};
    }
    ctx.host.open_folder(made->parent_path());
    return Json{{"success", true},
                {"name", made->filename().string()},
                {"folder", report::scrub(made->parent_path().string(), options.home)}};
}

}  // namespace

void register_report_commands(CommandTable& table) {
    table.add({"create_report", Runs::task, {}, create_report});
}

}  // namespace qs::commands
