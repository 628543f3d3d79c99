/*
 * Test double for the core's host interface that records each event, opened URL, opened folder and
 * window action in its own list under one mutex, plus a helper that makes a fresh temporary
 * folder. The overrides may run on any thread the core calls from, and the getters return copies
 * taken under the lock, so a test can assert while the core keeps writing.
 */
#pragma once
#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "commands/host.hpp"

namespace qs::test {

// Host that keeps what the core asked of it, for assertions.
class RecordingHost : public commands::Host {
public:
    void emit(std::string_view event, const commands::Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), payload);
    }
    void window_minimize() override { count("minimize"); }
    void window_close() override { count("close"); }
    void window_hide() override { count("hide"); }
    void window_show_and_focus() override { count("show"); }
    void window_start_dragging() override { count("drag"); }
    bool open_url(std::string_view url) override {
        std::lock_guard lock(mutex_);
        urls_.emplace_back(url);
        return true;
    }
    bool open_folder(const std::filesystem::path& folder) override {
        std::lock_guard lock(mutex_);
        folders_.push_back(folder.string());
        // The folder is logged even when refused, so a test can check both what was asked for and
        // the answer.
        return !refuse_folders;
    }
    std::atomic<bool> refuse_folders{false};  // the opener says no, as for a relative path

    std::vector<std::pair<std::string, commands::Json>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> opened_urls() const {
        std::lock_guard lock(mutex_);
        return urls_;
    }
    std::vector<std::string> opened_folders() const {
        std::lock_guard lock(mutex_);
        return folders_;
    }
    std::vector<std::string> window_calls() const {
        std::lock_guard lock(mutex_);
        return window_;
    }

private:
    // All window actions share one ordered list of tags, e.g. a minimize then a close reads as
    // "minimize", "close".
    void count(const char* what) {
        std::lock_guard lock(mutex_);
        window_.emplace_back(what);
    }
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, commands::Json>> events_;
    std::vector<std::string> urls_, folders_, window_;
};

// A fresh, empty folder under the system's temporary directory.
inline std::filesystem::path temp_dir(const std::string& tag) {
    static std::atomic<int> counter = 0;
    std::random_device rd;
    auto dir = std::filesystem::temp_directory_path() /
               ("qs-" + tag + "-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace qs::test
