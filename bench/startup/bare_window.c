/* A bare WebKitGTK window of the launcher's size showing an empty page: the baseline of the
 * window benchmarks. Once the page has painted twice it prints
 * "PAINTED-AT-MS: <navigation start> <two frames after load> <first contentful paint>" (epoch ms,
 * taken in the page as the launcher's probe takes them) and exits; with --stay it stays open
 * (for its memory at rest) until it is ended.
 * The engine's one paint signal is the first contentful paint, which a page without content never
 * reports, so the page holds one full stop: the least the engine counts as content. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kWaitForPaint[] =
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
    "const painted = performance.now();"
    "const fcp = await new Promise((r) => new PerformanceObserver((l) => r(l.getEntries()[0].startTime))"
    "  .observe({ type: 'paint', buffered: true }));"
    "return [performance.timeOrigin, performance.timeOrigin + painted, performance.timeOrigin + fcp].join(' ');";

static gboolean stay = FALSE;

static void painted(GObject* view, GAsyncResult* result, gpointer window) {
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, NULL);
    if (value) {
        char* times = jsc_value_to_string(value);
        printf("PAINTED-AT-MS: %s\n", times);
        g_free(times);
        fflush(stdout);
        g_object_unref(value);
    }
    if (!stay) gtk_window_close(GTK_WINDOW(window));
}

static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    webkit_web_view_call_async_javascript_function(view, kWaitForPaint, -1, NULL, NULL, NULL, NULL, painted, window);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    stay = argc > 1 && strcmp(argv[1], "--stay") == 0;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 680);
    GtkWidget* view = webkit_web_view_new();
    /* The launcher renders without hardware acceleration; so does its baseline. */
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body>.</body></html>", NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
