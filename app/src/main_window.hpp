#pragma once

// The main window: bringing it back, what closing it does, no new windows, and the script that
// marks the service's pages as running inside the desktop app.

#include <string>

#include <shell/shell.hpp>

#include "main_window_policy.hpp"

namespace zoq {

inline constexpr std::string_view main_window_label = "main";
// The launcher page's path on the local origin.
inline constexpr std::string_view launcher_path = "/index.html";

// Un-minimise, show, focus; each step's failure is ignored and the next still runs.
void show_main_window(const shell::App& app);
void show_window(const shell::Window& window);

// Closing the main window while it shows the launcher page hides it to the tray (when the tray
// icon exists); otherwise the window really closes and the application ends.
void handle_close_request(const shell::Window& window, const shell::WindowEvent& event);

shell::NewWindowResponse refuse_new_window(const url::Url& target,
                                           const shell::NewWindowFeatures& features);

// A page that cannot be shown (a failed or endless load, a crashed web process) gives way to the
// packed error page, which says what happened and offers to try again or to go back.
shell::PageRecovery main_window_recovery();

// Sets window.zoqDesktop on top-level documents of the service's origin, before their scripts.
const std::string& page_startup_script();

}  // namespace zoq
