// The reference the launcher window is measured against: GTK 3, one WebKitGTK 4.1 web view with
// hardware acceleration off and the web-process sandbox on (as the launcher has them), showing a
// one-line page. With QUILLSTONE_STARTUP_TRACE set it writes the launcher's trace line
// "[shell] first-paint-ms N" (from the start of main) once the page has loaded and two animation
// frames have been drawn. Its web folders go under QUILLSTONE_DATA_DIR when set, like the
// launcher's; otherwise WebKit's own.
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

// Same rule as the launcher's trace: load, then two animation frames, then tell the native side.
constexpr const char* kTrace = R"JS(window.addEventListener('load', () => requestAnimationFrame(
  () => requestAnimationFrame(() => window.webkit.messageHandlers.painted.postMessage(0)))))JS";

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
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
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
    webkit_web_view_load_html(view, kPage, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
