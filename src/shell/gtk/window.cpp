#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "app_version.hpp"
#include "journal/journal.hpp"
#include "main/navigation.hpp"
#include "main/startup.hpp"
#include "main/window_config.hpp"
#include "platform/paths.hpp"
#include "platform/program.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/proxy.hpp"
#include "shell/resources.hpp"
#include "shell/shell.hpp"
#include "site/network.hpp"
#include "update/update.hpp"

namespace qs::shell {

namespace {

constexpr const char* kAutomationName = "quillstone-launcher";

gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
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

struct StartupFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void startup_failure(const std::string& detail) {
    throw StartupFailure(std::string(app::kStartupFailure) + " : " + detail);
}

// --- window signals -------------------------------------------------------------------------

void update_compositor(Shell& shell) {
    const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(shell.window));
    if (composited == shell.composited) return;
    shell.composited = composited;
    refresh_scripts(shell);  // pages loaded from now on start with the right frame
    const std::string script = std::string(
                                   "document.documentElement&&document.documentElement."
                                   "classList.toggle('no-compositor',") +
                               (composited ? "false" : "true") + ");";
    webkit_web_view_evaluate_javascript(shell.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void on_composited_changed(GtkWidget*, gpointer data) {
    update_compositor(*static_cast<Shell*>(data));
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    if (shell.last_press != nullptr) gdk_event_free(shell.last_press);
    shell.last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    shell.button_down = true;
    return FALSE;  // the page still gets the click
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
    static_cast<Shell*>(data)->button_down = false;
    return FALSE;
}

// The part of the window each redraw repaints, for the benchmarks: "<ms> <rectangles> <pixels>".
gboolean on_view_draw_traced(GtkWidget*, cairo_t* cr, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr);
    double area = 0;
    const int count = list->status == CAIRO_STATUS_SUCCESS ? list->num_rectangles : 0;
    for (int i = 0; i < count; ++i) area += list->rectangles[i].width * list->rectangles[i].height;
    std::fprintf(shell.draw_trace, "%lld %d %.0f",
                 static_cast<long long>((g_get_monotonic_time() - shell.started_us) / 1000), count,
                 area);
    // Then each rectangle as x,y,width,height: where a frame's damage lies.
    for (int i = 0; i < count; ++i) {
        const auto& r = list->rectangles[i];
        std::fprintf(shell.draw_trace, " %.0f,%.0f,%.0f,%.0f", r.x, r.y, r.width, r.height);
    }
    std::fputc('\n', shell.draw_trace);
    cairo_rectangle_list_destroy(list);
    std::fflush(shell.draw_trace);
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    shell.closed = true;
    shell.view = nullptr;
    // The application ends with its only window.
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    if (shell.window != nullptr) gtk_window_close(GTK_WINDOW(shell.window));
}

// --- page signals ---------------------------------------------------------------------------

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        ++shell.generation;
        trace_stage(shell, "load-committed");
    } else if (event == WEBKIT_LOAD_FINISHED) {
        trace_stage(shell, "load-finished");
    }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;  // "create" decides
    app::Step step = app::Step::load;
    std::string uri;
    app::Decision rule{};
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        rule = app::navigation_rule(uri);
        step = app::at_navigation_start(rule, webkit_navigation_action_is_user_gesture(action));
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        rule = app::navigation_rule(uri);
        step = app::at_response(
            rule, webkit_response_policy_decision_is_main_frame_main_resource(response));
        if (step == app::Step::load) return FALSE;  // the web view's own handling of the type
    } else {
        return FALSE;
    }
    switch (step) {
        case app::Step::load:
        case app::Step::wait_for_response:
            webkit_policy_decision_use(decision);
            break;
        case app::Step::open_in_browser:
        case app::Step::refuse:
            app::carry_out(rule, uri, shell.host);
            webkit_policy_decision_ignore(decision);
            break;
    }
    return TRUE;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    // Stopped by our own decision: the page stays as it was, without an error page.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
        return TRUE;
    }
    // An outside address that could not even be reached (offline) still goes to the browser.
    const auto rule = app::navigation_rule(failing_uri != nullptr ? failing_uri : "");
    if (rule.verdict == app::Verdict::open_in_browser) {
        app::carry_out(rule, failing_uri, shell.host);
        return TRUE;
    }
    return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string address = uri != nullptr ? uri : "";
    app::carry_out(app::new_window_rule(address), address, shell.host);
    return nullptr;  // never a second window
}

// Downloads are refused, whichever frame starts them: the engine's own handling saves the file
// into the home folder without asking. (The news frame's sandbox already stops its own.)
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    const auto url = app::split_url(uri != nullptr ? uri : "");
    journal::log(journal::kWarn,
                 "Téléchargement refusé : " + (url.host.empty() ? std::string("?") : url.host));
    webkit_download_cancel(download);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer) {
    journal::log(journal::kError,
                 reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                     ? "Processus web arrêté (mémoire dépassée) : rechargement de la page"
                     : "Processus web arrêté : rechargement de la page");
    webkit_web_view_load_uri(view, std::string(app::kEntryPage).c_str());
}

// --- automation (tests only) -----------------------------------------------------------------

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kAutomationName);
    webkit_application_info_set_version(info, QS_APP_VERSION_MAJOR, QS_APP_VERSION_MINOR,
                                        QS_APP_VERSION_PATCH);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// --- construction -----------------------------------------------------------------------------

void set_icon(GtkWindow* window) {
    const Resource* icon = find_resource("icons/128x128.png");
    if (icon == nullptr) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, icon->data, icon->size, nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
            gtk_window_set_icon(window, pixbuf);
        }
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
}

WebKitWebContext* make_context(const Shell& shell, bool automation) {
    const auto base = shell.data_dir / "webview";
    const auto data = (base / "data").string();
    const auto cache = (base / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    if (auto proxy = web_view_proxy()) {
        WebKitNetworkProxySettings* settings =
            webkit_network_proxy_settings_new(proxy->c_str(), nullptr);
        webkit_website_data_manager_set_network_proxy_settings(
            manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
        webkit_network_proxy_settings_free(settings);
        // Developer builds on the local network only: the proxy sends every connection to the
        // local servers, whose certificates come from the local authority. The web view cannot
        // be given an extra authority for every resource, so certificate errors are not fatal
        // there. Release builds never get here.
        webkit_website_data_manager_set_tls_errors_policy(manager, WEBKIT_TLS_ERRORS_POLICY_IGNORE);
    }
    auto* context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
    g_object_unref(manager);
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    // A memory cache sized for a handful of local files. Without one (the document-viewer model)
    // every style change that names a picture again (the game view's wallpaper on each switch)
    // loads and decodes it anew, and the web process kept each copy: 6 MB a switch.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    register_page_scheme(context, shell);
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
    if (automation) webkit_web_context_set_automation_allowed(context, TRUE);
    return context;
}

// The window is drawn by the CPU unless QUILLSTONE_WEBVIEW_GPU asks for the GPU ("on-demand":
// composited layers only for pages that use them; "always"). The transparent window and the
// software renderers found where no GPU is present make GPU drawing the costlier choice by default.
WebKitHardwareAccelerationPolicy acceleration_policy() {
    const auto choice = platform::env("QUILLSTONE_WEBVIEW_GPU");
    if (choice == "on-demand") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
    if (choice == "always") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

void build_window(Shell& shell, bool automation) {
    shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (shell.window == nullptr) startup_failure("fenêtre non créée");
    auto* window = GTK_WINDOW(shell.window);
    gtk_window_set_title(window, std::string(app::kWindowTitle).c_str());
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    set_icon(window);
    // Transparency needs the RGBA visual before the window is realised.
    GdkScreen* screen = gtk_widget_get_screen(shell.window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) {
        gtk_widget_set_visual(shell.window, rgba);
    }
    gtk_widget_set_app_paintable(shell.window, TRUE);
    shell.composited = gdk_screen_is_composited(screen);

    shell.content = webkit_user_content_manager_new();
    install_bridge(shell);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, acceleration_policy());
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (platform::env("QUILLSTONE_WEBVIEW_CONSOLE")) {
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    }

    shell.view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context, "user-content-manager", shell.content,
        "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    const GdkRGBA transparent{0, 0, 0, 0};
    webkit_web_view_set_background_color(shell.view, &transparent);
    // A window that cannot be resized takes its size from its content.
    gtk_widget_set_size_request(GTK_WIDGET(shell.view), app::kWindowWidth, app::kWindowHeight);
    gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));

    g_signal_connect(shell.window, "destroy", G_CALLBACK(on_destroy), &shell);
    g_signal_connect(shell.window, "composited-changed", G_CALLBACK(on_composited_changed), &shell);
    g_signal_connect(shell.view, "button-press-event", G_CALLBACK(on_button_press), &shell);
    g_signal_connect(shell.view, "button-release-event", G_CALLBACK(on_button_release), &shell);
    g_signal_connect(shell.view, "close", G_CALLBACK(on_view_close), &shell);
    if (platform::env("QUILLSTONE_DRAW_TRACE")) {
        shell.draw_trace = std::fopen((shell.data_dir / "logs" / "redraws.txt").c_str(), "w");
        if (shell.draw_trace != nullptr) {
            g_signal_connect(shell.view, "draw", G_CALLBACK(on_view_draw_traced), &shell);
        }
    }
    g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), &shell);
    g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(shell.view, "load-failed", G_CALLBACK(on_load_failed), &shell);
    g_signal_connect(shell.view, "create", G_CALLBACK(on_create), &shell);
    g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     &shell);
    if (automation) {
        g_signal_connect(shell.context, "automation-started", G_CALLBACK(on_automation_started),
                         &shell);
    }
}

}  // namespace

void trace_stage(const Shell& shell, const char* name) {
    if (!shell.trace_startup) return;
    const auto ms = (g_get_monotonic_time() - shell.started_us) / 1000;
    std::fprintf(stderr, "[shell] stage %s %lld\n", name, static_cast<long long>(ms));
}

void post_to_main(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                    delete_posted);
}

// --- Host -------------------------------------------------------------------------------------

void WindowHost::window_minimize() {
    post_to_main([&shell = shell_] {
        if (!shell.closed) gtk_window_iconify(GTK_WINDOW(shell.window));
    });
}

void WindowHost::window_close() {
    post_to_main([&shell = shell_] {
        if (!shell.closed) gtk_window_close(GTK_WINDOW(shell.window));
    });
}

void WindowHost::window_hide() {
    post_to_main([&shell = shell_] {
        if (shell.closed || !gtk_widget_get_visible(shell.window)) return;
        // A window manager may forget where a hidden window was.
        gtk_window_get_position(GTK_WINDOW(shell.window), &shell.x, &shell.y);
        shell.have_position = true;
        gtk_widget_hide(shell.window);
    });
}

void WindowHost::window_show_and_focus() {
    post_to_main([&shell = shell_] {
        if (shell.closed) return;
        auto* window = GTK_WINDOW(shell.window);
        if (!gtk_widget_get_visible(shell.window)) {
            gtk_widget_show(shell.window);
            if (shell.have_position) gtk_window_move(window, shell.x, shell.y);
        }
        gtk_window_deiconify(window);
        gtk_window_present(window);
    });
}

void WindowHost::window_start_dragging() {
    post_to_main([&shell = shell_] {
        // Only while the press that asked for it is still held: a late request after the
        // release would otherwise glue the window to the pointer.
        if (shell.closed || shell.last_press == nullptr || !shell.button_down) return;
        const auto& press = shell.last_press->button;
        shell.button_down = false;
        gtk_window_begin_move_drag(GTK_WINDOW(shell.window), static_cast<gint>(press.button),
                                   static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                                   press.time);
    });
}

namespace {

bool launch_uri(const std::string& uri) {
    GError* error = nullptr;
    const bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return ok;
}

}  // namespace

bool WindowHost::open_url(std::string_view url) {
    post_to_main([uri = std::string(url)] { launch_uri(uri); });
    return true;
}

bool WindowHost::open_folder(const std::filesystem::path& folder) {
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (uri == nullptr) return false;
    post_to_main([u = std::string(uri), folder] {
        if (!launch_uri(u)) {
            journal::log(journal::kWarn, "Ouverture du dossier impossible : " + folder.string());
        }
    });
    g_free(uri);
    return true;
}

// --- entry ------------------------------------------------------------------------------------

namespace {

struct Activation {
    Shell* shell;
    bool automation;
    int status;  // non-zero when the window could not be built
};

// The start-up failure is journalled as the panic hook would, and said on the terminal, but
// the process ends with a plain error status: nothing crashed, there is no core.
int report_startup_failure(const std::exception& e) {
    std::string message = e.what();
    if (dynamic_cast<const StartupFailure*>(&e) == nullptr) {
        message = std::string(app::kStartupFailure) + " : " + message;
    }
    journal::log(journal::kError, "Panique : " + message);
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

// The self-update's hand-over: the window closes as when the player closes it, and once the
// event loop has ended the installed program starts as a new process and this one ends
// (run_window). The web view's own processes end with this process; replacing its image in
// place would have kept them running beside the new window's.
std::optional<std::string> request_restart(Shell& shell, const std::filesystem::path& program) {
    {
        std::lock_guard lock(shell.restart_mutex);
        shell.restart_program = program;
    }
    post_to_main([&shell] {
        if (!shell.closed && shell.window != nullptr) gtk_window_close(GTK_WINDOW(shell.window));
    });
    return std::nullopt;
}

// Gives up the application's name on the session bus and waits for the bus to confirm, so the
// restarted launcher finds it free instead of handing over to this ending process.
void release_bus_name(GApplication* application) {
    GDBusConnection* bus = g_application_get_dbus_connection(application);
    const char* id = g_application_get_application_id(application);
    if (bus == nullptr || id == nullptr || g_application_get_is_remote(application)) return;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", id), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        nullptr);
    if (reply != nullptr) g_variant_unref(reply);
}

// First start: the window. A later start of the launcher (a second double click, a desktop
// shortcut) lands here too, in the first process: its window comes back to the front.
void on_activate(GtkApplication* application, gpointer data) {
    auto& activation = *static_cast<Activation*>(data);
    Shell* shell = activation.shell;
    if (shell->window != nullptr) {
        journal::log(journal::kInfo, "Launcher relancé : fenêtre ramenée au premier plan");
        shell->host.window_show_and_focus();
        return;
    }
    // Nothing may unwind through GLib's signal emission.
    trace_stage(*shell, "activate");
    try {
        shell->token = random_token();
        shell->context = make_context(*shell, activation.automation);
        build_window(*shell, activation.automation);
    } catch (const std::exception& e) {
        activation.status = report_startup_failure(e);
        g_application_quit(G_APPLICATION(application));
        return;
    }
    gtk_application_add_window(application, GTK_WINDOW(shell->window));
    trace_stage(*shell, "window-built");
    webkit_web_view_load_uri(shell->view, std::string(app::kEntryPage).c_str());
    gtk_widget_show_all(shell->window);
    trace_stage(*shell, "window-shown");
    // Once per start, now that the window exists to show its progress.
    update::start(shell->state, shell->host, [shell](const std::filesystem::path& program) {
        return request_restart(*shell, program);
    });
}

// JavaScriptCore lets a page's heap grow to 32 MB before its first full collection and sizes the
// next ones from there. The page's live objects take a few MB; the rest is garbage from the
// background clock and the view switches, left in memory for half a minute at a time (the web
// process grew by about 1 MB a second between collections). A 4 MB floor makes the full
// collections come at a heap a few times the live one. The web process reads these options from
// the environment it inherits from this process; a value set by the user is kept.
void tune_page_heap() {
    g_setenv("JSC_largeHeapSize", "4194304", FALSE);
}

}  // namespace

int run_window(int argc, char** argv) {
    // Before any thread exists: the environment is not safe to change once threads read it.
    tune_page_heap();
    static Shell* shell = new Shell();
    shell->started_us = g_get_monotonic_time();
    shell->trace_startup = platform::env("QUILLSTONE_STARTUP_TRACE").has_value();
    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) automation = true;
    }

    // The window class, the desktop's task list and the web view's own folders follow the
    // application's identifier and name.
    const std::string id = app::application_id(site::compiled_network().domains[0]);
    g_set_prgname(id.c_str());
    g_set_application_name(std::string(app::kProductName).c_str());

    const auto startup = app::run_setup(/*background_tasks=*/false);
    shell->data_dir = startup.data_dir;
    trace_stage(*shell, "setup");
    try {
        if (!gtk_init_check(&argc, &argv)) startup_failure("affichage indisponible");
    } catch (const std::exception& e) {
        return report_startup_failure(e);
    }
    trace_stage(*shell, "gtk-init");
    gdk_set_program_class(std::string(app::kProductName).c_str());  // GDK sets its own at init

    // One launcher per session: a second start hands over to the first through the session
    // bus and ends. Without a session bus GLib runs the application on its own. A window driven
    // by tests is never merged with another.
    GtkApplication* application =
        gtk_application_new(g_application_id_is_valid(id.c_str()) ? id.c_str() : nullptr,
                            automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
        // The bus refused the name: run on our own rather than not at all.
        journal::log(journal::kWarn, std::string("Enregistrement de l'application impossible : ") +
                                         (error != nullptr ? error->message : "?"));
        if (error != nullptr) g_error_free(error);
        g_object_unref(application);
        application = gtk_application_new(nullptr, G_APPLICATION_DEFAULT_FLAGS);
    }
    trace_stage(*shell, "registered");
    if (g_application_get_is_registered(G_APPLICATION(application)) &&
        g_application_get_is_remote(G_APPLICATION(application))) {
        journal::log(journal::kInfo, "Launcher déjà ouvert : la fenêtre existante prend le relais");
    } else {
        app::start_background_tasks(startup);
        // Before the window exists, so the hand-over script is in place for the first page.
        shell->migration_script = app::take_over_migration(startup);
    }
    static Activation activation{shell, automation, 0};
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), &activation);
    // The arguments were read above; GApplication gets none to interpret.
    char* no_args[] = {argv[0], nullptr};
    const int status = g_application_run(G_APPLICATION(application), 1, no_args);
    std::optional<std::filesystem::path> restart;
    {
        std::lock_guard lock(shell->restart_mutex);
        restart = shell->restart_program;
    }
    if (restart) release_bus_name(G_APPLICATION(application));
    g_object_unref(application);
    if (restart) {
        // The new program must say it runs, or the old one is put back and started instead.
        if (auto started = update::start_installed(*restart, platform::start_arguments());
            !started) {
            update::report_restart_failure(started.error());
            return 1;
        }
    }
    return activation.status != 0 ? activation.status : status;
}

}  // namespace qs::shell
