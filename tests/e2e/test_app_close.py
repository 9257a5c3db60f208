"""What a close request does, and the tray icon that makes hiding possible."""

from __future__ import annotations

import pytest

from harness import expect
from harness.wait import stays, wait_until


def test_close_on_the_launcher_page_hides_to_the_tray(app, session, service):
    proc = app.start()
    wid = app.window(expect.WINDOW_TIMEOUT)
    x = session.x
    icon = x.wait_for_tray_icon(wid)
    x.request_close(wid)
    x.wait_state(wid, lambda s: not s.viewable, "the window to be hidden")
    stays(proc.running, expect.QUIET_PERIOD, "the app running with its window hidden")
    assert x.tray_icon_of(wid) == icon

    # Pressing the left button alone does nothing; its release over the icon shows the window.
    x.click_tray_icon(icon, button=1, press=True, release=False)
    stays(lambda: not x.state(wid).viewable, 1.0, "the window hidden while the button is down")
    x.click_tray_icon(icon, button=1, press=False, release=True)
    shown = x.wait_state(wid, lambda s: s.viewable and not s.minimised, "the window to be shown")
    assert (shown.width, shown.height) == expect.INNER_SIZE
    x.wait_state(wid, lambda s: s.active, "the window to be active")
    assert service.page_requests() == []


def test_tray_release_restores_a_minimised_window(app, session):
    app.start()
    wid = app.window(expect.WINDOW_TIMEOUT)
    x = session.x
    icon = x.wait_for_tray_icon(wid)
    x.minimise(wid)
    x.wait_state(wid, lambda s: s.minimised, "the window to be minimised")
    for button in (2, 3):  # middle and right clicks do not show it (the right one opens the menu)
        x.click_tray_icon(icon, button=button)
        x.key("Escape")
    stays(lambda: x.state(wid).minimised, 1.0, "the window minimised after other buttons")
    x.click_tray_icon(icon, button=1)
    x.wait_state(wid, lambda s: s.viewable and not s.minimised and s.active, "the window to be restored")


def test_tray_menu_quit_ends_the_app_on_a_service_page(app, session, service):
    proc = app.start(expect.SERVICE_PAGE_LINK)
    wid = app.window(expect.WINDOW_TIMEOUT)
    service.wait_for_report(expect.is_top_load(expect.SERVICE_PAGE_PATH), expect.PAGE_TIMEOUT)
    x = session.x
    icon = x.wait_for_tray_icon(wid)
    x.click_tray_icon(icon, button=3)
    app.screenshot("tray-menu")
    # The menu holds "Koʻrsatish" then "Chiqish": the second item quits.
    x.key("Down")
    x.key("Down")
    x.key("Return")
    assert proc.wait(expect.EXIT_TIMEOUT) == 0


def test_close_on_a_service_page_ends_the_app(app, session, service):
    proc = app.start(expect.SERVICE_PAGE_LINK)
    wid = app.window(expect.WINDOW_TIMEOUT)
    service.wait_for_report(expect.is_top_load(expect.SERVICE_PAGE_PATH), expect.PAGE_TIMEOUT)
    session.x.wait_for_tray_icon(wid)
    session.x.request_close(wid)
    assert proc.wait(expect.EXIT_TIMEOUT) == 0


def test_close_without_the_icon_ends_the_app(app, session):
    proc = app.start(icon=False)
    wid = app.window(expect.WINDOW_TIMEOUT)
    stays(lambda: session.x.tray_icon_of(wid) is None, 1.0, "no tray icon without the application icon")
    session.x.request_close(wid)
    assert proc.wait(expect.EXIT_TIMEOUT) == 0
    assert b"tray unavailable" not in proc.stderr()


@pytest.mark.no_tray
def test_close_without_a_tray_host_ends_the_app(app, session):
    proc = app.start()
    wid = app.window(expect.WINDOW_TIMEOUT)
    stays(proc.running, 1.0, "the app running")
    session.x.request_close(wid)
    assert proc.wait(expect.EXIT_TIMEOUT) == 0


def test_close_request_during_a_navigation_ends_cleanly(app, session, service):
    """A close request that races a navigation either hides the launcher (the navigation had not
    committed) or ends the app with status 0 (the service page had); it never crashes it."""
    proc = app.start()
    wid = app.window(expect.WINDOW_TIMEOUT)
    x = session.x
    x.wait_for_tray_icon(wid)
    app.second(expect.SERVICE_PAGE_LINK)
    service.wait_for_request(lambda r: r.path == expect.SERVICE_PAGE_PATH, expect.PAGE_TIMEOUT)
    x.request_close(wid)

    def settled() -> bool:
        if not proc.running():
            return True
        try:
            return not x.state(wid).viewable
        except Exception:  # the window is already gone: the app is ending
            return False

    wait_until(settled, expect.EXIT_TIMEOUT, "the window to be hidden or the app to end")
    if proc.running():
        stays(proc.running, expect.QUIET_PERIOD, "the app running with its window hidden")
    else:
        assert proc.wait(expect.EXIT_TIMEOUT) == 0
