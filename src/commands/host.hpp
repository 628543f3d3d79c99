#pragma once
#include <filesystem>
#include <string_view>

#include "commands/json.hpp"

namespace qs::commands {

// What the core asks of its front end. The GTK shell implements it for the window; a headless
// host (command line, tests) records or prints. Every method may be called from any thread.
class Host {
public:
    virtual ~Host() = default;
    // Sends an event to the main window's page; events keep the order of the calls.
    virtual void emit(std::string_view event, const Json& payload) = 0;
    virtual void window_minimize() = 0;
    virtual void window_close() = 0;
    virtual void window_hide() = 0;
    virtual void window_show_and_focus() = 0;
    virtual void window_start_dragging() = 0;
    // Opens an address in the default browser / a folder in the file manager; false on failure.
    virtual bool open_url(std::string_view url) = 0;
    virtual bool open_folder(const std::filesystem::path& folder) = 0;
};

}  // namespace qs::commands
