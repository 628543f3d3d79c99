#pragma once
#include "shell/win32/webview2.hpp"

#include <expected>
#include <string>

namespace qs::shell::win {

// The oldest runtime with every interface the window uses (ICoreWebView2_22 among them).
inline constexpr std::wstring_view kMinimumRuntime = L"128.0.2739.15";
inline constexpr std::string_view kRuntimeDownloadPage =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// The two functions of WebView2Loader.dll the window calls. The SDK's static loader is an MSVC
// library, so the DLL shipped beside the program is loaded at run time.
struct Loader {
    using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(
        PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
    HMODULE module = nullptr;
    CreateEnvironment create_environment = nullptr;
    GetVersion available_version = nullptr;
};

// WebView2Loader.dll from the program's own folder, by its full path (never the search path),
// or the French reason it could not be loaded.
std::expected<Loader, std::string> load_webview2_loader();

struct Runtime {
    std::string version;  // empty when none is installed
    bool usable = false;
};
// The installed runtime's version, and whether it is recent enough.
Runtime runtime_version(const Loader& loader);

// Whether a runtime version ("130.0.2849.80") is at least `minimum`, part by part.
bool version_at_least(std::wstring_view version, std::wstring_view minimum);

}  // namespace qs::shell::win
