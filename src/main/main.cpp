#include <cstring>
#include <string>
#include <vector>

#include "cli/headless_host.hpp"
#include "platform/program.hpp"
#include "platform/system.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
    qs::platform::restrict_library_search();
    qs::platform::prepare_standard_streams();
    // The arguments as UTF-8 whatever the system's own encoding of them (UTF-16 on Windows).
    std::vector<std::string> args{argc > 0 ? argv[0] : "quillstone-launcher"};
    for (auto& a : qs::platform::start_arguments()) args.push_back(std::move(a));
    std::vector<char*> utf8_argv;
    for (auto& a : args) utf8_argv.push_back(a.data());
    utf8_argv.push_back(nullptr);
    argc = static_cast<int>(args.size());
    argv = utf8_argv.data();
    const int code = (argc >= 2 && std::strcmp(argv[1], "--automation") != 0)
                         ? qs::cli::run(argc, argv)
                         : qs::shell::run_window(argc, argv);
    // Background work may still be running (closing the window does not wait for a download):
    // end here rather than let static destructors pull shared objects from under it.
    qs::platform::end_process(code);
}
