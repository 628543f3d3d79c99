#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "commands/app_state.hpp"
#include "commands/host.hpp"

namespace qs::shell {

struct Shell;

// The window's side of what the core asks of its front end. Every call may come from any
// thread; the work is handed to the GTK main loop.
class WindowHost final : public commands::Host {
  public:
    explicit WindowHost(Shell& shell) : shell_(shell) {}
    void emit(std::string_view event, const commands::Json& payload) override;
    void window_minimize() override;
    void window_close() override;
    void window_hide() override;
    void window_show_and_focus() override;
    void window_start_dragging() override;
    bool open_url(std::string_view url) override;
    bool open_folder(const std::filesystem::path& folder) override;

  private:
    Shell& shell_;
};

// Everything the window owns. Created once and never destroyed: worker threads may still hold
// a reference to it while the process ends.
struct Shell {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;

    std::string token;                         // known only to the top frame's shell script
    std::atomic<std::uint64_t> generation{0};  // bumped each time a page is committed
    bool composited = false;
    bool trace_startup = false;
    std::FILE* draw_trace = nullptr;  // QUILLSTONE_DRAW_TRACE: logs/redraws.txt
    std::int64_t started_us = 0;
    std::atomic<bool> closed{false};

    // The last real button press on the page, kept for a drag the page asks for later.
    GdkEvent* last_press = nullptr;
    bool button_down = false;

    bool have_position = false;
    int x = 0, y = 0;

    std::mutex events_mutex;
    std::deque<std::pair<std::uint64_t, std::string>> events;  // generation, script
    bool drain_scheduled = false;

    std::filesystem::path data_dir;  // absolute, decided once at start-up
    // Settings handed over from the previous launcher generation, when it left some.
    std::optional<std::string> migration_script;

    commands::AppState state;
    WindowHost host{*this};

    // Set by the self-update: the installed program to start once the event loop has ended.
    std::mutex restart_mutex;
    std::optional<std::filesystem::path> restart_program;
};

// With QUILLSTONE_STARTUP_TRACE: "[shell] stage <name> <ms since start>" on the error stream.
void trace_stage(const Shell& shell, const char* name);

// Runs fn on the GTK main loop, always later (never inside the caller's stack).
void post_to_main(std::function<void()> fn);

// The app:// handler serving the compiled-in pages (with the start-up trace on, each request
// served is traced as "[shell] served <path> <ms>").
void register_page_scheme(WebKitWebContext* context, const Shell& shell);

// The top-frame scripts (shell API, migration hand-over) and the message handler.
void install_bridge(Shell& shell);
// Replaces the top-frame scripts, e.g. after the compositor changed.
void refresh_scripts(Shell& shell);

// Delivers queued events to the current page (main thread).
void drain_events(Shell& shell);

}  // namespace qs::shell
