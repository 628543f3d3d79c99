#pragma once
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "commands/host.hpp"

namespace qs::commands {

// Turns status texts and percents into "download-progress" events: at most one event per 100 ms,
// except that 100 % or more is always sent. One reporter per pipeline run.
class ProgressReporter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit ProgressReporter(Host& host, Clock clock = [] {
        return std::chrono::steady_clock::now();
    });

    void report(std::string_view type, double percent);

private:
    Host& host_;
    Clock clock_;
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> last_sent_;
};

}  // namespace qs::commands
