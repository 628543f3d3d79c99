#include <string>

#include "journal/journal.hpp"
#include "main/navigation.hpp"
#include "main/window_config.hpp"
#include "shell/win32/win32_shell.hpp"

namespace qs::shell {

namespace {

using win::Com;
using win::handler;

std::string uri_of(LPWSTR text) { return win::take_string(text); }

// The top document: the rule is final at the start (the runtime raises this for the main frame
// only, and again on redirects). A cancelled navigation leaves the page as it was.
HRESULT on_navigation_starting(Shell& shell, ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR text = nullptr;
    if (FAILED(args->get_Uri(&text))) return args->put_Cancel(TRUE);
    const auto uri = uri_of(text);
    const auto rule = app::navigation_rule(uri);
    if (rule.verdict == app::Verdict::load) return S_OK;
    args->put_Cancel(TRUE);
    app::carry_out(rule, uri, shell.host);
    return S_OK;
}

// A frame: a click on an outside link opens the browser; any other frame load goes on and the
// page's frame policy decides.
HRESULT on_frame_navigation_starting(Shell& shell, ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR text = nullptr;
    if (FAILED(args->get_Uri(&text))) return S_OK;
    const auto uri = uri_of(text);
    BOOL gesture = FALSE;
    args->get_IsUserInitiated(&gesture);
    const auto rule = app::navigation_rule(uri);
    switch (app::at_navigation_start(rule, gesture != FALSE)) {
        case app::Step::load:
        case app::Step::wait_for_response:
            return S_OK;
        case app::Step::open_in_browser:
        case app::Step::refuse:
            args->put_Cancel(TRUE);
            app::carry_out(rule, uri, shell.host);
            return S_OK;
    }
    return S_OK;
}

HRESULT on_frame_created(Shell& shell, ICoreWebView2FrameCreatedEventArgs* args) {
    Com<ICoreWebView2Frame> frame;
    if (FAILED(args->get_Frame(frame.put())) || !frame) return S_OK;
    auto frame2 = frame.as<ICoreWebView2Frame2>(IID_ICoreWebView2Frame2);
    if (!frame2) return S_OK;
    EventRegistrationToken token{};
    return frame2->add_NavigationStarting(
        handler<ICoreWebView2FrameNavigationStartingEventHandler>(
            IID_ICoreWebView2FrameNavigationStartingEventHandler,
            [&shell](ICoreWebView2Frame*, ICoreWebView2NavigationStartingEventArgs* a) {
                return on_frame_navigation_starting(shell, a);
            })
            .get(),
        &token);
}

// Never a second window; web addresses go to the browser (also from the news frame).
HRESULT on_new_window(Shell& shell, ICoreWebView2NewWindowRequestedEventArgs* args) {
    args->put_Handled(TRUE);
    LPWSTR text = nullptr;
    const auto uri = SUCCEEDED(args->get_Uri(&text)) ? uri_of(text) : std::string();
    app::carry_out(app::new_window_rule(uri), uri, shell.host);
    return S_OK;
}

// Nothing is saved and no download bar shows, whichever frame starts it.
HRESULT on_download(ICoreWebView2DownloadStartingEventArgs* args) {
    args->put_Cancel(TRUE);
    args->put_Handled(TRUE);
    std::string uri;
    Com<ICoreWebView2DownloadOperation> download;
    if (SUCCEEDED(args->get_DownloadOperation(download.put())) && download) {
        LPWSTR text = nullptr;
        if (SUCCEEDED(download->get_Uri(&text))) uri = uri_of(text);
    }
    const auto url = app::split_url(uri);
    journal::log(journal::kWarn,
                 "Téléchargement refusé : " + (url.host.empty() ? std::string("?") : url.host));
    return S_OK;
}

HRESULT on_process_failed(Shell& shell, ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            journal::log(journal::kError, "Processus web arrêté : rechargement de la page");
            shell.view->Navigate(platform::win::widen(app::kEntryPage).c_str());
            return S_OK;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            // The web view is gone for good: the failure said to the player rather than a blank
            // window.
            journal::log(journal::kError, "Processus du navigateur WebView2 arrêté");
            shell.browser_exited = true;
            fail_startup(shell, "processus WebView2 arrêté");
            return S_OK;
        default:
            return S_OK;  // a helper process (GPU, utility): the runtime restarts it
    }
}

// confirm() (the sign-out question) through our own message box; alert() and prompt() are not
// used by the pages and stay unanswered. The box is shown once the handler has returned (its
// loop must not run inside the runtime's callback); the page waits on the deferral.
HRESULT on_script_dialog(Shell& shell, ICoreWebView2ScriptDialogOpeningEventArgs* args) {
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
    if (FAILED(args->get_Kind(&kind))) return S_OK;
    if (kind != COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM &&
        kind != COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT) {
        return S_OK;
    }
    LPWSTR text = nullptr;
    const auto message = SUCCEEDED(args->get_Message(&text)) ? uri_of(text) : std::string();
    Com<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(deferral.put())) || !deferral) return S_OK;
    post_to_main([&shell, kind, message, held = Com<ICoreWebView2ScriptDialogOpeningEventArgs>::share(args),
                  deferral] {
        const auto body = platform::win::widen(message);
        const auto title = platform::win::widen(app::kWindowTitle);
        if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM) {
            if (::MessageBoxW(shell.window, body.c_str(), title.c_str(),
                              MB_OKCANCEL | MB_ICONQUESTION) == IDOK) {
                held->Accept();
            }
        } else {
            ::MessageBoxW(shell.window, body.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
            held->Accept();
        }
        deferral->Complete();
    });
    return S_OK;
}

// Camera, microphone, location, notifications, clipboard reading…: the pages need none.
HRESULT on_permission(ICoreWebView2PermissionRequestedEventArgs* args) {
    return args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
}

// Only the editing entries of the runtime's menu stay (cut, copy, paste, select all).
HRESULT on_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* args) {
    Com<ICoreWebView2ContextMenuItemCollection> items;
    if (FAILED(args->get_MenuItems(items.put())) || !items) return S_OK;
    UINT32 count = 0;
    items->get_Count(&count);
    for (UINT32 i = count; i-- > 0;) {
        Com<ICoreWebView2ContextMenuItem> item;
        if (FAILED(items->GetValueAtIndex(i, item.put())) || !item) continue;
        LPWSTR name = nullptr;
        const auto text = SUCCEEDED(item->get_Name(&name)) ? uri_of(name) : std::string();
        if (text != "cut" && text != "copy" && text != "paste" && text != "selectAll") {
            items->RemoveValueAtIndex(i);
        }
    }
    items->get_Count(&count);
    if (count == 0) args->put_Handled(TRUE);  // no empty menu
    return S_OK;
}

}  // namespace

HRESULT install_rules(Shell& shell) {
    EventRegistrationToken token{};
    auto& view = shell.view;
    HRESULT hr = view->add_NavigationStarting(
        handler<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [&shell](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) {
                return on_navigation_starting(shell, a);
            })
            .get(),
        &token);
    if (SUCCEEDED(hr)) {
        hr = view->add_NewWindowRequested(
            handler<ICoreWebView2NewWindowRequestedEventHandler>(
                IID_ICoreWebView2NewWindowRequestedEventHandler,
                [&shell](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) {
                    return on_new_window(shell, a);
                })
                .get(),
            &token);
    }
    if (SUCCEEDED(hr)) {
        hr = view->add_ProcessFailed(
            handler<ICoreWebView2ProcessFailedEventHandler>(
                IID_ICoreWebView2ProcessFailedEventHandler,
                [&shell](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* a) {
                    return on_process_failed(shell, a);
                })
                .get(),
            &token);
    }
    if (SUCCEEDED(hr)) {
        hr = view->add_WindowCloseRequested(
            handler<ICoreWebView2WindowCloseRequestedEventHandler>(
                IID_ICoreWebView2WindowCloseRequestedEventHandler,
                [&shell](ICoreWebView2*, IUnknown*) {
                    ::PostMessageW(shell.window, WM_CLOSE, 0, 0);
                    return S_OK;
                })
                .get(),
            &token);
    }
    if (SUCCEEDED(hr)) {
        hr = view->add_ScriptDialogOpening(
            handler<ICoreWebView2ScriptDialogOpeningEventHandler>(
                IID_ICoreWebView2ScriptDialogOpeningEventHandler,
                [&shell](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* a) {
                    return on_script_dialog(shell, a);
                })
                .get(),
            &token);
    }
    if (SUCCEEDED(hr)) {
        hr = view->add_PermissionRequested(
            handler<ICoreWebView2PermissionRequestedEventHandler>(
                IID_ICoreWebView2PermissionRequestedEventHandler,
                [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* a) {
                    return on_permission(a);
                })
                .get(),
            &token);
    }
    if (FAILED(hr)) return hr;
    // The interfaces below come with the runtime versions the start-up already asked for.
    auto view4 = view.as<ICoreWebView2_4>(IID_ICoreWebView2_4);
    if (!view4) return E_NOINTERFACE;
    hr = view4->add_FrameCreated(
        handler<ICoreWebView2FrameCreatedEventHandler>(
            IID_ICoreWebView2FrameCreatedEventHandler,
            [&shell](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* a) {
                return on_frame_created(shell, a);
            })
            .get(),
        &token);
    if (SUCCEEDED(hr)) {
        hr = view4->add_DownloadStarting(
            handler<ICoreWebView2DownloadStartingEventHandler>(
                IID_ICoreWebView2DownloadStartingEventHandler,
                [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* a) {
                    return on_download(a);
                })
                .get(),
            &token);
    }
    if (FAILED(hr)) return hr;
    auto view11 = view.as<ICoreWebView2_11>(IID_ICoreWebView2_11);
    if (!view11) return E_NOINTERFACE;
    return view11->add_ContextMenuRequested(
        handler<ICoreWebView2ContextMenuRequestedEventHandler>(
            IID_ICoreWebView2ContextMenuRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* a) {
                return on_context_menu(a);
            })
            .get(),
        &token);
}

}  // namespace qs::shell
