// A stand-in for WebView2Loader.dll and the runtime behind it, for the window's tests under Wine
// (no WebView2 runtime runs there). It exports the loader's two functions, implements the
// interfaces the window uses, writes what the window asks to a record file (one JSON object a
// line) and plays a scenario file that stands for what the runtime and the page would do.
//
// Environment:
//   QS_FAKE_WEBVIEW2_RECORD    the record file (appended)
//   QS_FAKE_WEBVIEW2_SCENARIO  steps, one JSON object a line (see run_step)
//   QS_FAKE_WEBVIEW2_RUNTIME   the runtime version to report; "none": no runtime installed
//   QS_FAKE_WEBVIEW2_FAULT     "folder-refused" or "controller-failed"
//   QS_FAKE_WEBVIEW2_DIALOG    "ok" (default) or "cancel": the button pressed in message boxes
#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "not_implemented.hpp"

namespace {

using Json = nlohmann::json;

// --- text and environment ------------------------------------------------------------------

std::string narrow(std::wstring_view s) {
    // Empty input returns early because a zero length would make the conversion call fail. The
    // first call measures the output and the second fills it. Explicit lengths mean no terminator
    // ends up in the string.
    if (s.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr,
                                        0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

// Same two-call pattern as narrow, in the other direction, with the same early return on empty
// input.
std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// Returns an empty string when the variable is unset, empty, or 4096 characters or longer. In that
// last case the API returns the size it needs instead of copying, which is why n must be under
// 4096.
std::string env(const wchar_t* name) {
    wchar_t buf[4096];
    const DWORD n = ::GetEnvironmentVariableW(name, buf, 4096);
    return n > 0 && n < 4096 ? narrow(std::wstring_view(buf, n)) : std::string();
}

// Getters hand strings out through CoTaskMemAlloc so the caller frees them with CoTaskMemFree, as
// the WebView2 interfaces expect. The copy carries no terminator of its own, so one is written
// after it.
LPWSTR give(std::string_view text) {
    const auto wide = widen(text);
    auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
    wide.copy(out, wide.size());
    out[wide.size()] = L'\0';
    return out;
}

// A null COM string reads as empty, so callers need no null check.
std::string text_of(LPCWSTR s) { return s != nullptr ? narrow(s) : std::string(); }

// --- the record ------------------------------------------------------------------------------

std::mutex g_record_mutex;

// The path is read once, on the first call; with no record file set, every call returns without
// writing. The file is reopened and closed for each line under the mutex, so record_contains,
// which reads under the same mutex, only ever sees whole lines. Dumping with the replace handler
// keeps invalid UTF-8 from throwing.
void record(Json line) {
    static const std::string path = env(L"QS_FAKE_WEBVIEW2_RECORD");
    if (path.empty()) return;
    std::lock_guard lock(g_record_mutex);
    std::FILE* f = ::_wfopen(widen(path).c_str(), L"ab");
    if (f == nullptr) return;
    const auto text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Reads the whole file as bytes. A file that cannot be opened yields an empty string rather than
// an error, so callers treat that as "not there yet".
std::string read_file(const std::string& path) {
    std::ifstream in(std::filesystem::path(widen(path)), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// --- work on the UI thread, later, as the runtime's own callbacks come --------------------------

std::map<UINT_PTR, std::function<void()>> g_timers;

// Thread timers repeat, so the timer is killed first to make each one fire once. The function is
// moved out and erased before it runs so it can call later() itself without touching the map entry
// it came from.
void CALLBACK on_timer(HWND, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(nullptr, id);
    auto it = g_timers.find(id);
    if (it == g_timers.end()) return;
    auto fn = std::move(it->second);
    g_timers.erase(it);
    fn();
}

// A timer with no window calls on_timer from the message loop of the thread that set it. Work
// scheduled here therefore runs on the window's UI thread, after the current handler returns,
// never reentrantly. Even 0 ms waits for the next turn of the loop.
void later(UINT ms, std::function<void()> fn) {
    const UINT_PTR id = ::SetTimer(nullptr, 0, ms, on_timer);
    g_timers[id] = std::move(fn);
}

// --- message boxes: read and answered as a player would ----------------------------------------

BOOL CALLBACK collect_text(HWND child, LPARAM data) {
    // Message box text sits in Static children. Non-empty ones are joined with newlines into the
    // wstring passed through data, and empty statics, such as an icon, are skipped. Returning TRUE
    // visits every child.
    wchar_t cls[64] = {};
    ::GetClassNameW(child, cls, 64);
    if (_wcsicmp(cls, L"Static") == 0) {
        wchar_t text[2048] = {};
        ::GetWindowTextW(child, text, 2048);
        if (text[0] != L'\0') {
            auto& out = *reinterpret_cast<std::wstring*>(data);
            if (!out.empty()) out += L"\n";
            out += text;
        }
    }
    return TRUE;
}

// Picks the first visible window of standard dialog class "#32770" that belongs to this process,
// so dialogs of other programs are ignored. Returning FALSE stops the enumeration once one is
// found.
BOOL CALLBACK find_dialog(HWND hwnd, LPARAM data) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    wchar_t cls[64] = {};
    ::GetClassNameW(hwnd, cls, 64);
    if (pid == ::GetCurrentProcessId() && wcscmp(cls, L"#32770") == 0 && ::IsWindowVisible(hwnd)) {
        *reinterpret_cast<HWND*>(data) = hwnd;
        return FALSE;
    }
    return TRUE;
}

// call_once means a single watcher thread, however many exports call this. Every 100 ms it looks
// for a dialog, records its title and text, and presses the configured button by posting
// WM_COMMAND with IDOK or IDCANCEL. The 300 ms pause gives the box time to close.
void watch_message_boxes() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::thread([] {
            // Read once per process; any value other than "cancel" answers OK.
            const bool cancel = env(L"QS_FAKE_WEBVIEW2_DIALOG") == "cancel";
            for (;;) {
                ::Sleep(100);
                HWND dialog = nullptr;
                ::EnumWindows(find_dialog, reinterpret_cast<LPARAM>(&dialog));
                if (dialog == nullptr) continue;
                wchar_t title[256] = {};
                ::GetWindowTextW(dialog, title, 256);
                std::wstring text;
                ::EnumChildWindows(dialog, collect_text, reinterpret_cast<LPARAM>(&text));
                record({{"event", "message-box"}, {"title", narrow(title)}, {"text", narrow(text)}});
                ::PostMessageW(dialog, WM_COMMAND, cancel ? IDCANCEL : IDOK, 0);
                ::Sleep(300);  // the same box is not read twice
            }
        }).detach();
    });
}

// --- COM objects -----------------------------------------------------------------------------

template <class Base>
class Fake : public Base {
  public:
    // Base::answers decides which interface IDs this object takes. On success the same object is
    // returned, AddRef'd as COM requires; otherwise out is nulled and E_NOINTERFACE returned.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (Base::answers(riid)) {
            *out = static_cast<Base*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    // The last Release deletes the object, and the virtual destructor lets subclass destructors
    // release what they hold.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    virtual ~Fake() = default;

  private:
    // Starts at 1, so whoever calls new owns one reference. The usual pattern is new, pass to a
    // handler, then Release.
    std::atomic<ULONG> refs_{1};
};

// One handler per event is all the window registers.
template <class H>
struct Slot {
    // Holds one strong reference to the only registered handler. Adding again replaces and
    // releases the old one, a null handler is refused, and the token is always 1 since nothing
    // removes handlers.
    H* handler = nullptr;
    HRESULT add(H* h, EventRegistrationToken* token) {
        if (h == nullptr) return E_INVALIDARG;
        h->AddRef();
        if (handler != nullptr) handler->Release();
        handler = h;
        if (token != nullptr) token->value = 1;
        return S_OK;
    }
};

// put_ records the setting's name and value. get_ always reports TRUE, whatever was put, because
// the record is the only place a setting is kept.
#define QS_FAKE_SETTING(name)                                                        \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {                      \
        record({{"call", "setting"}, {"name", #name}, {"value", value != FALSE}});   \
        return S_OK;                                                                 \
    }                                                                                \
    HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override {                     \
        *value = TRUE;                                                               \
        return S_OK;                                                                 \
    }

// get_Settings builds a new one each call, so nothing set on it outlasts that object.
class FakeSettings final : public Fake<NotImplemented_ICoreWebView2Settings9> {
  public:
    QS_FAKE_SETTING(IsScriptEnabled)
    QS_FAKE_SETTING(IsWebMessageEnabled)
    QS_FAKE_SETTING(AreDefaultScriptDialogsEnabled)
    QS_FAKE_SETTING(IsStatusBarEnabled)
    QS_FAKE_SETTING(AreDevToolsEnabled)
    QS_FAKE_SETTING(AreDefaultContextMenusEnabled)
    QS_FAKE_SETTING(AreHostObjectsAllowed)
    QS_FAKE_SETTING(IsZoomControlEnabled)
    QS_FAKE_SETTING(IsBuiltInErrorPageEnabled)
    QS_FAKE_SETTING(AreBrowserAcceleratorKeysEnabled)
    QS_FAKE_SETTING(IsPasswordAutosaveEnabled)
    QS_FAKE_SETTING(IsGeneralAutofillEnabled)
    QS_FAKE_SETTING(IsPinchZoomEnabled)
    QS_FAKE_SETTING(IsSwipeNavigationEnabled)
    QS_FAKE_SETTING(IsNonClientRegionSupportEnabled)
};


// Each request reports a fixed GET method and the address it was built with.
class FakeRequest final : public Fake<NotImplemented_ICoreWebView2WebResourceRequest> {
  public:
    explicit FakeRequest(std::string uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = give(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
        *method = give("GET");
        return S_OK;
    }

  private:
    std::string uri_;
};

// The content stream is drained in 4096-byte chunks when the response is built, stopping on a read
// error or zero bytes. The body therefore no longer depends on the stream. Fields are public so
// raise_request can report them.
class FakeResponse final : public Fake<NotImplemented_ICoreWebView2WebResourceResponse> {
  public:
    FakeResponse(IStream* content, int status, std::string reason, std::string headers)
        : status(status), reason(std::move(reason)), headers(std::move(headers)) {
        if (content == nullptr) return;
        char buf[4096];
        ULONG got = 0;
        while (SUCCEEDED(content->Read(buf, sizeof buf, &got)) && got > 0) body.append(buf, got);
    }
    int status;
    std::string reason;
    std::string headers;
    std::string body;
};

class FakeResourceArgs final
    : public Fake<NotImplemented_ICoreWebView2WebResourceRequestedEventArgs> {
  public:
    // Owns the request's initial reference; the response is held only once the window puts one.
    explicit FakeResourceArgs(std::string uri) : request_(new FakeRequest(std::move(uri))) {}
    ~FakeResourceArgs() override {
        request_->Release();
        if (response != nullptr) response->Release();
    }
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        request_->AddRef();
        *request = request_;
        return S_OK;
    }
    // AddRef comes before Release so putting the same response twice does not free it. The
    // downcast relies on every response coming from FakeEnvironment::CreateWebResourceResponse.
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
        if (value != nullptr) value->AddRef();
        if (response != nullptr) response->Release();
        response = static_cast<FakeResponse*>(value);
        return S_OK;
    }
    // Every raised request reports the document context.
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* c) override {
        *c = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
        return S_OK;
    }
    FakeResponse* response = nullptr;

  private:
    FakeRequest* request_;
};

// Carries a page message as JSON only. TryGetWebMessageAsString fails with E_INVALIDARG, so the
// window must read the JSON form.
class FakeMessageArgs final : public Fake<NotImplemented_ICoreWebView2WebMessageReceivedEventArgs> {
  public:
    FakeMessageArgs(std::string source, std::string json)
        : source_(std::move(source)), json_(std::move(json)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        *source = give(source_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
        *json = give(json_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        *text = nullptr;
        return E_INVALIDARG;
    }

  private:
    std::string source_, json_;
};

// cancelled is read back by the caller after the handler runs. Redirect is always false and the
// navigation id is always 1.
class FakeNavigationArgs final
    : public Fake<NotImplemented_ICoreWebView2NavigationStartingEventArgs> {
  public:
    FakeNavigationArgs(std::string uri, bool user) : uri_(std::move(uri)), user_(user) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = give(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
        *user = user_ ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override {
        *redirected = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        cancelled = cancel != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        *cancel = cancelled ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        *id = 1;
        return S_OK;
    }
    bool cancelled = false;

  private:
    std::string uri_;
    bool user_;
};

// Always reports a user gesture. handled and opened are read back: opened becomes true only if the
// window hands over a view for a new window.
class FakeNewWindowArgs final
    : public Fake<NotImplemented_ICoreWebView2NewWindowRequestedEventArgs> {
  public:
    explicit FakeNewWindowArgs(std::string uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = give(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
        *value = handled ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
        *user = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override {
        opened = true;
        return S_OK;
    }
    bool handled = false;
    bool opened = false;

  private:
    std::string uri_;
};

class FakeDownload final : public Fake<NotImplemented_ICoreWebView2DownloadOperation> {
  public:
    explicit FakeDownload(std::string uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = give(uri_);
        return S_OK;
    }

  private:
    std::string uri_;
};

// Owns the download's initial reference. Both flags are stored, but only cancelled is recorded by
// run_step.
class FakeDownloadArgs final
    : public Fake<NotImplemented_ICoreWebView2DownloadStartingEventArgs> {
  public:
    explicit FakeDownloadArgs(std::string uri) : download_(new FakeDownload(std::move(uri))) {}
    ~FakeDownloadArgs() override { download_->Release(); }
    HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** d) override {
        download_->AddRef();
        *d = download_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancelled = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value != FALSE;
        return S_OK;
    }
    bool cancelled = false;
    bool handled = false;

  private:
    FakeDownload* download_;
};

class FakeProcessFailedArgs final
    : public Fake<NotImplemented_ICoreWebView2ProcessFailedEventArgs> {
  public:
    // The kind is fixed at construction from the scenario step.
    explicit FakeProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* k) override {
        *k = kind_;
        return S_OK;
    }

  private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// A deferral that runs `done` when the window completes it.
class FakeDeferral final : public Fake<NotImplemented_ICoreWebView2Deferral> {
  public:
    // Complete runs done at most once: exchange empties it before the call, so a second Complete
    // does nothing.
    explicit FakeDeferral(std::function<void()> done) : done_(std::move(done)) {}
    HRESULT STDMETHODCALLTYPE Complete() override {
        if (done_) std::exchange(done_, nullptr)();
        return S_OK;
    }

  private:
    std::function<void()> done_;
};

class FakeDialogArgs final : public Fake<NotImplemented_ICoreWebView2ScriptDialogOpeningEventArgs> {
  public:
    // Taking a deferral AddRefs the args so they outlive run_step's Release, until Complete. The
    // confirm record is then written by the deferral, marked deferred, with whatever Accept set by
    // then. If Complete never comes, nothing is recorded.
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        deferred = true;
        AddRef();
        *deferral = new FakeDeferral([this] {
            record({{"event", "confirm"}, {"accepted", accepted}, {"deferred", true}});
            Release();
        });
        return S_OK;
    }
    bool deferred = false;
    explicit FakeDialogArgs(std::string message) : message_(std::move(message)) {}
    // Every dialog is a confirm raised by the fixed page address, with the scenario's text as its
    // message.
    HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* kind) override {
        *kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* message) override {
        *message = give(message_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = give("https://app.localhost/index.html");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Accept() override {
        accepted = true;
        return S_OK;
    }
    bool accepted = false;

  private:
    std::string message_;
};

// Always a camera request from the page address. state stays DEFAULT unless the handler puts one,
// and it is recorded as its integer value.
class FakePermissionArgs final
    : public Fake<NotImplemented_ICoreWebView2PermissionRequestedEventArgs> {
  public:
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
        state = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* value) override {
        *value = state;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = give("https://app.localhost/index.html");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
        *kind = COREWEBVIEW2_PERMISSION_KIND_CAMERA;
        return S_OK;
    }
    COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

// Stores only a navigation-starting handler. add_Destroyed accepts but keeps nothing, so a frame
// never reports being destroyed.
class FakeFrame final : public Fake<NotImplemented_ICoreWebView2Frame2> {
  public:
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(
        ICoreWebView2FrameNavigationStartingEventHandler* h, EventRegistrationToken* t) override {
        return navigation_starting.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_Destroyed(ICoreWebView2FrameDestroyedEventHandler*,
                                            EventRegistrationToken* t) override {
        if (t != nullptr) t->value = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override {
        *name = give("actus");
        return S_OK;
    }
    Slot<ICoreWebView2FrameNavigationStartingEventHandler> navigation_starting;
};

class FakeFrameCreatedArgs final : public Fake<NotImplemented_ICoreWebView2FrameCreatedEventArgs> {
  public:
    // Holds its own reference to the frame for as long as the event args live.
    explicit FakeFrameCreatedArgs(FakeFrame* frame) : frame_(frame) { frame_->AddRef(); }
    ~FakeFrameCreatedArgs() override { frame_->Release(); }
    HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** frame) override {
        frame_->AddRef();
        *frame = frame_;
        return S_OK;
    }

  private:
    FakeFrame* frame_;
};

class FakeEmptyArgs final : public Fake<NotImplemented_ICoreWebView2ContentLoadingEventArgs> {};
class FakeCompletedArgs final
    : public Fake<NotImplemented_ICoreWebView2NavigationCompletedEventArgs> {
  public:
    explicit FakeCompletedArgs(bool success) : success_(success) {}
    // Reports the outcome chosen at construction.
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* s) override {
        *s = success_ ? TRUE : FALSE;
        return S_OK;
    }
    // A failed navigation reports operation-canceled, which is how navigate signals a cancel by
    // the handler.
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* s) override {
        *s = success_ ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                      : COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED;
        return S_OK;
    }

  private:
    bool success_;
};
class FakeExitedArgs final
    : public Fake<NotImplemented_ICoreWebView2BrowserProcessExitedEventArgs> {};

class FakeStrings final : public Fake<NotImplemented_ICoreWebView2StringCollection> {
  public:
    explicit FakeStrings(std::vector<std::string> items) : items_(std::move(items)) {}
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override {
        *count = static_cast<UINT32>(items_.size());
        return S_OK;
    }
    // Out-of-range index gives E_INVALIDARG; otherwise a new CoTaskMem copy the caller frees.
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 i, LPWSTR* value) override {
        if (i >= items_.size()) return E_INVALIDARG;
        *value = give(items_[i]);
        return S_OK;
    }

  private:
    std::vector<std::string> items_;
};

class FakeCertificate final : public Fake<NotImplemented_ICoreWebView2Certificate> {
  public:
    FakeCertificate(std::string pem, std::vector<std::string> chain)
        : pem_(std::move(pem)), chain_(std::move(chain)) {}
    HRESULT STDMETHODCALLTYPE ToPemEncoding(LPWSTR* pem) override {
        *pem = give(pem_);
        return S_OK;
    }
    // Each call returns a new collection owned by the caller, built from a copy of the chain.
    HRESULT STDMETHODCALLTYPE get_PemEncodedIssuerCertificateChain(
        ICoreWebView2StringCollection** chain) override {
        *chain = new FakeStrings(chain_);
        return S_OK;
    }

  private:
    std::string pem_;
    std::vector<std::string> chain_;
};

class FakeCertificateArgs final
    : public Fake<NotImplemented_ICoreWebView2ServerCertificateErrorDetectedEventArgs> {
  public:
    // Takes over the certificate's initial reference without an AddRef, and releases it in the
    // destructor.
    FakeCertificateArgs(std::string uri, FakeCertificate* certificate)
        : uri_(std::move(uri)), certificate_(certificate) {}
    ~FakeCertificateArgs() override { certificate_->Release(); }
    HRESULT STDMETHODCALLTYPE get_RequestUri(LPWSTR* uri) override {
        *uri = give(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
        *status = COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ServerCertificate(ICoreWebView2Certificate** c) override {
        certificate_->AddRef();
        *c = certificate_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION a) override {
        action = a;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION* a) override {
        *a = action;
        return S_OK;
    }
    // Stays DEFAULT unless the handler puts an action; run_step records allowed only for
    // ALWAYS_ALLOW.
    COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION action =
        COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT;

  private:
    std::string uri_;
    FakeCertificate* certificate_;
};

class FakeMenuItem final : public Fake<NotImplemented_ICoreWebView2ContextMenuItem> {
  public:
    explicit FakeMenuItem(std::string name) : name(std::move(name)) {}
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) override {
        *value = give(name);
        return S_OK;
    }
    std::string name;
};

class FakeMenu final : public Fake<NotImplemented_ICoreWebView2ContextMenuItemCollection> {
  public:
    // Each item's initial reference belongs to the menu and is released in the destructor.
    explicit FakeMenu(const std::vector<std::string>& names) {
        for (const auto& n : names) items.push_back(new FakeMenuItem(n));
    }
    ~FakeMenu() override {
        for (auto* item : items) item->Release();
    }
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override {
        *count = static_cast<UINT32>(items.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 i, ICoreWebView2ContextMenuItem** item) override {
        if (i >= items.size()) return E_INVALIDARG;
        items[i]->AddRef();
        *item = items[i];
        return S_OK;
    }
    // Releases and erases the item, so later items shift down one index. A handler removing
    // several entries by index has to account for that, or walk from the end.
    HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 i) override {
        if (i >= items.size()) return E_INVALIDARG;
        items[i]->Release();
        items.erase(items.begin() + i);
        return S_OK;
    }
    std::vector<FakeMenuItem*> items;
};

class FakeMenuArgs final : public Fake<NotImplemented_ICoreWebView2ContextMenuRequestedEventArgs> {
  public:
    // Takes over the menu's initial reference. The menu is public so run_step can list what is
    // left after the handler.
    explicit FakeMenuArgs(FakeMenu* menu) : menu(menu) {}
    ~FakeMenuArgs() override { menu->Release(); }
    HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** m) override {
        menu->AddRef();
        *m = menu;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
        *value = handled ? TRUE : FALSE;
        return S_OK;
    }
    FakeMenu* menu;
    bool handled = false;
};

class FakeView;
// The only view, created when controller creation completes; scenario code reaches it through
// here. It is null until then, so steps run only after a Navigate has started the scenario.
FakeView* g_view = nullptr;

class FakeView final : public Fake<NotImplemented_ICoreWebView2_22> {
  public:
    // A new settings object each call, owned by the caller.
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        *settings = new FakeSettings();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        *uri = give(source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        // Parsed without exceptions so malformed text from the window is still recorded instead of
        // aborting.
        auto parsed = Json::parse(text_of(json), nullptr, false);
        record({{"call", "post"}, {"message", parsed}, {"source", source}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done)
        override {
        const auto text = text_of(script);
        // Captures the hex token from an injected script so with_token can put it into scenario
        // messages that stand for the page.
        static const std::regex kToken("const token = '([0-9a-f]+)'");
        std::smatch m;
        if (std::regex_search(text, m, kToken)) token = m[1];
        record({{"call", "script"}, {"text", text}});
        // scripts_added stays false until the newest script's completion runs. Each completion
        // compares its own number with the count: with two scripts added before either completes,
        // the first sees 1 against 2 (false) and the second 2 against 2 (true). Navigate records
        // this flag.
        scripts_added = false;
        done->AddRef();
        // Completion is asynchronous, as in the runtime, so done is AddRef'd here and released
        // after Invoke.
        later(0, [done, n = ++script_count] {
            const auto id = widen("script-" + std::to_string(n));
            g_view->scripts_added = n == g_view->script_count;
            done->Invoke(S_OK, id.c_str());
            done->Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
        // Filters are only recorded; raise_request delivers every scenario request whatever was
        // filtered.
        record({{"call", "filter"},
                {"uri", text_of(uri)},
                {"context", static_cast<int>(context)},
                {"kinds", static_cast<unsigned>(kinds)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        record({{"call", "plain-filter"}, {"uri", text_of(uri)}, {"context", static_cast<int>(context)}});
        return S_OK;
    }

// Declares the add_ method and a Slot member of the same name, which run_step reads to raise the
// event.
#define QS_FAKE_EVENT(name, type)                                                         \
    HRESULT STDMETHODCALLTYPE add_##name(type* h, EventRegistrationToken* t) override {   \
        return name.add(h, t);                                                            \
    }                                                                                     \
    Slot<type> name;

    QS_FAKE_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
    QS_FAKE_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
    QS_FAKE_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
    QS_FAKE_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
    QS_FAKE_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
    QS_FAKE_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
    QS_FAKE_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)
    QS_FAKE_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
    QS_FAKE_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
    QS_FAKE_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
    QS_FAKE_EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler)
    QS_FAKE_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler)
    QS_FAKE_EVENT(ContextMenuRequested, ICoreWebView2ContextMenuRequestedEventHandler)
    QS_FAKE_EVENT(ServerCertificateErrorDetected,
                  ICoreWebView2ServerCertificateErrorDetectedEventHandler)
#undef QS_FAKE_EVENT

    // A top-document navigation as the runtime runs it: asked first, then loaded.
    bool navigate(const std::string& uri, bool user) {
        // The handler is asked first and its cancel read after it returns. A cancel raises only a
        // failed NavigationCompleted, leaves source unchanged and returns false. Otherwise
        // ContentLoading and a successful NavigationCompleted follow in that order. No resources
        // are requested; those come only from "request" steps.
        auto* args = new FakeNavigationArgs(uri, user);
        if (NavigationStarting.handler != nullptr) NavigationStarting.handler->Invoke(this, args);
        const bool cancelled = args->cancelled;
        args->Release();
        record({{"event", "navigation"}, {"uri", uri}, {"cancelled", cancelled}});
        if (cancelled) {
            auto* done = new FakeCompletedArgs(false);
            if (NavigationCompleted.handler != nullptr) NavigationCompleted.handler->Invoke(this, done);
            done->Release();
            return false;
        }
        // Set before ContentLoading so a handler reading get_Source sees the new page.
        source = uri;
        auto* loading = new FakeEmptyArgs();
        if (ContentLoading.handler != nullptr) ContentLoading.handler->Invoke(this, loading);
        loading->Release();
        auto* done = new FakeCompletedArgs(true);
        if (NavigationCompleted.handler != nullptr) NavigationCompleted.handler->Invoke(this, done);
        done->Release();
        return true;
    }

    // The current page, reported by get_Source and in post records; it changes only when a
    // navigation is not cancelled.
    std::string source = "about:blank";
    std::string token;
    bool scripts_added = false;
    int script_count = 0;
    // Set by the first Navigate, so the scenario file is loaded and started once.
    bool started = false;
};

class FakeController final : public Fake<NotImplemented_ICoreWebView2Controller2> {
  public:
    explicit FakeController(FakeView* view) : view_(view) {}
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        view_->AddRef();
        *view = view_;
        return S_OK;
    }
    // Records only the size; get_Bounds always answers an empty rectangle.
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT b) override {
        record({{"call", "bounds"}, {"width", b.right - b.left}, {"height", b.bottom - b.top}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* b) override {
        *b = RECT{0, 0, 0, 0};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
        record({{"call", "visible"}, {"value", v != FALSE}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override {
        *v = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
        record({{"call", "focus"}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
        record({{"call", "background"}, {"a", c.A}, {"r", c.R}, {"g", c.G}, {"b", c.B}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override;

  private:
    FakeView* view_;
};

class FakeEnvironment final : public Fake<NotImplemented_ICoreWebView2Environment5> {
  public:
    // Records the parent window's title, size, DPI and style bits as they stand at this call.
    // Creation then completes 20 ms later on the UI thread, after the caller has returned. The
    // controller-failed fault completes with E_FAIL and no controller; otherwise a new view goes
    // into g_view.
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
        wchar_t title[256] = {};
        ::GetWindowTextW(parent, title, 256);
        RECT rect{};
        ::GetWindowRect(parent, &rect);
        const auto style = static_cast<DWORD>(::GetWindowLongPtrW(parent, GWL_STYLE));
        const auto ex_style = static_cast<DWORD>(::GetWindowLongPtrW(parent, GWL_EXSTYLE));
        record({{"call", "controller"},
                {"title", narrow(title)},
                {"width", rect.right - rect.left},
                {"height", rect.bottom - rect.top},
                {"dpi", ::GetDpiForWindow(parent)},
                {"popup", (style & WS_POPUP) != 0},
                {"caption", (style & WS_CAPTION) == WS_CAPTION},
                {"resizable", (style & WS_THICKFRAME) != 0},
                {"app_window", (ex_style & WS_EX_APPWINDOW) != 0},
                {"visible", ::IsWindowVisible(parent) != FALSE}});
        done->AddRef();
        const bool fail = env(L"QS_FAKE_WEBVIEW2_FAULT") == "controller-failed";
        later(20, [done, fail] {
            if (fail) {
                done->Invoke(E_FAIL, nullptr);
            } else {
                g_view = new FakeView();
                auto* controller = new FakeController(g_view);
                done->Invoke(S_OK, controller);
                // Only the reference passed to Invoke is dropped here, so the handler must AddRef
                // the controller to keep it.
                controller->Release();
            }
            done->Release();
        });
        return S_OK;
    }
    // The content stream is read in full here, by FakeResponse's constructor.
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status,
                                                        LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** out)
        override {
        *out = new FakeResponse(content, status, text_of(reason), text_of(headers));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(
        ICoreWebView2BrowserProcessExitedEventHandler* h, EventRegistrationToken* t) override {
        return BrowserProcessExited.add(h, t);
    }
    Slot<ICoreWebView2BrowserProcessExitedEventHandler> BrowserProcessExited;
};

// Set when environment creation completes; Close's delayed event reaches the exit handler through
// it.
FakeEnvironment* g_environment = nullptr;

// Records the close, then 800 ms later records and raises BrowserProcessExited on the environment.
HRESULT FakeController::Close() {
    record({{"call", "close"}});
    // The runtime's processes end a little later, then say so.
    later(800, [] {
        record({{"event", "browser-exited"}});
        auto* args = new FakeExitedArgs();
        if (g_environment->BrowserProcessExited.handler != nullptr) {
            g_environment->BrowserProcessExited.handler->Invoke(g_environment, args);
        }
        args->Release();
    });
    return S_OK;
}

// --- the scenario ------------------------------------------------------------------------------

std::vector<Json> g_steps;
std::size_t g_next = 0;

// Replaces every "$TOKEN" with the token captured from the injected script, searching again from
// the start after each replacement.
std::string with_token(std::string text) {
    for (auto at = text.find("$TOKEN"); at != std::string::npos; at = text.find("$TOKEN")) {
        text.replace(at, 6, g_view->token);
    }
    return text;
}

void run_next();

// Builds a request, lets the window's handler answer, then records the outcome. No response means
// status null, the request left to the network. Otherwise it records status, reason, headers, body
// size and the first 64 bytes, plus found when a search text was given.
void raise_request(const std::string& uri, const std::string& find) {
    auto* args = new FakeResourceArgs(uri);
    if (g_view->WebResourceRequested.handler != nullptr) {
        g_view->WebResourceRequested.handler->Invoke(g_view, args);
    }
    Json line{{"event", "response"}, {"uri", uri}};
    if (args->response == nullptr) {
        line["status"] = nullptr;  // left to the network
    } else {
        line["status"] = args->response->status;
        line["reason"] = args->response->reason;
        line["headers"] = args->response->headers;
        line["body_size"] = args->response->body.size();
        line["body_head"] = args->response->body.substr(0, 64);
        if (!find.empty()) line["found"] = args->response->body.find(find) != std::string::npos;
    }
    args->Release();
    record(line);
}

bool journal_contains(const std::string& text) {
    // Looks in the launcher's log under the data directory named by the environment; a missing log
    // reads as empty and so as not found.
    const auto dir = env(L"QUILLSTONE_DATA_DIR");
    return read_file(dir + "\\logs\\launcher.log").find(text) != std::string::npos;
}

bool record_contains(const std::string& text) {
    // Takes the record mutex so the file is read only between whole lines.
    std::lock_guard lock(g_record_mutex);
    return read_file(env(L"QS_FAKE_WEBVIEW2_RECORD")).find(text) != std::string::npos;
}

// Waits on the UI thread's own timers (the window keeps running) until `ready`, or gives up.
void await(std::function<bool()> ready, int left_ms, const std::string& what) {
    // Checks at once, then every 50 ms through the UI thread's timers, so the window keeps running
    // meanwhile. When time runs out it records a timeout and moves on anyway. Example with 120 ms:
    // checks at 120, 70 and 20 fail; at -30 it checks once more, then records the timeout.
    if (ready()) {
        run_next();
        return;
    }
    if (left_ms <= 0) {
        record({{"event", "timeout"}, {"waiting_for", what}});
        run_next();
        return;
    }
    later(50, [ready = std::move(ready), left_ms, what] { await(ready, left_ms - 50, what); });
}

// Each step raises its event synchronously, then records the args as the handler left them.
// Waiting and sleeping steps schedule run_next themselves and return. Every other kind, unknown
// ones included, falls through to later(0, run_next), so work the window scheduled gets a loop
// turn before the next step.
void run_step(const Json& step) {
    const auto kind = step.value("step", std::string());
    const auto uri = step.value("uri", std::string());
    if (kind == "request") {
        raise_request(uri, step.value("find", std::string()));
    } else if (kind == "message") {
        // The source defaults to the current page. The step's JSON is re-serialized before the
        // token goes in.
        auto* args = new FakeMessageArgs(step.value("source", g_view->source),
                                         with_token(step.at("json").dump()));
        if (g_view->WebMessageReceived.handler != nullptr) {
            g_view->WebMessageReceived.handler->Invoke(g_view, args);
        }
        args->Release();
        // A new page before any worker could answer: what it answers belongs to the old one.
        if (step.contains("then_navigate")) g_view->navigate(step["then_navigate"], false);
    } else if (kind == "navigate") {
        g_view->navigate(uri, step.value("user", false));
    } else if (kind == "frame-navigate") {
        // Each step makes a new frame and announces it through FrameCreated so the window can
        // register its handler. Only then is navigation started on that frame, so a handler
        // registered later sees nothing. No completion event follows.
        auto* frame = new FakeFrame();
        auto* created = new FakeFrameCreatedArgs(frame);
        if (g_view->FrameCreated.handler != nullptr) g_view->FrameCreated.handler->Invoke(g_view, created);
        created->Release();
        auto* args = new FakeNavigationArgs(uri, step.value("user", false));
        if (frame->navigation_starting.handler != nullptr) {
            frame->navigation_starting.handler->Invoke(frame, args);
        }
        record({{"event", "frame-navigation"}, {"uri", uri}, {"cancelled", args->cancelled}});
        args->Release();
        frame->Release();
    } else if (kind == "new-window") {
        auto* args = new FakeNewWindowArgs(uri);
        if (g_view->NewWindowRequested.handler != nullptr) {
            g_view->NewWindowRequested.handler->Invoke(g_view, args);
        }
        record({{"event", "new-window"}, {"uri", uri}, {"handled", args->handled},
                {"opened", args->opened}});
        args->Release();
    } else if (kind == "download") {
        auto* args = new FakeDownloadArgs(uri);
        if (g_view->DownloadStarting.handler != nullptr) {
            g_view->DownloadStarting.handler->Invoke(g_view, args);
        }
        record({{"event", "download"}, {"uri", uri}, {"cancelled", args->cancelled}});
        args->Release();
    } else if (kind == "process-failed") {
        // "browser" means the browser process exited; any other kind, or none, is a render process
        // exit.
        auto* args = new FakeProcessFailedArgs(
            step.value("kind", std::string()) == "browser"
                ? COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
                : COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
        if (g_view->ProcessFailed.handler != nullptr) g_view->ProcessFailed.handler->Invoke(g_view, args);
        args->Release();
    } else if (kind == "confirm") {
        auto* args = new FakeDialogArgs(step.value("text", std::string()));
        if (g_view->ScriptDialogOpening.handler != nullptr) {
            g_view->ScriptDialogOpening.handler->Invoke(g_view, args);
        }
        // Answered at once, or later through the deferral.
        if (!args->deferred) record({{"event", "confirm"}, {"accepted", args->accepted}});
        args->Release();
    } else if (kind == "permission") {
        auto* args = new FakePermissionArgs();
        if (g_view->PermissionRequested.handler != nullptr) {
            g_view->PermissionRequested.handler->Invoke(g_view, args);
        }
        record({{"event", "permission"}, {"state", static_cast<int>(args->state)}});
        args->Release();
    } else if (kind == "certificate-error") {
        // The certificate's leaf and chain come from the step; the args own the certificate.
        auto* args = new FakeCertificateArgs(
            uri, new FakeCertificate(step.value("leaf", std::string()),
                                     step.value("chain", std::vector<std::string>())));
        if (g_view->ServerCertificateErrorDetected.handler != nullptr) {
            g_view->ServerCertificateErrorDetected.handler->Invoke(g_view, args);
        }
        record({{"event", "certificate-error"}, {"uri", uri},
                {"allowed", args->action == COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW},
                {"name", step.value("name", std::string())}});
        args->Release();
    } else if (kind == "context-menu") {
        auto* args = new FakeMenuArgs(new FakeMenu(step.value("items", std::vector<std::string>())));
        if (g_view->ContextMenuRequested.handler != nullptr) {
            g_view->ContextMenuRequested.handler->Invoke(g_view, args);
        }
        std::vector<std::string> left;
        // Lists the names the handler left in the menu, after any removals.
        for (const auto* item : args->menu->items) left.push_back(item->name);
        record({{"event", "context-menu"}, {"items", left}, {"handled", args->handled}});
        args->Release();
    } else if (kind == "window-close") {
        if (g_view->WindowCloseRequested.handler != nullptr) {
            // The event is raised with null args.
            g_view->WindowCloseRequested.handler->Invoke(g_view, nullptr);
        }
    } else if (kind == "await-record") {
        const auto text = step.value("contains", std::string());
        // Default timeout 30000 ms, that is 601 checks at 50 ms apart before giving up.
        await([text] { return record_contains(text); }, step.value("timeout_ms", 30000), text);
        return;
    } else if (kind == "await-journal") {
        const auto text = step.value("contains", std::string());
        await([text] { return journal_contains(text); }, step.value("timeout_ms", 30000), text);
        return;
    } else if (kind == "sleep") {
        // Waits the given milliseconds, 0 if absent, before the next step.
        later(static_cast<UINT>(step.value("ms", 0)), run_next);
        return;
    }
    later(0, run_next);
}

// The index advances before the step runs, so a step that schedules run_next itself moves on. Past
// the end, each call records scenario-done.
void run_next() {
    if (g_next >= g_steps.size()) {
        record({{"event", "scenario-done"}});
        return;
    }
    run_step(g_steps[g_next++]);
}

// Records whether every injected script had completed when navigation was asked, then navigates on
// the next timer turn. Only the first call reads the scenario file, skips blank or unparseable
// lines, and starts the steps.
HRESULT FakeView::Navigate(LPCWSTR uri) {
    const auto target = text_of(uri);
    record({{"call", "navigate"}, {"uri", target}, {"scripts_added", scripts_added}});
    later(0, [target] {
        g_view->navigate(target, false);
        if (g_view->started) return;
        g_view->started = true;
        // Read after the first navigation has finished, so the steps act on a page already loaded.
        std::istringstream lines(read_file(env(L"QS_FAKE_WEBVIEW2_SCENARIO")));
        for (std::string line; std::getline(lines, line);) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            auto step = Json::parse(line, nullptr, false);
            if (!step.is_discarded()) g_steps.push_back(std::move(step));
        }
        later(0, run_next);
    });
    return S_OK;
}

}  // namespace

// --- the loader's exports ------------------------------------------------------------------------

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
GetAvailableCoreWebView2BrowserVersionString(PCWSTR folder, LPWSTR* version) {
    // Starts the dialog watcher, as both exports do. "none" gives a file-not-found error with a
    // null version. An unset variable reports the built-in version string, and any other value is
    // returned as the version.
    watch_message_boxes();
    record({{"call", "version"}, {"folder", text_of(folder)}});
    const auto runtime = env(L"QS_FAKE_WEBVIEW2_RUNTIME");
    if (runtime == "none") {
        *version = nullptr;
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    *version = give(runtime.empty() ? "131.0.2903.70" : runtime);
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR folder, PCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    // Records the browser folder, the user data folder and, when options exist, their extra
    // arguments and language. Completion comes 20 ms later: the folder-refused fault answers
    // access denied with no environment. Otherwise the new environment goes into g_environment and
    // is handed over without a Release, so the global keeps its reference.
    watch_message_boxes();
    Json line{{"call", "environment"}, {"browser_folder", text_of(folder)},
              {"user_data", text_of(user_data)}};
    if (options != nullptr) {
        LPWSTR text = nullptr;
        if (SUCCEEDED(options->get_AdditionalBrowserArguments(&text))) {
            line["arguments"] = text_of(text);
            ::CoTaskMemFree(text);
        }
        if (SUCCEEDED(options->get_Language(&text))) {
            line["language"] = text_of(text);
            ::CoTaskMemFree(text);
        }
    }
    record(line);
    done->AddRef();
    const bool refused = env(L"QS_FAKE_WEBVIEW2_FAULT") == "folder-refused";
    later(20, [done, refused] {
        if (refused) {
            done->Invoke(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), nullptr);
        } else {
            g_environment = new FakeEnvironment();
            done->Invoke(S_OK, g_environment);
        }
        done->Release();
    });
    return S_OK;
}
