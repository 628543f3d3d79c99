#pragma once
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace qs::platform {

// The player's local calendar time at `t` (thread-safe).
std::tm local_time(std::chrono::system_clock::time_point t);

// Total physical memory in bytes (0 when it cannot be read).
std::uint64_t total_memory_bytes();

// Names used in the start line and in rule evaluation of version descriptions.
std::string os_name();          // "linux"
std::string arch_name();        // "x86_64"
std::string kernel_release();   // uname release, e.g. "6.1.0-18-amd64"
int process_id();

// Libraries loaded by name come from the system's own folder only, never from the program's
// folder or the current one, where another account or a download could have put a file of the
// same name (Windows; nothing to do on Linux). Called first thing in the program: optional
// libraries are then loaded by their full path.
void restrict_library_search();

// Standard output and error carry UTF-8 bytes as written: on Windows the console is told so, and
// line ends are not rewritten.
void prepare_standard_streams();

// Ends the process with this exit code once the standard streams are flushed, without running
// static destructors or exit handlers: detached workers (a download, a Java install, the
// site-address fetch) may still be using the shared clients, the journal and the regular
// expressions that those destructors would free under them. Everything the launcher writes is
// already on disk by then (journal lines are written unbuffered, files are renamed into place).
[[noreturn]] void end_process(int code);

}  // namespace qs::platform
