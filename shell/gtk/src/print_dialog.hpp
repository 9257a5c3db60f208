#pragma once

// The toolkit's print dialog for a window's page, printed by the engine. The dialog is modal to
// the window but runs in the program's own loop, not one of its own: the program goes on (a
// link handed over, closing, quitting) while it is open, and it goes with the window.

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

#include "gobject.hpp"

namespace shell::gtk {

class PrintDialog {
  public:
    PrintDialog(GtkWindow* window, WebKitWebView* view);
    ~PrintDialog();
    PrintDialog(const PrintDialog&) = delete;
    PrintDialog& operator=(const PrintDialog&) = delete;

    // Shows the dialog, or brings it forward when it is open already.
    void open();

  private:
    static void on_response(GtkDialog*, gint response, gpointer self);
    static void on_dialog_destroyed(GtkWidget*, gpointer self);
    void print(GtkPrintUnixDialog* dialog);

    GObjectPtr<GtkWindow> window_;
    GObjectPtr<WebKitWebView> view_;
    GtkWidget* dialog_ = nullptr;  // the toolkit owns open windows
    // What the user chose last time in this run, offered again.
    GObjectPtr<GtkPrintSettings> settings_;
    GObjectPtr<GtkPageSetup> page_setup_;
};

}  // namespace shell::gtk
