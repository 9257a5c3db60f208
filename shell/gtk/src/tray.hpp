#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

#include "shell/backend.hpp"

namespace shell::gtk {

class GtkBackend;

// An XEmbed status icon. Fails when no tray host embeds it shortly after it is created.
Result<std::unique_ptr<BackendTray>> create_status_icon(GtkBackend& backend,
                                                        const TrayIconBuilder::Spec& spec);

// A new pixbuf holding a copy of the image (RGBA, not premultiplied).
GdkPixbuf* pixbuf_from_image(const Image& image);

}  // namespace shell::gtk
