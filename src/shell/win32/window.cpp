#include <dwmapi.h>
#include <openssl/rand.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "journal/journal.hpp"
#include "main/navigation.hpp"
#include "main/startup.hpp"
#include "main/window_config.hpp"
#include "platform/paths.hpp"
#include "platform/program.hpp"
#include "runtime/executor.hpp"
#include "shell/proxy.hpp"
#include "shell/shell.hpp"
#include "shell/win32/loader.hpp"
#include "shell/win32/win32_shell.hpp"
#include "site/network.hpp"
#include "update/update.hpp"

namespace qs::shell {

namespace {

using platform::win::narrow;
using platform::win::widen;
using win::Com;
using win::handler;

constexpr const wchar_t* kWindowClass = L"QuillstoneStudiosWindow";
constexpr UINT_PTR kExitTimer = 1;
// How long the end waits for the runtime's processes to let go of the web view's folder.
constexpr UINT kExitWaitMs = 15000;
// The page's own background, painted before its first frame (no white flash).
constexpr COLORREF kBackground = RGB(0x0a, 0x0e, 0x18);

Shell* g_shell = nullptr;
UINT g_hand_over_message = 0;

std::string hresult_text(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(hr));
    return buf;
}

std::string random_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("aléa indisponible");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

void show_error_box(HWND owner, const std::string& text) {
    ::MessageBoxW(owner, widen(text).c_str(), widen(app::kWindowTitle).c_str(),
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// Journalled as the panic hook would, said on the error stream and to the player (a window
// program has no terminal), then a plain error status: nothing crashed.
int report_startup_failure(HWND owner, const std::string& detail,
                           const std::string& player_text = {}) {
    const std::string message = std::string(app::kStartupFailure) + " : " + detail;
    journal::log(journal::kError, "Panique : " + message);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    show_error_box(owner, player_text.empty() ? message : player_text + "\n\n" + message);
    return 1;
}

// The web view's cache and storage: a cache of many megabytes does not belong in the roaming
// profile, which Windows copies at every sign-in; never the default folder beside the program,
// which is read-only once installed. QUILLSTONE_DATA_DIR keeps everything under that folder.
std::filesystem::path web_view_folder(const Shell& shell) {
    if (platform::env("QUILLSTONE_DATA_DIR")) return shell.data_dir / "webview";
    PWSTR local = nullptr;
    std::filesystem::path dir;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local))) {
        dir = std::filesystem::path(std::wstring(local)) / L"brambleton-launcher" / L"webview";
    } else {
        dir = shell.data_dir / "webview";
    }
    if (local != nullptr) ::CoTaskMemFree(local);
    return dir;
}

// --- the environment's options: WebView2EnvironmentOptions.h needs WRL, so they are ours ------

class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions {
  public:
    EnvironmentOptions(std::wstring arguments, std::wstring language)
        : arguments_(std::move(arguments)), language_(std::move(language)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
            *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return give(arguments_, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        arguments_ = value != nullptr ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give(language_, value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
        language_ = value != nullptr ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return give(win::kMinimumRuntime, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (allow == nullptr) return E_POINTER;
        *allow = FALSE;  // the pages sign in with the site's own accounts only
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
        return E_NOTIMPL;
    }

  private:
    static HRESULT give(std::wstring_view text, LPWSTR* out) {
        if (out == nullptr) return E_POINTER;
        *out = win::give_string(text);
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    std::atomic<ULONG> refs_{1};
    std::wstring arguments_;
    std::wstring language_;
};

std::wstring browser_arguments() {
    std::wstring out;
    // Builds with the local network override only: every connection goes to the local servers.
    if (auto proxy = web_view_proxy()) out = L"--proxy-server=" + widen(*proxy);
    return out;
}

// --- start-up, continued on the UI thread as the runtime answers -----------------------------

void layout(Shell& shell) {
    if (!shell.controller || shell.window == nullptr) return;
    RECT bounds{};
    ::GetClientRect(shell.window, &bounds);
    shell.controller->put_Bounds(bounds);
}

HRESULT configure_settings(Shell& shell) {
    Com<ICoreWebView2Settings> settings;
    HRESULT hr = shell.view->get_Settings(settings.put());
    if (FAILED(hr) || !settings) return FAILED(hr) ? hr : E_FAIL;
    // No browser behaviour: developer tools, status bar, zoom, host objects, default dialogs.
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_IsScriptEnabled(TRUE);
    auto s3 = settings.as<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3);
    auto s4 = settings.as<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4);
    auto s5 = settings.as<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5);
    auto s6 = settings.as<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6);
    auto s9 = settings.as<ICoreWebView2Settings9>(IID_ICoreWebView2Settings9);
    if (!s3 || !s4 || !s5 || !s6 || !s9) return E_NOINTERFACE;
    // F5, Ctrl+P, F12, zoom keys…; editing keys stay.
    s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    s4->put_IsPasswordAutosaveEnabled(FALSE);
    s4->put_IsGeneralAutofillEnabled(FALSE);
    s5->put_IsPinchZoomEnabled(FALSE);
    s6->put_IsSwipeNavigationEnabled(FALSE);
    // The bridge drives the drag itself; the runtime's regions would maximise on a double click.
    s9->put_IsNonClientRegionSupportEnabled(FALSE);
    return S_OK;
}

void close_window(Shell& shell) {
    post_to_main([&shell] {
        if (!shell.closed && shell.window != nullptr) ::PostMessageW(shell.window, WM_CLOSE, 0, 0);
    });
}

// The self-update task, once per start, now that the window exists to show its progress. Once
// the new version is on its way this launcher ends as the player would close it: a tree swapped
// in place is started by this process after its end (restart_program); the installer the
// Windows update hands over to waits for this process to end, then starts the new launcher.
void start_update(Shell& shell) {
    const update::Restart restart = [&shell](const std::filesystem::path& program) {
        {
            std::lock_guard lock(shell.restart_mutex);
            shell.restart_program = program;
        }
        close_window(shell);
        return std::optional<std::string>();
    };
    runtime::shared().spawn([&shell, restart] {
        auto installer = update::self_installer(restart);
        if (installer.install) {
            installer.install = [&shell, install = std::move(installer.install)](
                                    const std::string& bytes, const update::Offer& offer) {
                auto error = install(bytes, offer);
                if (!error) close_window(shell);
                return error;
            };
        }
        update::run_task(update::TaskEnv{&shell.state, shell.host, update::configured_settings(),
                                         std::move(installer)});
    });
}

void start_page(Shell& shell) {
    shell.ready = true;
    trace_stage(shell, "scripts-added");
    shell.view->Navigate(widen(app::kEntryPage).c_str());
    ::ShowWindow(shell.window, SW_SHOW);
    ::UpdateWindow(shell.window);
    trace_stage(shell, "window-shown");
    start_update(shell);
}

HRESULT on_controller(Shell& shell, HRESULT result, ICoreWebView2Controller* controller) {
    if (shell.closed) return S_OK;
    if (FAILED(result) || controller == nullptr) {
        journal::log(journal::kError, "WebView2 : contrôleur non créé (" +
                                          hresult_text(FAILED(result) ? result : E_FAIL) + ")");
        fail_startup(shell, "contrôleur WebView2 non créé");
        return S_OK;
    }
    shell.controller = Com<ICoreWebView2Controller>::share(controller);
    HRESULT hr = controller->get_CoreWebView2(shell.view.put());
    if (FAILED(hr) || !shell.view || !shell.view.as<ICoreWebView2_22>(IID_ICoreWebView2_22)) {
        journal::log(journal::kError, "WebView2 : runtime trop ancien pour la fenêtre");
        fail_startup(shell, "runtime WebView2 trop ancien");
        return S_OK;
    }
    trace_stage(shell, "controller");
    // The page's own background until its first frame; only opaque colours are allowed with
    // windowed hosting.
    if (auto c2 = shell.controller.as<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
        c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, GetRValue(kBackground),
                                                          GetGValue(kBackground),
                                                          GetBValue(kBackground)});
    }
    layout(shell);
    shell.controller->put_IsVisible(TRUE);
    for (const auto step : {configure_settings(shell), install_page_handler(shell),
                            install_bridge(shell), install_rules(shell),
                            install_local_network_certificates(shell)}) {
        if (FAILED(step)) {
            journal::log(journal::kError, "WebView2 : réglage de la vue refusé (" +
                                              hresult_text(step) + ")");
            fail_startup(shell, "vue WebView2 non réglée");
            return S_OK;
        }
    }
    install_scripts(shell, [&shell](HRESULT added) {
        if (shell.closed) return;
        if (FAILED(added)) {
            journal::log(journal::kError,
                         "WebView2 : script de la page refusé (" + hresult_text(added) + ")");
            fail_startup(shell, "scripts de la page refusés");
            return;
        }
        start_page(shell);
    });
    return S_OK;
}

HRESULT on_environment(Shell& shell, HRESULT result, ICoreWebView2Environment* environment,
                       const std::filesystem::path& folder) {
    if (shell.closed) return S_OK;
    if (FAILED(result) || environment == nullptr) {
        if (result == E_ACCESSDENIED || result == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) ||
            result == HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT)) {
            journal::log(journal::kError,
                         "WebView2 : dossier du web view refusé : " + narrow(folder.wstring()));
            fail_startup(shell, "dossier du web view refusé (" + narrow(folder.wstring()) + ")");
        } else {
            journal::log(journal::kError, "WebView2 : environnement non créé (" +
                                              hresult_text(FAILED(result) ? result : E_FAIL) + ")");
            fail_startup(shell, "environnement WebView2 non créé");
        }
        return S_OK;
    }
    shell.environment = Com<ICoreWebView2Environment>::share(environment);
    trace_stage(shell, "environment");
    // The end waits for the runtime's processes: storage written just before (a sign-in, the
    // migration take-over) is then on disk, and no web process outlives the launcher.
    if (auto env5 = shell.environment.as<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5)) {
        EventRegistrationToken token{};
        env5->add_BrowserProcessExited(
            handler<ICoreWebView2BrowserProcessExitedEventHandler>(
                IID_ICoreWebView2BrowserProcessExitedEventHandler,
                [&shell](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
                    shell.browser_exited = true;
                    if (shell.closed) ::PostQuitMessage(shell.status);
                    return S_OK;
                })
                .get(),
            &token);
    }
    const HRESULT hr = environment->CreateCoreWebView2Controller(
        shell.window, handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                          IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                          [&shell](HRESULT r, ICoreWebView2Controller* c) {
                              return on_controller(shell, r, c);
                          })
                          .get());
    if (FAILED(hr)) on_controller(shell, hr, nullptr);
    return S_OK;
}

// --- windows ---------------------------------------------------------------------------------

// Ends the window: the web view is closed, then the loop waits (bounded) for the runtime's
// processes to end before it stops.
void end_window(Shell& shell) {
    shell.closed = true;
    const bool wait = shell.controller && shell.environment && !shell.browser_exited &&
                      shell.environment.as<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5);
    if (shell.controller) shell.controller->Close();
    shell.view.reset();
    shell.controller.reset();
    if (!wait) {
        ::PostQuitMessage(shell.status);
        return;
    }
    ::SetTimer(shell.messages, kExitTimer, kExitWaitMs, nullptr);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    Shell* shell = g_shell;
    if (shell == nullptr) return ::DefWindowProcW(hwnd, message, wparam, lparam);
    switch (message) {
        case WM_SIZE:
            if (shell->controller) {
                if (wparam == SIZE_MINIMIZED) {
                    // A child web view is not told: document.hidden follows this.
                    shell->controller->put_IsVisible(FALSE);
                } else {
                    layout(*shell);
                    if (::IsWindowVisible(hwnd)) shell->controller->put_IsVisible(TRUE);
                }
            }
            return 0;
        case WM_ACTIVATE:
            // The page's focus and blur (its idle rule) follow the window.
            if (LOWORD(wparam) != WA_INACTIVE && shell->controller) {
                shell->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            }
            break;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                           suggested->right - suggested->left, suggested->bottom - suggested->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            layout(*shell);
            return 0;
        }
        case WM_CLOSE:
            ::DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            shell->window = nullptr;
            end_window(*shell);
            return 0;
        default:
            break;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

void run_posted(Shell& shell) {
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(shell.posted_mutex);
            if (shell.posted.empty()) return;
            fn = std::move(shell.posted.front());
            shell.posted.pop_front();
        }
        fn();
    }
}

LRESULT CALLBACK messages_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    Shell* shell = g_shell;
    if (shell != nullptr) {
        if (message == kRunPosted) {
            run_posted(*shell);
            return 0;
        }
        if (message == WM_TIMER && wparam == kExitTimer) {
            ::KillTimer(hwnd, kExitTimer);
            journal::log(journal::kWarn, "WebView2 : fin des processus non confirmée");
            ::PostQuitMessage(shell->status);
            return 0;
        }
        if (g_hand_over_message != 0 && message == g_hand_over_message) {
            journal::log(journal::kInfo, "Launcher relancé : fenêtre ramenée au premier plan");
            shell->host.window_show_and_focus();
            return 1;
        }
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

bool make_messages_window(Shell& shell) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = messages_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = shell.messages_class.c_str();
    ::RegisterClassExW(&wc);
    shell.messages = ::CreateWindowExW(0, shell.messages_class.c_str(), L"", 0, 0, 0, 0, 0,
                                       HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    return shell.messages != nullptr;
}

bool make_window(Shell& shell) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hIcon = ::LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
    wc.hIconSm = wc.hIcon;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = ::CreateSolidBrush(kBackground);
    wc.lpszClassName = kWindowClass;
    ::RegisterClassExW(&wc);
    // No frame, no resize; the taskbar button minimises and restores.
    shell.window = ::CreateWindowExW(WS_EX_APPWINDOW, kWindowClass,
                                     widen(app::kWindowTitle).c_str(),
                                     WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN,
                                     0, 0, app::kWindowWidth, app::kWindowHeight, nullptr, nullptr,
                                     wc.hInstance, nullptr);
    if (shell.window == nullptr) return false;
    // Logical pixels at the window's scale, centred on the work area of the primary screen.
    UINT dpi = ::GetDpiForWindow(shell.window);
    if (dpi == 0) dpi = USER_DEFAULT_SCREEN_DPI;
    const int width = ::MulDiv(app::kWindowWidth, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
    const int height = ::MulDiv(app::kWindowHeight, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    RECT work{0, 0, width, height};
    if (::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
        work = monitor.rcWork;
    }
    const int x = work.left + ((work.right - work.left) - width) / 2;
    const int y = work.top + ((work.bottom - work.top) - height) / 2;
    ::SetWindowPos(shell.window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    // Windows 11 rounds the frameless window (earlier systems ignore the attribute).
    const DWORD round = 2;  // DWMWCP_ROUND
    ::DwmSetWindowAttribute(shell.window, 33 /* DWMWA_WINDOW_CORNER_PREFERENCE */, &round,
                            sizeof round);
    return true;
}

// --- single instance -------------------------------------------------------------------------

// A second start finds the first one's message window, lets it take the foreground, asks it to
// show its window, and ends.
void hand_over(Shell& shell) {
    HWND first = nullptr;
    for (int attempt = 0; attempt < 40 && first == nullptr; ++attempt) {
        first = ::FindWindowExW(HWND_MESSAGE, nullptr, shell.messages_class.c_str(), nullptr);
        if (first == nullptr) ::Sleep(250);  // the first launcher is still starting
    }
    journal::log(journal::kInfo, "Launcher déjà ouvert : la fenêtre existante prend le relais");
    if (first == nullptr) return;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(first, &pid);
    if (pid != 0) ::AllowSetForegroundWindow(pid);
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutW(first, g_hand_over_message, 0, 0, SMTO_ABORTIFHUNG, 10000, &answer);
}

// --- the opener: ShellExecuteExW may block, never on the UI thread ----------------------------

void shell_execute(std::wstring target, const wchar_t* verb, std::string failure) {
    std::thread([target = std::move(target), verb, failure = std::move(failure)] {
        const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED |
                                                          COINIT_DISABLE_OLE1DDE);
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        info.lpVerb = verb;
        info.lpFile = target.c_str();
        info.nShow = SW_SHOWNORMAL;
        if (!::ShellExecuteExW(&info) && !failure.empty()) {
            journal::log(journal::kWarn, failure);
        }
        if (SUCCEEDED(com)) ::CoUninitialize();
    }).detach();
}

}  // namespace

// --- shared with the other files of the shell ----------------------------------------------------

long long elapsed_ms(const Shell& shell) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 shell.started)
        .count();
}

void trace_stage(const Shell& shell, const char* name) {
    if (!shell.trace_startup) return;
    std::fprintf(stderr, "[shell] stage %s %lld\n", name, elapsed_ms(shell));
}

void post_to_main(std::function<void()> fn) {
    Shell* shell = g_shell;
    if (shell == nullptr) return;
    bool first = false;
    {
        std::lock_guard lock(shell->posted_mutex);
        first = shell->posted.empty();
        shell->posted.push_back(std::move(fn));
    }
    if (first && shell->messages != nullptr) ::PostMessageW(shell->messages, kRunPosted, 0, 0);
}

void fail_startup(Shell& shell, const std::string& detail) {
    if (shell.status != 0) return;  // one failure is enough
    shell.status = 1;
    // Called from the runtime's callbacks: the message box's own loop runs once this one has
    // returned, not inside it.
    post_to_main([&shell, detail] {
        report_startup_failure(shell.window, detail);
        if (shell.window != nullptr) {
            ::DestroyWindow(shell.window);
        } else if (!shell.closed) {
            end_window(shell);
        }
    });
}

// --- Host ----------------------------------------------------------------------------------------

void WindowHost::window_minimize() {
    post_to_main([&shell = shell_] {
        if (!shell.closed) ::ShowWindow(shell.window, SW_MINIMIZE);
    });
}

void WindowHost::window_close() {
    post_to_main([&shell = shell_] {
        if (!shell.closed) ::PostMessageW(shell.window, WM_CLOSE, 0, 0);
    });
}

void WindowHost::window_hide() {
    post_to_main([&shell = shell_] {
        if (shell.closed) return;
        ::ShowWindow(shell.window, SW_HIDE);  // the position is kept
        if (shell.controller) shell.controller->put_IsVisible(FALSE);
    });
}

void WindowHost::window_show_and_focus() {
    post_to_main([&shell = shell_] {
        if (shell.closed || !shell.ready) return;
        ::ShowWindow(shell.window, ::IsIconic(shell.window) ? SW_RESTORE : SW_SHOW);
        if (shell.controller) shell.controller->put_IsVisible(TRUE);
        ::SetForegroundWindow(shell.window);
        if (shell.controller) {
            shell.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        }
    });
}

void WindowHost::window_start_dragging() {
    post_to_main([&shell = shell_] {
        if (shell.closed) return;
        // Only while the primary button is still down: a late request after the release would
        // otherwise glue the window to the pointer.
        const int primary = ::GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
        if ((::GetAsyncKeyState(primary) & 0x8000) == 0) return;
        POINT cursor{};
        ::GetCursorPos(&cursor);
        ::ReleaseCapture();
        ::SendMessageW(shell.window, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
    });
}

bool WindowHost::open_url(std::string_view url) {
    // Only web addresses the rules checked; the system would run anything else.
    const auto parts = app::split_url(url);
    if (parts.scheme != "http" && parts.scheme != "https") return false;
    shell_execute(widen(url), L"open", {});
    return true;
}

bool WindowHost::open_folder(const std::filesystem::path& folder) {
    // A file in the folder's place is never run.
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        journal::log(journal::kWarn,
                     "Ouverture du dossier impossible : " + narrow(folder.wstring()));
        return false;
    }
    shell_execute(folder.wstring(), L"explore",
                  "Ouverture du dossier impossible : " + narrow(folder.wstring()));
    return true;
}

// --- entry -----------------------------------------------------------------------------------------

int run_window(int argc, char** argv) {
    static Shell* shell = new Shell();
    g_shell = shell;
    shell->started = std::chrono::steady_clock::now();
    shell->trace_startup = platform::env("QUILLSTONE_STARTUP_TRACE").has_value();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) shell->automation = true;
    }
    // Before any window: sharp pages on every screen, each at its own scale.
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    // One launcher per session. A window driven by tests is never merged with another; when
    // another account holds the name, run on our own.
    const std::string id = app::application_id(site::compiled_network().domains[0]);
    shell->messages_class = widen(id);
    g_hand_over_message = ::RegisterWindowMessageW(widen(id + ".show").c_str());
    bool second = false;
    if (!shell->automation) {
        shell->instance = ::CreateMutexW(nullptr, FALSE, widen("Local\\" + id).c_str());
        second = shell->instance != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS;
    }

    const auto startup = app::run_setup(/*background_tasks=*/false);
    shell->data_dir = startup.data_dir;
    trace_stage(*shell, "setup");
    if (second) {
        hand_over(*shell);
        return 0;
    }
    if (!make_messages_window(*shell)) {
        return report_startup_failure(nullptr, "fenêtre de messages non créée");
    }
    app::start_background_tasks(startup);
    // Before the window exists, so the hand-over script is in place for the first page.
    shell->migration_script = app::take_over_migration(startup);

    // The runtime, before any window: none, or one too old, is said to the player at once.
    auto loader = win::load_webview2_loader();
    if (!loader) {
        journal::log(journal::kError, "WebView2 : " + loader.error());
        return report_startup_failure(nullptr, loader.error());
    }
    const auto runtime = win::runtime_version(*loader);
    if (!runtime.usable) {
        journal::log(journal::kError,
                     runtime.version.empty()
                         ? std::string("WebView2 : runtime absent")
                         : "WebView2 : runtime " + runtime.version + " trop ancien (" +
                               narrow(win::kMinimumRuntime) + " au moins)");
        return report_startup_failure(
            nullptr, runtime.version.empty() ? "runtime WebView2 absent" : "runtime WebView2 trop ancien",
            "Quillstone Studios a besoin de « Microsoft Edge WebView2 Runtime ».\n"
            "Installe-le depuis sa page officielle :\n" +
                std::string(win::kRuntimeDownloadPage) + "\npuis relance le launcher.");
    }
    journal::log(journal::kInfo, "WebView2 : runtime " + runtime.version);
    trace_stage(*shell, "runtime");

    try {
        shell->token = random_token();
    } catch (const std::exception& e) {
        return report_startup_failure(nullptr, e.what());
    }
    if (!make_window(*shell)) return report_startup_failure(nullptr, "fenêtre non créée");
    trace_stage(*shell, "window-built");

    const auto folder = web_view_folder(*shell);
    auto options = Com<ICoreWebView2EnvironmentOptions>::adopt(
        new EnvironmentOptions(browser_arguments(), L"fr-FR"));
    const HRESULT hr = loader->create_environment(
        nullptr, folder.c_str(), options.get(),
        handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [folder](HRESULT r, ICoreWebView2Environment* e) {
                return on_environment(*g_shell, r, e, folder);
            })
            .get());
    if (FAILED(hr)) on_environment(*shell, hr, nullptr, folder);

    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    shell->closed = true;
    shell->environment.reset();

    std::optional<std::filesystem::path> restart;
    {
        std::lock_guard lock(shell->restart_mutex);
        restart = shell->restart_program;
    }
    // The new launcher must find the name free rather than hand over to this ending one.
    if (shell->instance != nullptr) {
        ::CloseHandle(shell->instance);
        shell->instance = nullptr;
    }
    ::DestroyWindow(shell->messages);
    shell->messages = nullptr;
    if (restart && shell->status == 0) {
        if (auto started = platform::start_program(*restart, platform::start_arguments());
            !started) {
            update::report_restart_failure(started.error());
            return 1;
        }
    }
    return shell->status;
}

}  // namespace qs::shell
