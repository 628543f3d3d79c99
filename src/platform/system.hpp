#pragma once
#include <cstdint>
#include <string>

namespace qs::platform {

// Total physical memory in bytes (0 when it cannot be read).
std::uint64_t total_memory_bytes();

// Names used in the start line and in rule evaluation of version descriptions.
std::string os_name();          // "linux"
std::string arch_name();        // "x86_64"
std::string kernel_release();   // uname release, e.g. "6.1.0-18-amd64"
int process_id();

}  // namespace qs::platform
