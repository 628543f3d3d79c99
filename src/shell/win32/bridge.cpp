/*
 * Connects the WebView2 window to the command table. install_scripts adds the page-side shell API
 * (and an optional migration script) to run in each new document, and install_bridge registers the
 * message, content-loading and navigation handlers. Messages from our own origin that carry the
 * run's token are run as commands, drags or paint traces and answered by id. Events are queued
 * under a mutex and posted later on the UI thread. A generation counter, raised at each top-level
 * content load, drops replies and events meant for a page that has been replaced.
 */
#include <cstdio>
#include <memory>
#include <string>

#include "commands/table.hpp"
#include "journal/journal.hpp"
#include "main/navigation.hpp"
#include "platform/json.hpp"
#include "runtime/executor.hpp"
#include "shell/pages.hpp"
#include "shell/win32/win32_shell.hpp"

namespace qs::shell {

namespace {

// The pages' view of the shell: invoke(command, args) → promise, listen(event, handler) with
// {event, payload}, startDragging(). The runtime runs this in every document, frames included,
// so it first makes sure it is in the top document of our own origin: the token lives only in
// this closure and reaches no frame and no outside site. Replies come back by id.
constexpr const char* kShellApi = R"JS((() => {
  'use strict';
  if (window !== window.top || location.origin !== '@ORIGIN@') return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const post = webview.postMessage.bind(webview);
  const token = '@TOKEN@';
  const listeners = new Map();
  const pending = new Map();
  let nextId = 1;
  const textOf = (e) => (e && typeof e === 'object' && 'message' in e) ? String(e.message) : String(e);
  const send = (message) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try { post(Object.assign({ token, id }, message)); } catch (e) { pending.delete(id); reject(textOf(e)); }
  });
  const api = Object.freeze({
    invoke(command, args) {
      return send({ kind: 'invoke', command: String(command), args: args === undefined ? {} : args });
    },
    listen(event, handler) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (e) => handler(e);
      listeners.get(name).add(entry);
      return Promise.resolve(() => { listeners.get(name).delete(entry); });
    },
    startDragging() { return send({ kind: 'drag' }); },
    __dispatch(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const handler of [...set]) {
        try { handler({ event, payload }); } catch (e) { console.error('[shell]', event, e); }
      }
    },
  });
  webview.addEventListener('message', (e) => {
    const m = e.data;
    if (!m || typeof m !== 'object') return;
    if (m.kind === 'reply') {
      const waiting = pending.get(m.id);
      if (!waiting) return;
      pending.delete(m.id);
      if (m.ok) waiting.resolve(m.value); else waiting.reject(String(m.error));
    } else if (m.kind === 'event') {
      api.__dispatch(String(m.event), m.payload);
    }
  });
  Object.defineProperty(window, '__QUILLSTONE_SHELL__', { value: api, enumerable: false });
  const frameClass = () => { document.documentElement.classList.toggle('no-compositor', true); };
  if (document.documentElement) frameClass();
  else new MutationObserver((_, observer) => {
    if (!document.documentElement) return;
    observer.disconnect();
    frameClass();
  }).observe(document, { childList: true });
  if (@TRACE@) {
    window.addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(
      () => { send({ kind: 'painted' }).catch(() => {}); })));
  }
})();)JS";

// The search resumes just past the inserted text, so a replacement that itself contains `from` is
// not scanned again; replacing "@TRACE@" with "false" in "if (@TRACE@)" gives "if (false)".
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

// The origin and token land inside single-quoted JavaScript strings, while @TRACE@ becomes a bare
// true or false, so the paint hook is installed only when startup tracing is on.
std::string shell_api_script(const Shell& shell) {
    auto text = replace_all(kShellApi, "@ORIGIN@", app::kPageOrigin);
    text = replace_all(std::move(text), "@TOKEN@", shell.token);
    return replace_all(std::move(text), "@TRACE@", shell.trace_startup ? "true" : "false");
}

// The migration values go to the top document of our origin only, like the shell API.
std::string migration_script(const std::string& body) {
    // The body is wrapped in a function that returns at once outside the top frame or outside the
    // page origin.
    return "(() => {\n  if (window !== window.top || location.origin !== '" +
           std::string(app::kPageOrigin) + "') return;\n  " + body + "\n})();";
}

// Both the scheme and the host must be ours, and a URI carrying user credentials is refused even
// when both match.
bool own_origin(std::string_view uri) {
    const auto parts = app::split_url(uri);
    return parts.scheme == app::kPageScheme && parts.host == app::kPageHost &&
           !parts.has_credentials;
}

// No view or a failed get_Source counts as not showing our page, so drain_events drops its batch
// rather than posting it.
bool showing_own_page(const Shell& shell) {
    if (!shell.view) return false;
    LPWSTR source = nullptr;
    if (FAILED(shell.view->get_Source(&source))) return false;
    return own_origin(win::take_string(source));
}

// The replace handler writes invalid UTF-8 as replacement characters instead of letting dump
// throw; the text is then widened to UTF-16 for PostWebMessageAsJson.
void post_json(Shell& shell, const commands::Json& message) {
    if (shell.closed || !shell.view) return;
    const auto text = platform::win::widen(
        message.dump(-1, ' ', false, commands::Json::error_handler_t::replace));
    shell.view->PostWebMessageAsJson(text.c_str());
}

// Answers one message by its id, unless the page that sent it has been replaced since (its
// successor must not see this answer; the runtime also drops what it posted before a navigation).
void reply(Shell& shell, const commands::Json& id, std::uint64_t generation,
           const commands::Reply& result) {
    // The generation was read when the message arrived; any content load since then has raised it,
    // so the answer is dropped.
    if (shell.closed || generation != shell.generation.load()) return;
    // The page script resolves the promise for this id with value when ok is true, and otherwise
    // rejects it with the error text.
    commands::Json message{{"kind", "reply"}, {"id", id}, {"ok", result.has_value()}};
    if (result) {
        message["value"] = *result;
    } else {
        message["error"] = result.error();
    }
    post_json(shell, message);
}

void invoke(Shell& shell, const commands::Json& message, const commands::Json& id) {
    // Read before dispatch, so an answer that comes back after a navigation, possibly from a
    // worker, is compared with the page that asked.
    const auto generation = shell.generation.load();
    const auto command = message.find("command");
    if (command == message.end() || !command->is_string()) {
        reply(shell, id, generation, std::unexpected(std::string("commande absente")));
        return;
    }
    commands::Json args = commands::Json::object();
    if (const auto it = message.find("args"); it != message.end()) args = *it;
    // Read on the UI thread, where on_message runs, so the callback can tell whether it was called
    // there or from a worker.
    const DWORD ui_thread = ::GetCurrentThreadId();
    commands::command_table().dispatch(
        command->get_ref<const std::string&>(), std::move(args),
        commands::Context{shell.state, shell.host, runtime::shared(), shell.data_dir},
        [&shell, id, generation, ui_thread](commands::Reply result) {
            // Main commands answer here; task commands come back from a worker and are
            // answered on the UI thread, where the web view lives.
            if (::GetCurrentThreadId() == ui_thread) {
                reply(shell, id, generation, result);
                return;
            }
            // The result moves into the posted closure; the reply and its generation check then
            // run on the UI thread.
            post_to_main([&shell, id, generation, result = std::move(result)] {
                reply(shell, id, generation, result);
            });
        });
}

// Read failures return S_OK without an answer, and JSON that fails to parse becomes null, which
// fails the object test. The origin, the shape and the token are all checked before the id or kind
// is used.
HRESULT on_message(Shell& shell, ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR source = nullptr;
    LPWSTR json = nullptr;
    if (FAILED(args->get_Source(&source))) return S_OK;
    const auto origin_ok = own_origin(win::take_string(source));
    if (FAILED(args->get_WebMessageAsJson(&json))) return S_OK;
    const auto message =
        platform::parse_json<commands::Json>(win::take_string(json)).value_or(commands::Json());
    // A message counts only from our own page with the run's token. A refused one gets no
    // answer: its sender is not our page.
    if (!origin_ok || !message.is_object() ||
        !same_token(shell.token, message.value("token", commands::Json()))) {
        return S_OK;
    }
    const auto id = message.value("id", commands::Json());
    const auto kind = message.value("kind", std::string());
    const auto generation = shell.generation.load();
    if (kind == "invoke") {
        invoke(shell, message, id);
        return S_OK;
    }
    // A drag starts the window drag, and a painted message is logged only when startup tracing is
    // on; both then get a null reply so the page's promise settles, while any other kind gets an
    // error reply.
    if (kind == "drag") {
        shell.host.window_start_dragging();
    } else if (kind == "painted" && shell.trace_startup) {
        std::fprintf(stderr, "[shell] first-paint-ms %lld\n", elapsed_ms(shell));
        std::fflush(stderr);
    } else if (kind != "painted") {
        reply(shell, id, generation, std::unexpected(std::string("message inconnu")));
        return S_OK;
    }
    reply(shell, id, generation, commands::Json());
    return S_OK;
}

}  // namespace

// Calls done once, after each script has finished being added; a shared Pending counts the
// additions still out, and each completion or synchronously failing call counts one down. done
// receives the last failure recorded, or S_OK: with two scripts where the first completes with
// S_OK and the second call returns E_FAIL, left goes 2, 1, 0 and done gets E_FAIL.
void install_scripts(Shell& shell, std::function<void(HRESULT)> done) {
    std::vector<std::string> scripts{shell_api_script(shell)};
    if (shell.migration_script) scripts.push_back(migration_script(*shell.migration_script));
    // A script applies to later navigations only once it has been added: the first page waits
    // for every completion.
    struct Pending {
        std::size_t left;
        HRESULT result = S_OK;
        std::function<void(HRESULT)> done;
    };
    // Shared because the completion handlers run after this function returns and must reach the
    // same counter.
    auto pending = std::make_shared<Pending>(Pending{scripts.size(), S_OK, std::move(done)});
    for (const auto& script : scripts) {
        const auto text = platform::win::widen(script);
        const HRESULT hr = shell.view->AddScriptToExecuteOnDocumentCreated(
            text.c_str(),
            win::handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                [pending](HRESULT result, LPCWSTR) {
                    if (FAILED(result)) pending->result = result;
                    if (--pending->left == 0) pending->done(pending->result);
                    return S_OK;
                })
                .get());
        if (FAILED(hr)) {
            pending->result = hr;
            if (--pending->left == 0) pending->done(pending->result);
        }
    }
}

// Registration stops at the first failure and returns its HRESULT, so the handlers after it are
// not added.
HRESULT install_bridge(Shell& shell) {
    EventRegistrationToken token{};
    HRESULT hr = shell.view->add_WebMessageReceived(
        win::handler<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [&shell](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                return on_message(shell, args);
            })
            .get(),
        &token);
    if (FAILED(hr)) return hr;
    // Raised for the top document only: a new page, whose predecessor's replies and events are
    // dropped from now on.
    hr = shell.view->add_ContentLoading(
        win::handler<ICoreWebView2ContentLoadingEventHandler>(
            IID_ICoreWebView2ContentLoadingEventHandler,
            [&shell](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                // Every reply and queued event stamped with the previous value is dropped from
                // here on.
                ++shell.generation;
                trace_stage(shell, "load-committed");
                return S_OK;
            })
            .get(),
        &token);
    if (FAILED(hr)) return hr;
    return shell.view->add_NavigationCompleted(
        win::handler<ICoreWebView2NavigationCompletedEventHandler>(
            IID_ICoreWebView2NavigationCompletedEventHandler,
            [&shell](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
                trace_stage(shell, "load-finished");
                return S_OK;
            })
            .get(),
        &token);
}

// The lock covers both the swap and the reset of drain_scheduled, so an emit arriving afterwards
// schedules a new drain. The batch is discarded, not kept, when the shell is closed, has no view
// or is not showing our page.
void drain_events(Shell& shell) {
    std::deque<std::pair<std::uint64_t, std::string>> batch;
    {
        std::lock_guard lock(shell.events_mutex);
        batch.swap(shell.events);
        shell.drain_scheduled = false;
    }
    if (shell.closed || !shell.view) return;
    if (!showing_own_page(shell)) return;  // another site may stand in for the dispatcher
    const auto current = shell.generation.load();
    for (const auto& [generation, text] : batch) {
        if (generation != current) continue;  // emitted for a page that has since been replaced
        shell.view->PostWebMessageAsJson(platform::win::widen(text).c_str());
    }
}

// Each event is stamped with the current generation and queued under the lock; only the first emit
// since the last drain posts one, so three emits before it runs give a single drain posting all
// three in order.
void WindowHost::emit(std::string_view event, const commands::Json& payload) {
    const commands::Json message{{"kind", "event"}, {"event", event}, {"payload", payload}};
    std::string text = message.dump(-1, ' ', false, commands::Json::error_handler_t::replace);
    bool schedule = false;
    {
        std::lock_guard lock(shell_.events_mutex);
        shell_.events.emplace_back(shell_.generation.load(), std::move(text));
        schedule = !shell_.drain_scheduled;
        shell_.drain_scheduled = true;
    }
    if (schedule) post_to_main([&shell = shell_] { drain_events(shell); });
}

}  // namespace qs::shell
