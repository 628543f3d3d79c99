#pragma once

namespace qs::commands {

class CommandTable;

// Each module that owns commands adds them here.
void register_core_commands(CommandTable& table);
void register_dev_commands(CommandTable& table);
void register_manifest_commands(CommandTable& table);
void register_play_commands(CommandTable& table);
void register_report_commands(CommandTable& table);
void register_site_commands(CommandTable& table);
void register_all(CommandTable& table);

}  // namespace qs::commands
