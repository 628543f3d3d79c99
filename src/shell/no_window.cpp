#include <cstdio>

#include "shell/shell.hpp"

namespace qs::shell {

// Front end of builds made without the window (sanitizer builds): only the command line works.
int run_window(int, char**) {
    std::fputs("Cette version du launcher a été construite sans fenêtre ; "
               "utilise « quillstone-launcher --help ».\n",
               stderr);
    return 64;
}

}  // namespace qs::shell
