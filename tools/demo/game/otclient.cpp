// The demo game client: a small window of its own that shows which version is installed and
// ends when it is closed, so the launcher's whole road (update, JOGAR, JOGANDO, back to READY)
// can be watched. Built for Linux; the archive names it otclient.exe because that is the
// program the launcher starts.
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The version travels in a text file beside the program, written when the archive is made.
std::string installed_version(const char* argv0) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) self = argv0;
    std::ifstream in(self.parent_path() / "VERSION.txt");
    std::string version;
    std::getline(in, version);
    return version.empty() ? std::string("desconhecida") : version;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const std::string version = installed_version(argv[0]);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Lunvar Online (demo)");
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 300);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 24);
    gchar* escaped = g_markup_escape_text(version.c_str(), -1);
    const std::string markup = std::string("<span size='xx-large' weight='bold'>Lunvar Online</span>\n\n") +
                               "Cliente de demonstração, versão <b>" + escaped +
                               "</b>.\nFeche esta janela para voltar ao launcher.";
    g_free(escaped);
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(label), markup.c_str());
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);

    // A wide button across the bottom: easy to hit, for a player and for a scripted click.
    GtkWidget* quit = gtk_button_new_with_label("Sair do jogo");
    gtk_widget_set_size_request(quit, -1, 80);
    g_signal_connect_swapped(quit, "clicked", G_CALLBACK(gtk_widget_destroy), window);
    gtk_box_pack_end(GTK_BOX(box), quit, FALSE, TRUE, 0);

    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
