// What a test build adds to the WebKitGTK window, kept out of the adapter: automation, console
// output, the page probe, the stall report, a slow exit and a note when the window is raised.
// Test builds link probes.cpp; every other build gets the empty forms below, so the adapter
// calls the same names either way and carries no test code.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace lunvar::shell::probes {

#ifdef LUNVAR_TEST_HOOKS
// WebDriver may drive the context.
void allow_automation(WebKitWebContext* context);
// The page's console goes to standard output.
void tune_settings(WebKitSettings* settings);
// Whether the view is made for automation (LUNVAR_TEST_AUTOMATION).
gboolean automated();
// Once the page has loaded: runs the script named by LUNVAR_TEST_PROBE in it, once, prints its
// outcome and closes `*window` as a user would.
void page_loaded(WebKitWebView* view, GtkWidget* const* window);
// With LUNVAR_TEST_STALL_REPORT: prints every time the main loop could not respond.
void watch_stalls();
// With LUNVAR_TEST_EXIT_DELAY_MS: an exit that takes its time.
void before_exit();
void window_raised();
#else
inline void allow_automation(WebKitWebContext*) {}
inline void tune_settings(WebKitSettings*) {}
inline gboolean automated() { return FALSE; }
inline void page_loaded(WebKitWebView*, GtkWidget* const*) {}
inline void watch_stalls() {}
inline void before_exit() {}
inline void window_raised() {}
#endif

}  // namespace lunvar::shell::probes
