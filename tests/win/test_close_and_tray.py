"""Close requests, the tray icon (clicked in the desktop's tray) and its menu."""

from __future__ import annotations

import json
import time

from harness.wait import wait_until

MEETING = "https://meet.zoq.uz/meeting/987-654-321?client=desktop&join=1"


def started(app, engine):
    proc = app.start()
    engine.wait_event("navigation")
    app.wait_window("the main window")
    return proc


def tray_icon(desktop) -> int:
    return wait_until(lambda: (icons := desktop.x.tray_icons()) and icons[0], 30, "the tray icon in the tray host")


def choose_in_menu(app, desktop, icon: int, position: int) -> None:
    """Opens the tray menu with the right button and clicks its item at `position` (0 or 1)."""
    desktop.x.click_tray_icon(icon, button=3)
    # The menu opens on the right button's release. (Wine keeps menus per process, so their texts
    # cannot be read from another one; the item ids and texts are the app's and are unit-tested.)
    menu = wait_until(lambda: [w for w in app.windows() if w["class"] == "#32768" and w["visible"]],
                      30, "the tray menu")[0]
    left, top, right, bottom = menu["frame"]
    # Two items of equal height.
    desktop.x.click_at((left + right) // 2, top + (bottom - top) * (2 * position + 1) // 4)


def test_close_on_launcher_hides_and_tray_click_shows(app, engine, desktop):
    proc = started(app, engine)
    icon = tray_icon(desktop)
    desktop.x.request_close(desktop.x.wait_for_window("ZOQ Meet"))
    app.wait_window("the window hidden", lambda w: not w["visible"])
    time.sleep(0.5)
    assert proc.poll() is None, "closing the launcher page only hides the window"
    # Pressing alone does nothing; the release shows the window.
    desktop.x.click_tray_icon(icon, press=True, release=False)
    time.sleep(1)
    assert not app.wait_window("the main window")["visible"]
    desktop.x.release()
    app.wait_window("the window shown by the tray", lambda w: w["visible"])

    # Hidden again, then "Koʻrsatish", the menu's first item, brings it back.
    desktop.x.request_close(desktop.x.wait_for_window("ZOQ Meet"))
    app.wait_window("the window hidden", lambda w: not w["visible"])
    choose_in_menu(app, desktop, icon, 0)
    app.wait_window("the window shown by the menu", lambda w: w["visible"])
    assert proc.poll() is None


def test_close_on_service_page_ends_the_app(app, engine, desktop):
    proc = started(app, engine)
    tray_icon(desktop)
    # The launcher's join call, on the engine's message channel.
    sent = engine.request("post-message",
                          message="1 open_meet\n" + json.dumps({"action": "join", "value": "987654321"}))
    assert sent["delivered"]
    engine.wait_event("navigation", lambda e: e["uri"] == MEETING)
    desktop.x.request_close(desktop.x.wait_for_window("ZOQ Meet"))
    assert proc.wait(30) == 0


def test_tray_menu_quit_ends_with_zero(app, engine, desktop):
    proc = started(app, engine)
    icon = tray_icon(desktop)
    # The second item, "Chiqish".
    choose_in_menu(app, desktop, icon, 1)
    assert proc.wait(30) == 0
