#include "platform/windows_command_line.hpp"

namespace qs::platform {

std::string quote_windows_argument(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(arg);
    }
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');  // before the closing quote
    out.push_back('"');
    return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
    // The program name is read without escapes: quotes around it, none inside (a path has none).
    std::string line;
    line.push_back('"');
    line.append(program);
    line.push_back('"');
    for (const auto& a : args) {
        line.push_back(' ');
        line += quote_windows_argument(a);
    }
    return line;
}

}  // namespace qs::platform
