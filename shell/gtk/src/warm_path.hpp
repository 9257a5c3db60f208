#pragma once

// Keeps the engine's network path to one https origin warm while a window shows its start page
// (see WindowBuilder::warm_connection_to). The engine's first secure connection is slow: its
// network process loads the TLS backend and parses the system's certificates once, and the
// connection needs a handshake. One request while the start page idles pays for all of that
// before the user's next page needs it, and its connection serves that page if it is still open.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace shell::gtk {

class WarmPath {
  public:
    // `start_address`: the page during whose showing the path is warmed; `address`: where the
    // request goes ("" = never).
    WarmPath(std::string start_address, std::string address);

    void load_changed(WebKitWebView* view, WebKitLoadEvent event);
    // The window became visible, or stopped being visible (hidden, or minimised where the window
    // manager unmaps minimised windows).
    void visibility_changed(WebKitWebView* view, bool visible);

  private:
    void warm_if_due(WebKitWebView* view);

    std::string start_address_;
    std::string script_;
    bool visible_ = false;
    bool start_page_loaded_ = false;
    bool loading_ = false;
    bool warmed_ = false;  // during this showing of the start page
};

}  // namespace shell::gtk
