#pragma once

// The custom schemes of the web context: the local origin (packed pages) and the scheme refused
// navigations are rewritten to.

#include <webkit2/webkit2.h>

namespace shell::gtk {

class GtkBackend;

// Registers the two schemes on the context; the handlers call into the backend's host.
void register_schemes(WebKitWebContext* context, GtkBackend& backend);

}  // namespace shell::gtk
