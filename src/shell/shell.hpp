#pragma once

namespace qs::shell {

// Runs the set-up routine, opens the launcher window and runs its event loop until it closes.
// Returns the process exit code.
int run_window(int argc, char** argv);

}  // namespace qs::shell
