#pragma once

#include "shell/shell.hpp"

namespace shell::gtk::extension {

// The application's navigation rule, bound at build time by a generated source file (see
// shell_gtk_add_web_extension in ShellGtkWebExtension.cmake).
NavigationPolicy bound_navigation_policy();

}  // namespace shell::gtk::extension
