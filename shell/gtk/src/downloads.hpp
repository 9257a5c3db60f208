#pragma once

// Downloads: the shell's web views save no files. A launcher has no download manager to show the
// user what was saved where, so every download a page starts, with or without a click, from the
// page or from any frame, is cancelled before a destination is chosen; nothing is written.

#include <webkit2/webkit2.h>

namespace shell::gtk {

// Cancels every download of the context's web views.
void refuse_downloads(WebKitWebContext* context);

}  // namespace shell::gtk
