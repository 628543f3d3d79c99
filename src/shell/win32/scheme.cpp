#include <shlwapi.h>

#include <cstdio>
#include <optional>
#include <string>

#include "main/navigation.hpp"
#include "shell/pages.hpp"
#include "shell/win32/win32_shell.hpp"

namespace qs::shell {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of an address, still escaped, without query or fragment ("/" when it has none).
std::string_view raw_path(std::string_view uri) {
    const auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos) return {};
    auto rest = uri.substr(scheme_end + 3);
    const auto start = rest.find_first_of("/?#");
    if (start == std::string_view::npos || rest[start] != '/') return "/";
    rest.remove_prefix(start);
    return rest.substr(0, rest.find_first_of("?#"));
}

// Percent escapes decoded; nothing for a broken escape or one that gives a NUL byte (no file has
// such a name, and Linux refuses the same addresses).
std::optional<std::string> decode(std::string_view path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            out += path[i];
            continue;
        }
        if (i + 2 >= path.size()) return std::nullopt;
        const int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::wstring header_block(const PageAnswer& answer) {
    std::string text;
    for (const auto& header : answer.headers) {
        if (!text.empty()) text += "\r\n";
        text += header.name + ": " + header.value;
    }
    return platform::win::widen(text);
}

HRESULT serve(Shell& shell, ICoreWebView2WebResourceRequestedEventArgs* args) {
    win::Com<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return E_FAIL;
    LPWSTR uri_text = nullptr;
    const std::string uri = SUCCEEDED(request->get_Uri(&uri_text)) ? win::take_string(uri_text)
                                                                   : std::string();
    const auto escaped = raw_path(uri);
    const auto parts = app::split_url(uri);
    // Only our own origin reaches here (the filter); anything else still gets an answer.
    const bool ours = parts.scheme == app::kPageScheme && !parts.has_credentials;
    auto answer = answer_page(ours ? std::string_view(parts.host) : std::string_view(),
                              decode(escaped).value_or(std::string()));
    if (shell.trace_startup) {  // the path as requested, still escaped: one line per request
        std::fprintf(stderr, "[shell] served %.*s %lld\n", static_cast<int>(escaped.size()),
                     escaped.data(), elapsed_ms(shell));
    }
    win::Com<IStream> body =
        win::Com<IStream>::adopt(::SHCreateMemStream(answer.data, static_cast<UINT>(answer.size)));
    if (!body) return E_OUTOFMEMORY;
    const auto reason = platform::win::widen(answer.reason);
    win::Com<ICoreWebView2WebResourceResponse> response;
    HRESULT hr = shell.environment->CreateWebResourceResponse(
        body.get(), answer.status, reason.c_str(), header_block(answer).c_str(), response.put());
    if (FAILED(hr)) return hr;
    return args->put_Response(response.get());
}

}  // namespace

HRESULT install_page_handler(Shell& shell) {
    // The plain filter misses requests of frames in other processes (the mini-game's among
    // them); this one sees every request of every kind of source.
    auto view = shell.view.as<ICoreWebView2_22>(IID_ICoreWebView2_22);
    if (!view) return E_NOINTERFACE;
    const std::wstring filter = platform::win::widen(std::string(app::kPageOrigin) + "/*");
    HRESULT hr = view->AddWebResourceRequestedFilterWithRequestSourceKinds(
        filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
    if (FAILED(hr)) return hr;
    EventRegistrationToken token{};
    return shell.view->add_WebResourceRequested(
        win::handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [&shell](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                return serve(shell, args);
            })
            .get(),
        &token);
}

}  // namespace qs::shell
