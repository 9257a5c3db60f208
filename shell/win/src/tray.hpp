#pragma once

#include <windows.h>

#include <memory>

#include "shell/backend.hpp"

namespace shell::win {

class WinBackend;

// The tray icon: Shell_NotifyIcon on a hidden window of its own, added again whenever the shell
// (re)starts its taskbar. Left-button release and the other mouse events are reported; the right
// button's release opens the menu.
Result<std::unique_ptr<BackendTray>> create_tray_icon(WinBackend& backend,
                                                      const TrayIconBuilder::Spec& spec);

// A new icon holding a copy of the image (RGBA, not premultiplied); nullptr on failure.
HICON icon_from_image(const Image& image);

}  // namespace shell::win
