#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace qs::commands {

struct LastLaunch {
    std::optional<std::string> error;  // empty when the game ended normally
    std::uint64_t ended_at_ms = 0;
};

struct LaunchStatus {
    bool launching = false;
    std::optional<LastLaunch> last;
};

// A newer launcher the player must install by other means (the package manager's, or by hand).
struct UpdateNotice {
    std::string version;
    bool packaged = false;  // the package manager's
    std::string entry;      // what in the launcher's own folder stops the update, when that does
};

// State shared by every command for the life of the process. Each lock is held for one field
// access only, and no two locks are ever held together.
class AppState {
public:
    std::atomic<bool> update_running{false};

    std::string selected_instance() const {
        std::lock_guard lock(selection_mutex_);
        return selected_;
    }
    void select_instance(std::string id) {
        std::lock_guard lock(selection_mutex_);
        selected_ = std::move(id);
    }

    LaunchStatus launch_status() const {
        std::lock_guard lock(launch_mutex_);
        return launch_;
    }
    bool launching() const {
        std::lock_guard lock(launch_mutex_);
        return launch_.launching;
    }
    // Starts a launch unless one is running; returns whether this call started it.
    bool try_begin_launch() {
        std::lock_guard lock(launch_mutex_);
        if (launch_.launching) return false;
        launch_.launching = true;
        launch_.last.reset();
        return true;
    }
    void end_launch(std::optional<std::string> error, std::uint64_t ended_at_ms) {
        std::lock_guard lock(launch_mutex_);
        launch_.launching = false;
        launch_.last = LastLaunch{std::move(error), ended_at_ms};
    }

    std::optional<UpdateNotice> update_notice() const {
        std::lock_guard lock(notice_mutex_);
        return notice_;
    }
    void set_update_notice(UpdateNotice notice) {
        std::lock_guard lock(notice_mutex_);
        notice_ = std::move(notice);
    }

private:
    mutable std::mutex selection_mutex_;
    std::string selected_ = "summit";
    mutable std::mutex launch_mutex_;
    LaunchStatus launch_;
    mutable std::mutex notice_mutex_;
    std::optional<UpdateNotice> notice_;
};

}  // namespace qs::commands
