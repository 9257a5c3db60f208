#include "activation.hpp"

#include <gdk/gdkwayland.h>

namespace shell::gtk {

void present_window(GtkWindow* window, const std::optional<std::string>& activation_token) {
    GtkWidget* widget = GTK_WIDGET(window);
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        // GTK's own focus request (gtk_window_present) sends a token made up from the last input
        // event the program saw when it has none, and a compositor may honour that long after
        // the user moved on. Here the only request is the one carrying the token given to us.
        if (!gtk_widget_get_visible(widget))
            gtk_widget_show(widget);
        if (activation_token) {
            // GDK's focus request spends the display's startup id, once.
            gdk_wayland_display_set_startup_notification_id(display, activation_token->c_str());
            gdk_window_focus(gtk_widget_get_window(widget), GDK_CURRENT_TIME);
        }
        return;
    }
    if (activation_token) {
        // X11: the token's timestamp lets the window manager give the focus to a window raised
        // on behalf of another start.
        gtk_window_set_startup_id(window, activation_token->c_str());
        if (!gtk_widget_get_visible(widget))
            gtk_window_present(window);
        return;
    }
    gtk_window_present(window);
}

}  // namespace shell::gtk
