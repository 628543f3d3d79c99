#pragma once
#include "shell/win32/webview2.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/app_state.hpp"
#include "commands/host.hpp"

namespace qs::shell {

struct Shell;

// The window's side of what the core asks of its front end. Every call may come from any
// thread; the work is handed to the UI thread.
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
// a reference to it while the process ends. WebView2 objects live on the UI thread only (a
// single-threaded apartment); workers reach it through post_to_main.
struct Shell {
    HWND window = nullptr;    // the launcher window
    HWND messages = nullptr;  // message-only: posted work and the second start's hand-over
    HANDLE instance = nullptr;
    std::wstring messages_class;

    win::Com<ICoreWebView2Environment> environment;
    win::Com<ICoreWebView2Controller> controller;
    win::Com<ICoreWebView2> view;

    std::string token;                         // known only to the top document's shell script
    std::atomic<std::uint64_t> generation{0};  // bumped each time a top document starts loading
    bool trace_startup = false;
    bool automation = false;
    std::chrono::steady_clock::time_point started;
    std::atomic<bool> closed{false};
    bool ready = false;            // the page is loading: the start-up is over
    bool browser_exited = false;   // the runtime's processes have ended
    int status = 0;                // the process's exit code

    std::mutex events_mutex;
    std::deque<std::pair<std::uint64_t, std::string>> events;  // generation, message
    bool drain_scheduled = false;

    std::mutex posted_mutex;
    std::deque<std::function<void()>> posted;

    std::filesystem::path data_dir;  // absolute, decided once at start-up
    // Settings handed over from the previous launcher generation, when it left some.
    std::optional<std::string> migration_script;

    commands::AppState state;
    WindowHost host{*this};

    // Set by the self-update: the installed program to start once the window has closed.
    std::mutex restart_mutex;
    std::optional<std::filesystem::path> restart_program;
};

// The message the message-only window runs posted work on.
inline constexpr UINT kRunPosted = WM_APP + 1;

// With QUILLSTONE_STARTUP_TRACE: "[shell] stage <name> <ms since start>" on the error stream.
void trace_stage(const Shell& shell, const char* name);
long long elapsed_ms(const Shell& shell);

// Runs fn on the UI thread, always later (never inside the caller's stack).
void post_to_main(std::function<void()> fn);

// The start-up failed after the message loop began: message box, journal, error status, and
// the window closes.
void fail_startup(Shell& shell, const std::string& detail);

// Answers every request under the page origin from the compiled-in pages.
HRESULT install_page_handler(Shell& shell);

// The document-created scripts (shell API, migration hand-over); `done` runs once both are
// in place, or with the error that kept one out.
void install_scripts(Shell& shell, std::function<void(HRESULT)> done);
// The page's messages and the generation of its documents.
HRESULT install_bridge(Shell& shell);
// Delivers queued events to the current page (UI thread).
void drain_events(Shell& shell);

// Navigation, new-window, frame, download and page-process rules, dialogs, permissions and menus.
HRESULT install_rules(Shell& shell);

// With the local network override: its authority's certificates are accepted, no other.
HRESULT install_local_network_certificates(Shell& shell);

}  // namespace qs::shell
