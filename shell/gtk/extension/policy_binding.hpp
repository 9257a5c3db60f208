#pragma once

#include "shell/shell.hpp"

namespace shell::gtk::extension {

// The application's navigation rule, bound at build time by a generated source file (see
// shell_gtk_add_web_extension in ShellGtkWebExtension.cmake).
NavigationPolicy bound_navigation_policy();
// The rule for every other request of a guarded page (frames, subresources); nullptr when the
// application gave none, and then those requests are left alone.
NavigationPolicy bound_frame_policy();

}  // namespace shell::gtk::extension
