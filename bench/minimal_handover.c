/* The least a GtkApplication does to hand a second start over to its running instance: the
 * yardstick for zoq-meet's second start. A first start shows an empty window; a second start with
 * a URI asks the first to open it (which only presents the window) and ends. */
#include <gtk/gtk.h>

static void present(GtkApplication* app) {
    GList* windows = gtk_application_get_windows(app);
    if (windows) {
        gtk_window_present(GTK_WINDOW(windows->data));
        return;
    }
    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), "Minimal hand-over");
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
    gtk_widget_show(window);
}

static void on_open(GtkApplication* app, gpointer files, gint count, gchar* hint, gpointer data) {
    (void)files, (void)count, (void)hint, (void)data;
    present(app);
}

int main(int argc, char** argv) {
    GtkApplication* app =
        gtk_application_new("uz.zoq.bench.MinimalHandover", G_APPLICATION_HANDLES_OPEN);
    g_signal_connect(app, "activate", G_CALLBACK(present), NULL);
    g_signal_connect(app, "open", G_CALLBACK(on_open), NULL);
    int status = g_application_run(G_APPLICATION(app), argc, argv);
    g_object_unref(app);
    return status;
}
