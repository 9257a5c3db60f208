#pragma once

// A tray icon spoken over D-Bus: a StatusNotifierItem (freedesktop.org's tray protocol, with
// KDE's org.kde.* names) whose menu libdbusmenu-glib exports as com.canonical.dbusmenu. The tray
// host draws it and calls back Activate, SecondaryActivate and the menu's Event.

#include <functional>
#include <memory>

#include "shell/backend.hpp"

namespace shell::gtk {

class GtkBackend;

// Exports the item and registers it with the session's StatusNotifierWatcher when there is one,
// and again with every watcher that appears later (a tray host started after the program, or
// restarted). Fails, leaving nothing behind, only when the item cannot be exported. `changed`
// runs on the main thread whenever the item's shown() changes. The image, if any, must already
// have been checked (width * height * 4 bytes).
Result<std::unique_ptr<BackendTray>> create_status_notifier_item(GtkBackend& backend,
                                                                 const TrayIconBuilder::Spec& spec,
                                                                 std::function<void()> changed);

}  // namespace shell::gtk
