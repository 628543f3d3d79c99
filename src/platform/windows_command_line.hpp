#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qs::platform {

// One argument quoted so that the C runtime of the started program (CommandLineToArgvW and the
// Microsoft C runtime's parser) hands it back unchanged: quotes only when needed (empty, space,
// tab, quote), each quote preceded by a backslash, and the backslashes that end up before a quote
// (escaped or closing) doubled.
std::string quote_windows_argument(std::string_view arg);

// The whole command line: the program (quoted the same way) then each argument.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace qs::platform
