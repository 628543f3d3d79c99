/*
 * Implements ProgressReporter::report, which throttles events under a mutex using the injected
 * clock.
 */
#include "commands/progress.hpp"

#include <cmath>

namespace qs::commands {

ProgressReporter::ProgressReporter(Host& host, Clock clock)
    : host_(host), clock_(std::move(clock)) {}

void ProgressReporter::report(std::string_view type, double percent) {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    const bool final = percent >= 100.0;  // false for NaN
    // Reports at 0, 50 and 120 ms send the first and third; a 100 % report always goes through and
    // restarts the window.
    if (!final && last_sent_ && now - *last_sent_ < std::chrono::milliseconds(100)) return;
    last_sent_ = now;
    Json payload = {{"type", type}, {"percent", nullptr}};
    if (std::isfinite(percent)) payload["percent"] = percent;
    host_.emit("download-progress", payload);
}

}  // namespace qs::commands
