#pragma once
#include <chrono>
#include <cstdlib>

namespace qs::test {

// How many times slower than a plain build the tests run here: the ThreadSanitizer test preset
// sets QUILLSTONE_TEST_SLOWDOWN, a plain build leaves it unset (1). A bound that proves a time-out
// fired before a server's pause ended, and a server pause meant to outlast the work around it,
// are both scaled by it: on a slow build they keep their meaning, on a plain one their values.
// Time-outs under test are never scaled.
inline int slowdown() {
    static const int factor = [] {
        const char* v = std::getenv("QUILLSTONE_TEST_SLOWDOWN");
        const int n = v != nullptr ? std::atoi(v) : 1;
        return n < 1 ? 1 : (n > 20 ? 20 : n);
    }();
    return factor;
}

template <class Rep, class Period>
std::chrono::duration<Rep, Period> slowed(std::chrono::duration<Rep, Period> d) {
    return d * slowdown();
}

}  // namespace qs::test
