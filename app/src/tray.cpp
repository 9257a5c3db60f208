/*
 * Builds the app's tray icon with a two-item menu and routes its events: the "show" item and a
 * left-button release bring the main window back, and "quit" exits with code 0. A missing
 * application icon gives false silently; every other failed build step is printed to stderr and
 * also gives false.
 */
#include "tray.hpp"

#include <cstdio>

#include "main_window.hpp"

namespace zoq {
namespace {

// Always returns false, so each failure site can return its result directly.
bool report_unavailable(const shell::Error& error) {
    std::fprintf(stderr, "ZOQ Meet: tray unavailable: %s\n", error.message().c_str());
    return false;
}

}  // namespace

bool build_tray(const shell::App& app) {
    auto icon = app.default_window_icon();
    if (!icon) {
        return false;  // no application icon: no tray, nothing to report
    }
    auto show = shell::MenuItem::create(app, "show", "Ko\u02BBrsatish", true, std::nullopt);
    if (!show) {
        return report_unavailable(show.error());
    }
    auto quit = shell::MenuItem::create(app, "quit", "Chiqish", true, std::nullopt);
    if (!quit) {
        return report_unavailable(quit.error());
    }
    // Both items are moved into the menu; show and quit are empty after this.
    auto menu = shell::Menu::with_items(app, {*std::move(show), *std::move(quit)});
    if (!menu) {
        return report_unavailable(menu.error());
    }
    // With the menu kept off left clicks, a left click reaches on_tray_icon_event and shows the
    // window instead.
    auto tray = shell::TrayIconBuilder(std::string(tray_icon_id))
                    .icon(*std::move(icon))
                    .tooltip("ZOQ Meet")
                    .menu(*std::move(menu))
                    .show_menu_on_left_click(false)
                    .on_menu_event(on_tray_menu_event)
                    .on_tray_icon_event(on_tray_icon_event)
                    .build(app);
    if (!tray) {
        return report_unavailable(tray.error());
    }
    return true;
}

void on_tray_menu_event(const shell::App& app, const shell::MenuEvent& event) {
    if (event.id == "show") {
        show_main_window(app);
    } else if (event.id == "quit") {
        app.exit(0);
    }
}

void on_tray_icon_event(const shell::TrayIcon& tray, const shell::TrayIconEvent& event) {
    // The release of the left button, as a click on a desktop icon; the press does nothing.
    if (event.kind == shell::TrayIconEvent::Kind::click &&
        event.button == shell::MouseButton::left &&
        event.button_state == shell::MouseButtonState::up) {
        show_main_window(tray.app());
    }
}

}  // namespace zoq
