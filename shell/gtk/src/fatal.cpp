// A fatal start-up failure: its one line on standard error and, where a display can be opened,
// in a small window as well, since a program started from the desktop's menu or by a link has no
// terminal that would show the line. Then the abnormal end.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gobject.hpp"
#include "shell/shell.hpp"

namespace shell {
namespace {

using MainLoopPtr = gtk::GPtr<GMainLoop, g_main_loop_unref>;

// A plain window rather than a GtkDialog: a dialog with no parent window to belong to logs a
// warning of its own, and the line above is to stay the only one.
void show_message(const std::string& text) {
    GMainContext* context = g_main_context_default();
    // Another thread running the toolkit, or no display at all: the line on stderr is all.
    if (!g_main_context_acquire(context))
        return;
    if (gtk_init_check(nullptr, nullptr)) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        const char* title = g_get_application_name();
        gtk_window_set_title(GTK_WINDOW(window), title ? title : "");
        gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
        gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
        gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);

        GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
        gtk_container_set_border_width(GTK_CONTAINER(content), 18);
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
        gtk_box_pack_start(GTK_BOX(row),
                           gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG),
                           FALSE, FALSE, 0);
        GtkWidget* label = gtk_label_new(text.c_str());
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
        gtk_label_set_selectable(GTK_LABEL(label), TRUE);
        gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(content), row, TRUE, TRUE, 0);
        // The toolkit's own word for the button, in the user's language, as a system dialog has.
        GtkWidget* close = gtk_button_new_with_mnemonic(g_dgettext("gtk30", "_Close"));
        gtk_widget_set_halign(close, GTK_ALIGN_END);
        gtk_box_pack_start(GTK_BOX(content), close, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(window), content);

        MainLoopPtr loop(g_main_loop_new(context, FALSE));
        g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_widget_destroy), window);
        g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop.get());
        gtk_widget_show_all(window);
        gtk_widget_grab_focus(close);
        g_main_loop_run(loop.get());
    }
    g_main_context_release(context);
}

}  // namespace

void fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    show_message(std::string(message));
    std::abort();
}

}  // namespace shell
