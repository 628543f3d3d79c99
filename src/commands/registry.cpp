/*
 * Fills one table with every module's commands, in a fixed module order.
 */
#include "commands/registry.hpp"

#include "commands/table.hpp"

namespace qs::commands {

void register_all(CommandTable& table) {
    register_core_commands(table);
    register_dev_commands(table);
    register_manifest_commands(table);
    register_play_commands(table);
    register_report_commands(table);
    register_site_commands(table);
}

}  // namespace qs::commands
