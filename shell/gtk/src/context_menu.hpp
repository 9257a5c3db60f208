#pragma once

// The web view's context menu, cut down to what a launcher window needs: text editing, copying,
// media controls, and a page's back, forward and reload. Everything that would open or download a
// link or resource, open a window or inspect is removed.

#include <webkit2/webkit2.h>

namespace shell::gtk {

// Connects the trimming to the view's context-menu signal.
void trim_context_menu(WebKitWebView* view);

}  // namespace shell::gtk
