#pragma once
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "commands/host.hpp"

namespace qs::cli {

// Host for the command line: every event is printed as one JSON line on standard output;
// window operations do nothing; addresses and folders are printed as "open" events.
class HeadlessHost final : public commands::Host {
public:
    explicit HeadlessHost(std::FILE* out = stdout) : out_(out) {}

    void emit(std::string_view event, const commands::Json& payload) override;
    void window_minimize() override {}
    void window_close() override {}
    void window_hide() override {}
    void window_show_and_focus() override {}
    void window_start_dragging() override {}
    bool open_url(std::string_view url) override;
    bool open_folder(const std::filesystem::path& folder) override;

    void print_line(const std::string& line);

private:
    std::FILE* out_;
    std::mutex mutex_;
};

// The command-line front end; returns the process exit code.
int run(int argc, char** argv);

}  // namespace qs::cli
