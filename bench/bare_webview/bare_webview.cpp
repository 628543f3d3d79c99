// The reference the launcher window is measured against: GTK 3, one WebKitGTK 4.1 web view with
// hardware acceleration off and the web-process sandbox on (as the launcher has them), showing a
// one-line page. With QUILLSTONE_STARTUP_TRACE set it writes the launcher's trace line
// "[shell] first-paint-ms N" (from the start of main) once the page has loaded and two animation
// frames have been drawn. Its web folders go under QUILLSTONE_DATA_DIR when set, like the
// launcher's; otherwise WebKit's own.
//
// With BARE_PARTICLES=N the page instead moves N small squares up the window the way the launcher's
// background moves its particles (one clock on animation frames, each square moved and turned once
// every second frame, the two halves on alternate frames, never two of a half on one band): the
// least any page pays for that motion in this web view, to set the launcher's figure against.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::int64_t g_started_us = 0;

constexpr const char* kPage =
    "<!doctype html><meta charset=utf-8><title>bare</title><p>Bonjour</p>";

constexpr const char* kParticles = R"HTML(<!doctype html><meta charset=utf-8><title>bare</title>
<style>html,body{margin:0;height:100%;overflow:hidden;background:#0b1020;color:#fff}
i{position:absolute;top:0;width:10px;height:10px;background:#cde;border-radius:2px}</style>
<p>Bonjour</p><script>
const n = Number(new URLSearchParams(location.search).get('n')) || 18;
const squares = [];
for (let k = 0; k < n; k++) {
  const el = document.body.appendChild(document.createElement('i'));
  el.style.left = Math.round(40 + (k * (innerWidth - 80)) / n) + 'px';
  squares.push({ el, offset: (k * 20) / n });
}
let frame = 0, elapsed = 0, last = 0;
requestAnimationFrame(function tick(ts) {
  requestAnimationFrame(tick);
  elapsed += last ? Math.min(ts - last, 100) : 0;
  last = ts;
  frame++;
  squares.forEach((s, k) => {
    if (k % 2 !== frame % 2) return;
    const q = ((elapsed / 1000 + s.offset) % 20) / 20;
    s.el.style.transform = `translate(0, ${Math.round((1.05 - 1.15 * q) * innerHeight)}px) rotate(${(180 * q).toFixed(1)}deg)`;
  });
});
</script>)HTML";

// Same rule as the launcher's trace: load, then two animation frames, then tell the native side.
constexpr const char* kTrace = R"JS(window.addEventListener('load', () => requestAnimationFrame(
  () => requestAnimationFrame(() => window.webkit.messageHandlers.painted.postMessage(0)))))JS";

bool g_trace = false;

// The launcher's stage lines, for the stages both programs have.
void stage(const char* name) {
    if (!g_trace) return;
    const auto ms = (g_get_monotonic_time() - g_started_us) / 1000;
    std::fprintf(stderr, "[shell] stage %s %lld\n", name, static_cast<long long>(ms));
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED) stage("load-committed");
    if (event == WEBKIT_LOAD_FINISHED) stage("load-finished");
}

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    const auto ms = (g_get_monotonic_time() - g_started_us) / 1000;
    std::fprintf(stderr, "[shell] first-paint-ms %lld\n", static_cast<long long>(ms));
}

WebKitWebContext* make_context() {
    WebKitWebsiteDataManager* manager = nullptr;
    if (const char* dir = std::getenv("QUILLSTONE_DATA_DIR"); dir != nullptr && *dir != '\0') {
        const std::string data = std::string(dir) + "/webview/data";
        const std::string cache = std::string(dir) + "/webview/cache";
        manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                  "base-cache-directory", cache.c_str(), nullptr);
    } else {
        manager = webkit_website_data_manager_new(nullptr);
    }
    auto* context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
    g_object_unref(manager);
    webkit_web_context_set_sandbox_enabled(context, std::getenv("BARE_NO_SANDBOX") == nullptr);
    return context;
}

}  // namespace

int main(int argc, char** argv) {
    g_started_us = g_get_monotonic_time();
    g_trace = std::getenv("QUILLSTONE_STARTUP_TRACE") != nullptr;
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    stage("gtk-init");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1366, 768);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (std::getenv("QUILLSTONE_STARTUP_TRACE") != nullptr) {
        g_signal_connect(content, "script-message-received::painted", G_CALLBACK(on_painted),
                         nullptr);
        webkit_user_content_manager_register_script_message_handler(content, "painted");
        WebKitUserScript* script =
            webkit_user_script_new(kTrace, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    WebKitWebContext* context = make_context();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, "settings", settings,
                                              nullptr));
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    stage("window-built");
    if (const char* n = std::getenv("BARE_PARTICLES"); n != nullptr && *n != '\0') {
        webkit_web_view_load_html(
            view, kParticles,
            (std::string("about:blank?n=") + std::to_string(std::atoi(n))).c_str());
    } else {
        webkit_web_view_load_html(view, kPage, "about:blank");
    }
    gtk_widget_show_all(window);
    stage("window-shown");
    gtk_main();
    return 0;
}
