/*
 * Linux answers to the system queries, taken from sysinfo, uname, getpid and the C library.
 */
#include "platform/system.hpp"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>

namespace qs::platform {

std::uint64_t total_memory_bytes() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return 0;
    // totalram counts units of mem_unit bytes: 8 units of 1073741824 give 8 GiB; widening first
    // keeps the product from overflowing.
    return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

std::string os_name() { return "linux"; }

std::string arch_name() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    struct utsname u {};
    return uname(&u) == 0 ? std::string(u.machine) : std::string("unknown");
#endif
}

std::tm local_time(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    // localtime_r fills the local tm rather than a shared static one.
    localtime_r(&tt, &tm);
    return tm;
}

std::string kernel_release() {
    struct utsname u {};
    return uname(&u) == 0 ? std::string(u.release) : std::string();
}

int process_id() { return static_cast<int>(getpid()); }

void restrict_library_search() {}

void prepare_standard_streams() {}

void end_process(int code) {
    // Flushes every open output stream, since _exit skips the flush exit would do.
    std::fflush(nullptr);
    _exit(code);
}

}  // namespace qs::platform
