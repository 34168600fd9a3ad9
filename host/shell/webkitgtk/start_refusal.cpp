// The dialog of a start that gave up waiting for another launcher of the same data folder.
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "config.hpp"
#include "shell/instance.hpp"

namespace lunvar::shell::instance {

void show_start_refusal(std::string_view text) {
#ifdef LUNVAR_TEST_HOOKS
    // Test builds without a player to press OK.
    if (std::getenv("LUNVAR_TEST_NO_DIALOGS") != nullptr) return;
#endif
    std::string message(text);
    if (!message.empty()) message[0] = static_cast<char>(g_unichar_toupper(message[0]));
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(config::kWindow.title).c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace lunvar::shell::instance
