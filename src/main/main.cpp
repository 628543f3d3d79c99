#include <cstdio>
#include <cstring>

#include "cli/headless_host.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--automation") != 0) return qs::cli::run(argc, argv);
    return qs::shell::run_window(argc, argv);
}
