#pragma once

// The tray icon keeps the app reachable while the main window is hidden: a left click or "show"
// brings the window back, "quit" ends the app.

#include <shell/shell.hpp>

namespace zoq {

inline constexpr std::string_view tray_icon_id = "zoq-meet-tray";

// True when the tray icon was built. Never fails: a failure is reported on stderr and gives false.
bool build_tray(const shell::App& app);

void on_tray_menu_event(const shell::App& app, const shell::MenuEvent& event);
void on_tray_icon_event(const shell::TrayIcon& tray, const shell::TrayIconEvent& event);

}  // namespace zoq
