#pragma once

// The browser's own keys in a window, as a browser gives them over whatever page it shows:
// reload (F5, Ctrl+R; Ctrl+F5, Shift+F5 and Ctrl+Shift+R without the cache), stop (Esc while a
// page loads), back and forward (Alt+Left/Right, the keyboard's Back/Forward keys, mouse
// buttons 8 and 9), find on page (Ctrl+F, the keyboard's Search key, F3, Ctrl+G) and print
// (Ctrl+P). They are taken before the page sees them, also in its text fields, as browsers do;
// zoom keys are not among them. Every navigation they start is an ordinary one to the engine, so
// the navigation rule judges it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <set>

#include "find_bar.hpp"
#include "gobject.hpp"
#include "print_dialog.hpp"

namespace shell::gtk {

class BrowserKeys {
  public:
    // `overlay` holds `view` inside `window`; the find bar lies over it. `stopping` is called
    // before a load under way is stopped.
    BrowserKeys(GtkWindow* window, WebKitWebView* view, GtkOverlay* overlay,
                std::function<void()> stopping);
    ~BrowserKeys();
    BrowserKeys(const BrowserKeys&) = delete;
    BrowserKeys& operator=(const BrowserKeys&) = delete;

  private:
    static gboolean on_key(GtkWidget*, GdkEventKey*, gpointer self);
    static gboolean on_key_release(GtkWidget*, GdkEventKey*, gpointer self);
    // Does what the key asks of the window; false when it is none of the window's keys.
    bool act(const GdkEventKey* event);
    static gboolean on_button(GtkWidget*, GdkEventButton*, gpointer self);

    GObjectPtr<GtkWindow> window_;
    GObjectPtr<WebKitWebView> view_;
    FindBar find_bar_;
    PrintDialog print_dialog_;
    std::set<guint16> taken_keys_;  // pressed and taken; their release is taken too
    std::function<void()> stopping_;
};

}  // namespace shell::gtk
