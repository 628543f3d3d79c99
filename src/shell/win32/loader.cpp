/*
 * Loads WebView2Loader.dll from beside the executable, resolves its two exports into a Loader,
 * then asks it for the installed runtime's version. That version is split into numeric parts and
 * compared against kMinimumRuntime to decide whether the runtime is usable.
 */
#include "shell/win32/loader.hpp"

#include <vector>

#include "platform/program.hpp"

namespace qs::shell::win {

namespace {

// Reads dotted decimal parts until the first other character, so "130.0.2849.80 canary" gives
// {130, 0, 2849, 80}. A part above 1,000,000,000 yields an empty result, which keeps value * 10
// from overflowing.
std::vector<unsigned long> parts_of(std::wstring_view version) {
    std::vector<unsigned long> out;
    unsigned long value = 0;
    bool digits = false;
    for (const wchar_t c : version) {
        if (c >= L'0' && c <= L'9') {
            value = value * 10 + static_cast<unsigned long>(c - L'0');
            digits = true;
            if (value > 1'000'000'000UL) return {};
        } else if (c == L'.' && digits) {
            out.push_back(value);
            value = 0;
            digits = false;
        } else {
            break;  // a channel name after the numbers ("130.0.2849.80 canary")
        }
    }
    if (digits) out.push_back(value);
    return out;
}

}  // namespace

bool version_at_least(std::wstring_view version, std::wstring_view minimum) {
    const auto have = parts_of(version), need = parts_of(minimum);
    // An empty or unparsable version never counts as recent enough.
    if (have.empty()) return false;
    // Missing parts of the installed version count as 0, and the first differing part decides. For
    // example, 128.0.2739.9 against 128.0.2739.15 stops at the last part, and 9 < 15 gives false.
    // Extra parts beyond the minimum's are ignored.
    for (std::size_t i = 0; i < need.size(); ++i) {
        const unsigned long part = i < have.size() ? have[i] : 0;
        if (part != need[i]) return part > need[i];
    }
    return true;
}

std::expected<Loader, std::string> load_webview2_loader() {
    const auto program = platform::executable_path();
    if (!program) return std::unexpected(std::string("dossier du programme inconnu"));
    const auto path = program->parent_path() / L"WebView2Loader.dll";
    // Its own dependencies come from the system folder only.
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr,
                                      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
                                          LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        return std::unexpected(std::string("WebView2Loader.dll absent ou illisible à côté du "
                                           "programme : réinstalle le launcher"));
    }
    Loader loader;
    loader.module = module;
    loader.create_environment = reinterpret_cast<Loader::CreateEnvironment>(
        reinterpret_cast<void*>(::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    loader.available_version = reinterpret_cast<Loader::GetVersion>(reinterpret_cast<void*>(
        ::GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
    // Both exports are required; the module is released so a failed load keeps no handle.
    if (loader.create_environment == nullptr || loader.available_version == nullptr) {
        ::FreeLibrary(module);
        return std::unexpected(std::string("WebView2Loader.dll incomplet : réinstalle le launcher"));
    }
    return loader;
}

Runtime runtime_version(const Loader& loader) {
    LPWSTR text = nullptr;
    Runtime out;
    // A string returned alongside a failure is still freed; the result stays with an empty version
    // and usable false.
    if (FAILED(loader.available_version(nullptr, &text)) || text == nullptr) {
        if (text != nullptr) ::CoTaskMemFree(text);
        return out;
    }
    const std::wstring version(text);
    ::CoTaskMemFree(text);
    out.version = platform::win::narrow(version);
    out.usable = version_at_least(version, kMinimumRuntime);
    return out;
}

}  // namespace qs::shell::win
