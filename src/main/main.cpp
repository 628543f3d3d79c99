#include <cstring>

#include "cli/headless_host.hpp"
#include "platform/system.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
    const int code = (argc >= 2 && std::strcmp(argv[1], "--automation") != 0)
                         ? qs::cli::run(argc, argv)
                         : qs::shell::run_window(argc, argv);
    // Background work may still be running (closing the window does not wait for a download):
    // end here rather than let static destructors pull shared objects from under it.
    qs::platform::end_process(code);
}
