#pragma once

// Bringing a window forward. Whether a window may take the focus is the desktop's decision, made
// from an activation token: proof, handed on by a launcher or a tray host, that the user asked
// for this program just now. A token is used once; without one the window is shown, never
// pushed in front of what the user is doing.

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace shell::gtk {

void present_window(GtkWindow* window, const std::optional<std::string>& activation_token);

}  // namespace shell::gtk
