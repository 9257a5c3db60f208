/*
 * Opens the toolkit's Unix print dialog for a window's web view and, on OK, has the engine print
 * the page with what was chosen. open creates at most one dialog at a time. Its response handler
 * prints and then destroys the dialog, and the destroy handler clears dialog_, so the next open
 * builds a fresh dialog that starts from the settings and page setup kept by print. The destructor
 * disconnects its handlers before destroying an open dialog, so no callback reaches a PrintDialog
 * that is going away.
 */
#include "print_dialog.hpp"

#include <utility>

namespace shell::gtk {
namespace {

// What the engine can do with the pages it lays out, as it offers in its own print dialog.
constexpr auto capabilities = static_cast<GtkPrintCapabilities>(
    GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
    GTK_PRINT_CAPABILITY_REVERSE | GTK_PRINT_CAPABILITY_SCALE | GTK_PRINT_CAPABILITY_NUMBER_UP |
    GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT);

}  // namespace

PrintDialog::PrintDialog(GtkWindow* window, WebKitWebView* view)
    : window_(GObjectPtr<GtkWindow>::retain(window)),
      view_(GObjectPtr<WebKitWebView>::retain(view)) {}

PrintDialog::~PrintDialog() {
    if (GtkWidget* dialog = std::exchange(dialog_, nullptr)) {
        g_signal_handlers_disconnect_by_data(dialog, this);
        gtk_widget_destroy(dialog);
    }
}

void PrintDialog::open() {
    if (dialog_) {
        gtk_window_present(GTK_WINDOW(dialog_));
        return;
    }
    // No title is given, and the window is the transient parent. With destroy-with-parent set
    // below, the dialog goes when the window does and clears dialog_ through its destroy handler.
    dialog_ = gtk_print_unix_dialog_new(nullptr, window_.get());
    auto* dialog = GTK_PRINT_UNIX_DIALOG(dialog_);
    gtk_window_set_modal(GTK_WINDOW(dialog_), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog_), TRUE);
    // Manual capabilities mark these options as applied by the caller's renderer, so the dialog
    // offers them to the user instead of hiding them.
    gtk_print_unix_dialog_set_manual_capabilities(dialog, capabilities);
    gtk_print_unix_dialog_set_embed_page_setup(dialog, TRUE);
    if (settings_)
        gtk_print_unix_dialog_set_settings(dialog, settings_.get());
    if (page_setup_)
        gtk_print_unix_dialog_set_page_setup(dialog, page_setup_.get());
    g_signal_connect(dialog_, "response", G_CALLBACK(on_response), this);
    g_signal_connect(dialog_, "destroy", G_CALLBACK(on_dialog_destroyed), this);
    gtk_widget_show(dialog_);
}

void PrintDialog::on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* self = static_cast<PrintDialog*>(data);
    if (response == GTK_RESPONSE_OK)
        self->print(GTK_PRINT_UNIX_DIALOG(dialog));
    // The dialog is destroyed on every response, cancel and close included; the destroy handler
    // then clears dialog_, so the next open starts over.
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void PrintDialog::on_dialog_destroyed(GtkWidget*, gpointer data) {
    static_cast<PrintDialog*>(data)->dialog_ = nullptr;
}

void PrintDialog::print(GtkPrintUnixDialog* dialog) {
    // get_settings hands out a new object, hence adopt; the page setup is only borrowed from the
    // dialog, hence retain.
    settings_ = GObjectPtr<GtkPrintSettings>::adopt(gtk_print_unix_dialog_get_settings(dialog));
    if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(dialog))
        gtk_print_settings_set_printer(settings_.get(), gtk_printer_get_name(printer));
    page_setup_ = GObjectPtr<GtkPageSetup>::retain(gtk_print_unix_dialog_get_page_setup(dialog));
    WebKitPrintOperation* operation = webkit_print_operation_new(view_.get());
    webkit_print_operation_set_print_settings(operation, settings_.get());
    if (page_setup_)
        webkit_print_operation_set_page_setup(operation, page_setup_.get());
    // The engine prints after the dialog has gone; the operation lives until it has finished
    // (failed or not), whatever happens to the window meanwhile.
    g_signal_connect(
        operation, "finished",
        G_CALLBACK(+[](WebKitPrintOperation* done, gpointer) { g_object_unref(done); }), nullptr);
    webkit_print_operation_print(operation);
}

}  // namespace shell::gtk
