#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "commands/table.hpp"
#include "journal/journal.hpp"
#include "main/navigation.hpp"
#include "main/window_config.hpp"
#include "platform/json.hpp"
#include "runtime/executor.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/pages.hpp"

namespace qs::shell {

namespace {

constexpr const char* kHandler = "quillstone";

// The pages' view of the shell: invoke(command, args) → promise, listen(event, handler) with
// {event, payload}, startDragging(). The token lives only in this closure; frames, which get no
// copy of this script, cannot produce it, so their messages are refused natively.
constexpr const char* kShellApi = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.@HANDLER@;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const token = '@TOKEN@';
  const listeners = new Map();
  const textOf = (e) => (e && typeof e === 'object' && 'message' in e) ? String(e.message) : String(e);
  const send = (message) => {
    let sent;
    try { sent = post(Object.assign({ token }, message)); } catch (e) { return Promise.reject(textOf(e)); }
    return Promise.resolve(sent).catch((e) => { throw textOf(e); });
  };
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
  Object.defineProperty(window, '__QUILLSTONE_SHELL__', { value: api, enumerable: false });
  const frameClass = () => {
    document.documentElement.classList.toggle('no-compositor', !@COMPOSITED@);
  };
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

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

std::string shell_api_script(const Shell& shell) {
    auto text = replace_all(kShellApi, "@HANDLER@", kHandler);
    text = replace_all(std::move(text), "@TOKEN@", shell.token);
    text = replace_all(std::move(text), "@COMPOSITED@", shell.composited ? "true" : "false");
    return replace_all(std::move(text), "@TRACE@", shell.trace_startup ? "true" : "false");
}

// The shell API and the migration hand-over go to the launcher's own pages only: a network site
// the window keeps inside (its navigation rule allows them) gets neither commands nor tokens.
void add_top_frame_script(WebKitUserContentManager* content, const std::string& source) {
    static const std::string pattern =
        std::string(app::kPageScheme) + "://" + std::string(app::kPageHost) + "/*";
    const gchar* const allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// Whether the window currently shows one of the launcher's own pages.
bool showing_own_page(const Shell& shell) {
    if (shell.view == nullptr) return false;
    const char* uri = webkit_web_view_get_uri(shell.view);
    if (uri == nullptr) return false;
    const auto parts = app::split_url(uri);
    return parts.scheme == app::kPageScheme && parts.host == app::kPageHost &&
           !parts.has_credentials;
}

// A reply the page is waiting for; answered on the main thread only.
struct PendingReply {
    Shell* shell;
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    std::uint64_t generation;

    PendingReply(Shell& s, WebKitScriptMessageReply* r, JSCContext* context)
        : shell(&s),
          reply(webkit_script_message_reply_ref(r)),
          js(JSC_CONTEXT(g_object_ref(context))),
          generation(s.generation.load()) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    }
    void answer(const commands::Reply& result) {
        if (shell->closed || generation != shell->generation.load()) {
            // The page that asked is gone; its successor must not see this answer.
            webkit_script_message_reply_return_error_message(reply, "page rechargée");
            return;
        }
        if (!result) {
            webkit_script_message_reply_return_error_message(reply, result.error().c_str());
            return;
        }
        const auto text = result->dump(-1, ' ', false, commands::Json::error_handler_t::replace);
        JSCValue* value = jsc_value_new_from_json(js, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
};

void invoke(Shell& shell, const commands::Json& message, JSCValue* raw,
            WebKitScriptMessageReply* reply) {
    const auto command = message.find("command");
    if (command == message.end() || !command->is_string()) {
        webkit_script_message_reply_return_error_message(reply, "commande absente");
        return;
    }
    commands::Json args = commands::Json::object();
    if (const auto it = message.find("args"); it != message.end()) args = *it;

    auto pending = std::make_shared<PendingReply>(shell, reply, jsc_value_get_context(raw));
    commands::command_table().dispatch(
        command->get_ref<const std::string&>(), std::move(args),
        commands::Context{shell.state, shell.host, runtime::shared(), shell.data_dir},
        [pending = std::move(pending)](commands::Reply result) mutable {
            // Main commands answer here, before the next page message; task commands come
            // back from a worker and are answered on the main loop, where the reply is also
            // released (WebKit objects are touched on the main thread only).
            if (g_main_context_is_owner(g_main_context_default())) {
                pending->answer(result);
                return;
            }
            post_to_main(
                [p = std::move(pending), result = std::move(result)] { p->answer(result); });
        });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    commands::Json message;
    if (char* text = jsc_value_to_json(value, 0)) {
        message = platform::parse_json<commands::Json>(text).value_or(commands::Json());
        g_free(text);
    }
    // A message counts only with the run's token and while our own page is the one shown: the
    // handler is reachable from every frame and every page, and does not say which sent it.
    if (!message.is_object() || !showing_own_page(shell) ||
        !same_token(shell.token, message.value("token", commands::Json()))) {
        webkit_script_message_reply_return_error_message(reply, "accès refusé");
        return TRUE;
    }
    const auto kind = message.value("kind", std::string());
    if (kind == "invoke") {
        invoke(shell, message, value, reply);
        return TRUE;
    }
    if (kind == "drag") {
        shell.host.window_start_dragging();
    } else if (kind == "painted" && shell.trace_startup) {
        const auto ms = (g_get_monotonic_time() - shell.started_us) / 1000;
        std::fprintf(stderr, "[shell] first-paint-ms %lld\n", static_cast<long long>(ms));
        std::fflush(stderr);
    } else if (kind != "painted") {
        webkit_script_message_reply_return_error_message(reply, "message inconnu");
        return TRUE;
    }
    JSCValue* null = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, null);
    g_object_unref(null);
    return TRUE;
}

}  // namespace

void refresh_scripts(Shell& shell) {
    webkit_user_content_manager_remove_all_scripts(shell.content);
    add_top_frame_script(shell.content, shell_api_script(shell));
    if (shell.migration_script) add_top_frame_script(shell.content, *shell.migration_script);
}

void install_bridge(Shell& shell) {
    refresh_scripts(shell);
    g_signal_connect(shell.content, "script-message-with-reply-received::quillstone",
                     G_CALLBACK(on_message), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(shell.content, kHandler,
                                                                           nullptr);
}

void drain_events(Shell& shell) {
    std::deque<std::pair<std::uint64_t, std::string>> batch;
    {
        std::lock_guard lock(shell.events_mutex);
        batch.swap(shell.events);
        shell.drain_scheduled = false;
    }
    if (shell.closed || shell.view == nullptr) return;
    if (!showing_own_page(shell)) return;  // another site may stand in for the dispatcher
    const auto current = shell.generation.load();
    for (const auto& [generation, script] : batch) {
        if (generation != current) continue;  // emitted for a page that has since been replaced
        webkit_web_view_evaluate_javascript(shell.view, script.c_str(), -1, nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
}

void WindowHost::emit(std::string_view event, const commands::Json& payload) {
    const auto handler = commands::Json::error_handler_t::replace;
    std::string script = "window.__QUILLSTONE_SHELL__&&window.__QUILLSTONE_SHELL__.__dispatch(" +
                         commands::Json(event).dump(-1, ' ', true, handler) + "," +
                         payload.dump(-1, ' ', true, handler) + ");";
    bool schedule = false;
    {
        std::lock_guard lock(shell_.events_mutex);
        shell_.events.emplace_back(shell_.generation.load(), std::move(script));
        schedule = !shell_.drain_scheduled;
        shell_.drain_scheduled = true;
    }
    if (schedule) post_to_main([&shell = shell_] { drain_events(shell); });
}

}  // namespace qs::shell
