#pragma once

// The web view's context menu, cut down to what a launcher window needs: text editing, copying
// and media controls. Everything that would load, download, open a window or inspect is removed.

#include <webkit2/webkit2.h>

namespace shell::gtk {

// Connects the trimming to the view's context-menu signal.
void trim_context_menu(WebKitWebView* view);

}  // namespace shell::gtk
