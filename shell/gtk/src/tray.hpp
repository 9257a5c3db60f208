#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

#include "shell/backend.hpp"

namespace shell::gtk {

class GtkBackend;

// The tray icon: a StatusNotifierItem when the session has a watcher that accepts it, otherwise
// an XEmbed status icon. Fails when neither kind of tray host takes the icon.
Result<std::unique_ptr<BackendTray>> create_tray_icon(GtkBackend& backend,
                                                      const TrayIconBuilder::Spec& spec);

// A new pixbuf holding a copy of the image (RGBA, not premultiplied).
GdkPixbuf* pixbuf_from_image(const Image& image);

}  // namespace shell::gtk
