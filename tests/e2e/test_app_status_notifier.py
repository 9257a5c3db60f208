"""The tray icon over D-Bus (StatusNotifierItem with a dbusmenu menu) where the session runs a
StatusNotifierWatcher; the tests play the tray host through a stand-in watcher. Most sessions
here have no XEmbed tray (trayer), so whatever the tray does is the D-Bus item's doing."""

from __future__ import annotations

import gi
import pytest

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402

from harness import expect  # noqa: E402
from harness.sni_watcher import StatusNotifierHost  # noqa: E402
from harness.wait import stays, wait_until  # noqa: E402

TRAY_ID = "zoq-meet-tray"
MENU_LABELS = ["Ko\u02bbrsatish", "Chiqish"]


@pytest.fixture
def watcher(session):
    """Starts stand-in watchers in the test's session: watcher(answer="accept", name=...)."""
    hosts: list[StatusNotifierHost] = []

    def start(answer: str = "accept", name: str = "sni-watcher") -> StatusNotifierHost:
        hosts.append(StatusNotifierHost(session, answer=answer, name=name))
        return hosts[-1]

    yield start
    for host in hosts:
        host.close()


def registered_item(host: StatusNotifierHost, proc):
    sender, service = host.wait_for_registration()
    assert service == f"org.kde.StatusNotifierItem-{proc.pid}-1"
    assert host.pid_of(sender) == proc.pid
    assert host.pid_of(service) == proc.pid
    return host.item(service)


def argb_of_icon_file(path) -> tuple[int, int, bytes]:
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(str(path)).add_alpha(False, 0, 0, 0)
    width, height, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride()
    pixels = pixbuf.get_pixels()
    argb = bytearray()
    for y in range(height):
        row = pixels[y * stride : y * stride + width * 4]
        for x in range(0, width * 4, 4):
            r, g, b, a = row[x : x + 4]
            argb += bytes((a, r, g, b))
    return width, height, bytes(argb)


@pytest.mark.no_tray
def test_the_item_registers_and_describes_itself(app, session, watcher):
    host = watcher()
    proc = app.start()
    app.window(expect.WINDOW_TIMEOUT)
    item = registered_item(host, proc)

    for name, expected in [
        ("Id", TRAY_ID),
        ("Title", "ZOQ Meet"),
        ("Category", "ApplicationStatus"),
        ("Status", "Active"),
        ("ItemIsMenu", False),  # the left button shows the window, the menu is for the right one
        ("WindowId", 0),
    ]:
        assert item.prop(name) == expected, name
    tooltip_icon, _pixmaps, tooltip_title, tooltip_text = item.prop("ToolTip")
    assert (tooltip_icon, tooltip_title, tooltip_text) == ("", "ZOQ Meet", "")

    # The application icon, ARGB32 in network byte order.
    ((width, height, data),) = item.prop("IconPixmap")
    assert (width, height, bytes(data)) == argb_of_icon_file(app.icon)

    assert item.menu_path == "/MenuBar"
    assert (item.menu_prop("Version"), item.menu_prop("Status")) == (3, "normal")
    entries = item.menu_items()
    assert [props["label"] for _, props in entries] == MENU_LABELS
    assert all(props["enabled"] and props["visible"] for _, props in entries)
    assert len({item_id for item_id, _ in entries}) == 2
    stays(lambda: len(host.registrations()) == 1, 1.0, "a single registration")


@pytest.mark.no_tray
def test_close_hides_and_activate_shows_the_window(app, session, service, watcher):
    host = watcher()
    proc = app.start()
    wid = app.window(expect.WINDOW_TIMEOUT)
    item = registered_item(host, proc)
    x = session.x
    x.request_close(wid)
    x.wait_state(wid, lambda s: not s.viewable, "the window to be hidden")
    stays(proc.running, expect.QUIET_PERIOD, "the app running with its window hidden")

    # The middle button and the menu request do not show it.
    for method in ("SecondaryActivate", "ContextMenu"):
        item.activate(method)
    item.scroll(120)
    stays(lambda: not x.state(wid).viewable, 1.0, "the window hidden after other activations")

    item.activate()
    shown = x.wait_state(wid, lambda s: s.viewable and not s.minimised, "the window to be shown")
    assert (shown.width, shown.height) == expect.INNER_SIZE
    x.wait_state(wid, lambda s: s.active, "the window to be active")
    assert service.page_requests() == []

    # A minimised window comes back the same way.
    x.minimise(wid)
    x.wait_state(wid, lambda s: s.minimised, "the window to be minimised")
    item.activate()
    x.wait_state(wid, lambda s: s.viewable and not s.minimised and s.active, "the window to be restored")


@pytest.mark.no_tray
def test_menu_items_show_the_window_and_quit(app, session, service, watcher):
    host = watcher()
    proc = app.start(expect.SERVICE_PAGE_LINK)
    wid = app.window(expect.WINDOW_TIMEOUT)
    service.wait_for_report(expect.is_top_load(expect.SERVICE_PAGE_PATH), expect.PAGE_TIMEOUT)
    item = registered_item(host, proc)
    (show_id, _), (quit_id, _) = item.menu_items()
    x = session.x

    x.minimise(wid)
    x.wait_state(wid, lambda s: s.minimised, "the window to be minimised")
    item.menu_event(show_id)
    x.wait_state(wid, lambda s: s.viewable and not s.minimised, "the window to be shown by the menu")

    # Only a click chooses an item; an unknown item is refused.
    item.menu_event(quit_id, "hovered")
    assert item.menu_about_to_show(0) is False
    with pytest.raises(GLib.Error, match="99 does not refer to a menu item"):
        item.menu_event(99)
    stays(proc.running, 1.0, "the app running after events that choose nothing")

    item.menu_event(quit_id)
    assert proc.wait(expect.EXIT_TIMEOUT) == 0


def test_the_watcher_is_preferred_to_the_xembed_tray(app, session, watcher):
    host = watcher()
    proc = app.start()
    wid = app.window(expect.WINDOW_TIMEOUT)
    registered_item(host, proc)
    stays(lambda: session.x.tray_icon_of(wid) is None, 1.0, "no XEmbed icon beside the D-Bus item")
    session.x.request_close(wid)
    session.x.wait_state(wid, lambda s: not s.viewable, "the window to be hidden")
    stays(proc.running, expect.QUIET_PERIOD, "the app running with its window hidden")


@pytest.mark.parametrize(
    "answer, xembed_tray",
    [("refuse", True), pytest.param("refuse", False, marks=pytest.mark.no_tray), ("ignore", True)],
)
def test_a_failed_registration_leaves_the_xembed_tray(app, session, watcher, answer, xembed_tray):
    """A watcher that refuses the item, or never answers, is given up for the XEmbed tray; with
    no XEmbed tray either, nothing shows the icon, so closing the window ends the app."""
    host = watcher(answer=answer)
    proc = app.start()
    wid = app.window(expect.WINDOW_TIMEOUT)
    host.wait_for_registration()
    if xembed_tray:
        session.x.wait_for_tray_icon(wid)
        session.x.request_close(wid)
        session.x.wait_state(wid, lambda s: not s.viewable, "the window to be hidden")
        stays(proc.running, expect.QUIET_PERIOD, "the app running with its window hidden")
        assert b"tray unavailable" not in proc.stderr()
    else:
        stays(lambda: session.x.tray_icon_of(wid) is None, 1.0, "no XEmbed icon without a tray")
        session.x.request_close(wid)
        assert proc.wait(expect.EXIT_TIMEOUT) == 0
        assert b"tray unavailable" not in proc.stderr()


@pytest.mark.no_tray
def test_the_item_registers_again_with_a_restarted_watcher(app, session, watcher):
    first = watcher()
    proc = app.start()
    wid = app.window(expect.WINDOW_TIMEOUT)
    service = registered_item(first, proc).name
    first.proc.terminate()
    first.proc.wait(5)

    second = watcher(name="sni-watcher-restarted")
    assert registered_item(second, proc).name == service
    session.x.request_close(wid)
    session.x.wait_state(wid, lambda s: not s.viewable, "the window to be hidden")
    second.item(service).activate()
    session.x.wait_state(wid, lambda s: s.viewable, "the window to be shown")


@pytest.mark.no_tray
def test_a_watcher_started_after_the_app_gets_the_item(app, session, service, watcher):
    proc = app.start()
    wid = app.window(expect.WINDOW_TIMEOUT)
    stays(proc.running, 1.0, "the app running with no tray host")
    host = watcher()  # the panel starts late
    item = registered_item(host, proc)
    session.x.request_close(wid)
    session.x.wait_state(wid, lambda s: not s.viewable, "the window to be hidden")
    stays(proc.running, expect.QUIET_PERIOD, "the app running with its window hidden")
    item.activate()
    session.x.wait_state(wid, lambda s: s.viewable, "the window to be shown")
