#pragma once
#include <chrono>
#include <cstdlib>

namespace qs::test {

// How many times slower than a plain build the tests run here: the ThreadSanitizer test preset
// sets QUILLSTONE_TEST_SLOWDOWN, a plain build leaves it unset (1). A bound that proves a time-out
// fired before a server's pause ended, a server pause meant to outlast the work around it, and a
// short idle limit that must not run out during the connection's handshake are scaled by it: on a
// slow build they keep their meaning, on a plain one their values. A test that tells a time-out's
// own value apart from the server's timing keeps that value.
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
