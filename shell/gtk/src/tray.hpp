#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

#include "shell/backend.hpp"

namespace shell::gtk {

class GtkBackend;

// The tray icon: a StatusNotifierItem, registered with every StatusNotifierWatcher that the
// session runs now or starts later, and on X11, while no watcher has it, an XEmbed status icon.
// Fails only when neither can be made (no session bus on Wayland); whether a host shows the icon
// at a given moment is the tray's shown().
Result<std::unique_ptr<BackendTray>> create_tray_icon(GtkBackend& backend,
                                                      const TrayIconBuilder::Spec& spec);

// A new pixbuf holding a copy of the image (RGBA, not premultiplied).
GdkPixbuf* pixbuf_from_image(const Image& image);

}  // namespace shell::gtk
