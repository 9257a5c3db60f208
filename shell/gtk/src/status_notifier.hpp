#pragma once

// A tray icon spoken over D-Bus: a StatusNotifierItem (freedesktop.org's tray protocol, with
// KDE's org.kde.* names) whose menu libdbusmenu-glib exports as com.canonical.dbusmenu. The tray
// host draws it and calls back Activate, SecondaryActivate and the menu's Event.

#include <memory>

#include "shell/backend.hpp"

namespace shell::gtk {

class GtkBackend;

// Exports the item and registers it with the session's StatusNotifierWatcher. Fails, leaving
// nothing behind, when no watcher owns its name or any step of the export is refused. The image,
// if any, must already have been checked (width * height * 4 bytes).
Result<std::unique_ptr<BackendTray>> create_status_notifier_item(GtkBackend& backend,
                                                                 const TrayIconBuilder::Spec& spec);

}  // namespace shell::gtk
