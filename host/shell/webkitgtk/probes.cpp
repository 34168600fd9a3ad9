// The test builds' additions to the WebKitGTK window (see probes.hpp); compiled only with
// LUNVAR_TEST_HOOKS.
#include "shell/webkitgtk/probes.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace lunvar::shell::probes {

namespace {

// A line of the probe's output in one write: the web process writes the page's console messages
// to the same pipe, and a long line flushed in the stream buffer's 4 KiB pieces could have one of
// them land in its middle.
void print_line(std::string line) {
    line += '\n';
    std::cout.flush();
    for (std::string_view rest = line; !rest.empty();) {
        const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void allow_automation(WebKitWebContext* context) { webkit_web_context_set_automation_allowed(context, TRUE); }

void tune_settings(WebKitSettings* settings) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
}

gboolean automated() { return std::getenv("LUNVAR_TEST_AUTOMATION") != nullptr; }

void page_loaded(WebKitWebView* view, GtkWidget* const* window) {
    static bool started = false;
    const char* probe_path = std::getenv("LUNVAR_TEST_PROBE");
    if (probe_path == nullptr || started) return;
    started = true;
    std::cout << "PROBE-STARTED" << std::endl;
    gchar* body = nullptr;
    if (!g_file_get_contents(probe_path, &body, nullptr, nullptr)) {
        std::cout << "PROBE-ERROR: cannot read the probe" << std::endl;
        gtk_window_close(GTK_WINDOW(*window));
        return;
    }
    webkit_web_view_call_async_javascript_function(
        view, body, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* const* window = static_cast<GtkWidget* const*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) {
                gchar* json = jsc_value_to_json(value, 0);
                print_line(std::string("PROBE-RESULT: ") + (json ? json : "undefined"));
                g_free(json);
                g_object_unref(value);
            } else {
                std::cout << "PROBE-ERROR: " << (error ? error->message : "unknown") << std::endl;
                if (error) g_error_free(error);
            }
            if (!std::getenv("LUNVAR_TEST_PROBE_KEEP_OPEN") && *window != nullptr) {
                // The window manager's close request, through the same way as a real one.
                GdkWindow* gdk_window = gtk_widget_get_window(*window);
                GdkEvent* close = gdk_event_new(GDK_DELETE);
                close->any.window = GDK_WINDOW(g_object_ref(gdk_window));
                close->any.send_event = TRUE;
                gdk_display_put_event(gdk_window_get_display(gdk_window), close);
                gdk_event_free(close);
            }
        },
        const_cast<GtkWidget**>(window));
    g_free(body);
}

// A 2 ms tick on the main loop; a gap of 5 ms or more between two ticks is a time the window
// could not respond, printed for the benchmark.
void watch_stalls() {
    if (std::getenv("LUNVAR_TEST_STALL_REPORT") == nullptr) return;
    static gint64 last = g_get_monotonic_time();
    g_timeout_add(
        2,
        +[](gpointer) -> gboolean {
            const gint64 now = g_get_monotonic_time();
            if (now - last >= 5000) std::cout << "MAIN-THREAD-STALL-US: " << now - last << std::endl;
            last = now;
            return G_SOURCE_CONTINUE;
        },
        nullptr);
}

// A successor started just before this exit then meets this process still running, as it may on
// a busy machine.
void before_exit() {
    if (const char* ms = std::getenv("LUNVAR_TEST_EXIT_DELAY_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms)));
    }
}

void window_raised() { std::cout << "INSTANCE-RAISED" << std::endl; }

}  // namespace lunvar::shell::probes
