"""The app in a Wayland session (sway headless): its window, links at first and second start,
the tray through a StatusNotifierWatcher that may start late, and activation tokens as a real
launcher gets them. The walkthroughs that do not depend on the display protocol (page, bridge,
navigation, downloads, recovery, media) run on X11 only; see README.md."""

from __future__ import annotations

import re
import sys
from pathlib import Path

import pytest

from conftest import AppDriver
from harness import expect, pages
from harness.activation_launcher import APP_ID as LAUNCHER_ID
from harness.sni_watcher import StatusNotifierHost
from harness.session import describe_process, descendants
from harness.wait import stays, wait_until
from harness.wayland import SwaySession
from harness.xwin import colour_pixels, unique_colours

APP_ID = "zoq-meet"  # the program's name, which is also its desktop entry's
BUTTON_BLUE = "#1456dd"
CONNECT = "/desktop/connect"
AUTHORIZE = "https://meet.zoq.uz/desktop/authorize?client=desktop"
GO_TO_AUTHORIZE = "<script>setTimeout(function () { location.href = '/desktop/authorize?client=desktop'; }, 200);</script>"
# libwayland's trace (WAYLAND_DEBUG=1) of the requests that ask for the focus.
ACTIVATE = re.compile(rb"-> xdg_activation_v1@\d+\.activate\(\"([^\"]*)\"")
MADE_UP_TOKEN = re.compile(rb"-> xdg_activation_v1@\d+\.get_activation_token\(")


class WaylandApp(AppDriver):
    def second(self, *args: str | bytes, token: str | None = None, timeout: float = 5.0, **env: str | None):
        """A second start, with the launcher's token (XDG_ACTIVATION_TOKEN) when one is given."""
        if token is not None:
            env.setdefault("XDG_ACTIVATION_TOKEN", token)
        proc = self.start(*args, **env)
        assert proc.wait(timeout) == 0
        return proc

    def view(self, timeout: float = expect.WINDOW_TIMEOUT, **kwargs):
        return self.session.wait_for_view(APP_ID, timeout, **kwargs)


@pytest.fixture
def wapp(sway, app_path, app_icon) -> WaylandApp:
    driver = WaylandApp(sway, app_path, app_icon)
    driver.browser = sway.install_recording_browser()
    yield driver
    for proc in driver.instances:
        proc.stop()


class Launcher:
    """The launcher stand-in: a focused window that gets a token for each key typed into it."""

    def __init__(self, session: SwaySession):
        self.session = session
        self.proc = session.spawn("launcher", [sys.executable, "-m", "harness.activation_launcher"],
                                  cwd=str(Path(__file__).resolve().parent))
        self.log = session.artifacts / "launcher.log"
        session.wait_for_view(LAUNCHER_ID, expect.WINDOW_TIMEOUT, "the launcher stand-in's window")

    def tokens(self) -> list[str]:
        lines = self.log.read_text().splitlines() if self.log.exists() else []
        return [line.split(" ", 1)[1] for line in lines if line.startswith("token ")]

    def token(self) -> str:
        """Focuses the launcher, types a key into it and returns the token it was given."""
        before = len(self.tokens())
        self.session.focus(LAUNCHER_ID)
        self.session.wait_for_view(LAUNCHER_ID, 5, "the launcher to have the focus", lambda v: v.focused)
        self.session.type("z")
        return wait_until(lambda: self.tokens()[before] if len(self.tokens()) > before else None, 10,
                          "the launcher to be given a token")


def activations(proc) -> list[bytes]:
    return ACTIVATE.findall(proc.stderr())


def test_window_and_launcher_page(wapp, sway, service):
    proc = wapp.start()
    view = wapp.view()
    assert (view.title, view.pid) == (expect.TITLE, proc.pid)
    shot = str(sway.artifacts / "launcher.png")
    wait_until(lambda: colour_pixels(sway.screenshot(shot), BUTTON_BLUE) > 2000, expect.PAGE_TIMEOUT,
               "the launcher page to be drawn", describe=lambda: f"see {shot}")
    assert service.page_requests() == []


def test_a_code_typed_in_the_launcher_joins_the_meeting(wapp, sway, service):
    wapp.start()
    wapp.view(condition=lambda v: v.focused)
    shot = str(sway.artifacts / "launcher.png")
    wait_until(lambda: colour_pixels(sway.screenshot(shot), BUTTON_BLUE) > 2000, expect.PAGE_TIMEOUT,
               "the launcher page to be drawn")
    sway.keys("-k", "Tab", "  987654321  ", "-k", "Return")  # the field is the page's first control
    # This engine cannot hold a call, so the meeting goes to the user's browser.
    wapp.browser.wait_for(expect.BROWSER_MEETING_URL, expect.PAGE_TIMEOUT)
    stays(lambda: not service.requests(lambda r: r.path.startswith("/meeting/")), expect.QUIET_PERIOD,
          "no request for the meeting from the app")
    assert wapp.browser.opened() == [expect.BROWSER_MEETING_URL]


def test_a_second_start_hands_its_link_over(wapp, sway, service):
    """(A link at first start: the sign-in test below.)"""
    proc = wapp.start()
    wapp.view()
    second = wapp.second(expect.SERVICE_PAGE_LINK)
    assert second.duration < expect.SECOND_START_LIMIT
    report = service.wait_for_report(expect.is_top_load(expect.SERVICE_PAGE_PATH), expect.PAGE_TIMEOUT)
    assert report["href"] == expect.CONNECT_URL
    # A meeting link handed over the same way goes to the browser (this engine cannot hold a call).
    wapp.second(expect.MEETING_LINK)
    wapp.browser.wait_for(expect.BROWSER_MEETING_URL, expect.PAGE_TIMEOUT)
    assert proc.running() and [v.pid for v in sway.views()] == [proc.pid]


def test_no_tray_host_means_close_ends_the_app(wapp, sway):
    """Plain GNOME: no StatusNotifierWatcher, and no X display for an XEmbed icon."""
    proc = wapp.start()
    wapp.view()
    stays(proc.running, 1.0, "the app running")
    sway.request_close(APP_ID)
    assert proc.wait(expect.EXIT_TIMEOUT) == 0
    err = proc.stderr()
    assert b"Gtk-CRITICAL" not in err and b"tray unavailable" not in err, err.decode("utf-8", "replace")


def test_a_tray_host_that_starts_late_gets_the_icon(wapp, sway, service):
    proc = wapp.start()
    wapp.view()
    stays(proc.running, 1.0, "the app running with no tray host")
    host = StatusNotifierHost(sway, name="sni-watcher")
    try:
        _sender, service_name = host.wait_for_registration()
        assert host.pid_of(service_name) == proc.pid
        sway.request_close(APP_ID)
        wait_until(lambda: sway.view(APP_ID) is None, expect.WINDOW_TIMEOUT, "the window to be hidden")
        stays(proc.running, expect.QUIET_PERIOD, "the app running with its window hidden")
        host.item(service_name).activate()
        wapp.view(what="the window shown from the tray")
        # Hidden again, then brought back by a second start.
        sway.request_close(APP_ID)
        wait_until(lambda: sway.view(APP_ID) is None, expect.WINDOW_TIMEOUT, "the window to be hidden again")
        wapp.second()
        wapp.view(what="the window shown by a second start")
        assert service.page_requests() == []
    finally:
        host.close()


@pytest.mark.parametrize("sway", ["focus"], indirect=True)
def test_the_tray_hosts_token_brings_a_shown_window_forward(wapp, sway):
    proc = wapp.start(WAYLAND_DEBUG="1")
    wapp.view()
    host = StatusNotifierHost(sway, name="sni-watcher")
    try:
        _sender, service_name = host.wait_for_registration()
        launcher = Launcher(sway)
        item = host.item(service_name)
        # No token: the window is shown already and stays behind the launcher.
        item.activate()
        stays(lambda: not wapp.view().focused, 1.0, "the window to stay behind")
        token = launcher.token()
        item.provide_activation_token(token)
        item.activate()
        wapp.view(what="the window to take the focus", condition=lambda v: v.focused)
        assert activations(proc) == [token.encode()]
    finally:
        host.close()


@pytest.mark.parametrize("sway, outcome", [("focus", "focused"), ("urgent", "urgent")], indirect=["sway"])
def test_activation_by_a_launchers_token(wapp, sway, outcome):
    proc = wapp.start(WAYLAND_DEBUG="1")
    wapp.view()
    launcher = Launcher(sway)  # a new window: it has the focus now
    wapp.view(what="the app behind the launcher", condition=lambda v: not v.focused)

    token = launcher.token()
    wapp.second(token=token)
    wapp.view(what=f"the window to be {outcome}", condition=lambda v: getattr(v, outcome))
    # The launcher's token, once; no token of the app's own making.
    wait_until(lambda: activations(proc) == [token.encode()], 5, "one activation with the launcher's token",
               describe=lambda: f"activations: {activations(proc)}")
    assert not MADE_UP_TOKEN.search(proc.stderr())

    # A second start with no token steals nothing, even once the user has typed in the window.
    sway.focus(APP_ID)
    wapp.view(what="the app focused", condition=lambda v: v.focused)
    sway.type("a")
    launcher.token()
    wapp.second()
    stays(lambda: sway.view(LAUNCHER_ID).focused and not wapp.view().focused, expect.QUIET_PERIOD,
          "the launcher to keep the focus")
    assert activations(proc) == [token.encode()]
    assert not MADE_UP_TOKEN.search(proc.stderr())


@pytest.mark.parametrize("sway", ["focus"], indirect=True)
def test_the_first_starts_token_is_spent_and_never_inherited(wapp, sway, service):
    launcher = Launcher(sway)
    token = launcher.token()
    service.set_extra(CONNECT, GO_TO_AUTHORIZE)
    browser = wapp.browser
    proc = wapp.start("zoqmeet://signin", WAYLAND_DEBUG="1", XDG_ACTIVATION_TOKEN=token)
    wapp.view(what="the window to take the focus", condition=lambda v: v.focused)
    browser.wait_for(AUTHORIZE, expect.PAGE_TIMEOUT)
    assert activations(proc) == [token.encode()]

    # Neither the engine's processes nor the browser the app opened were given the token.
    def environment(pid: int) -> bytes:
        try:
            return Path(f"/proc/{pid}/environ").read_bytes()
        except OSError:
            return b""

    # (The app's own /proc environ is the block it was started with, whatever it removed since.)
    children = descendants(proc.pid)
    assert children, "the app started no process"
    for pid in children:
        assert token.encode() not in environment(pid), describe_process(pid)
    assert all(token not in line for line in browser.environment()), browser.environment()


def test_a_fatal_start_up_failure_is_shown_in_a_window(wapp, sway):
    not_a_folder = sway.folders.root / "not-a-folder"
    not_a_folder.write_text("not a folder\n")
    proc = wapp.start(XDG_DATA_HOME=str(not_a_folder))
    message = wait_until(lambda: next((v for v in sway.views() if v.pid == proc.pid), None),
                         expect.WINDOW_TIMEOUT, "the message window")
    assert message.title == expect.TITLE
    shot = str(sway.artifacts / "message.png")
    wait_until(lambda: unique_colours(sway.screenshot(shot)) > 16, expect.PAGE_TIMEOUT, "the message to be drawn")
    stays(proc.running, 1.0, "the app waiting while its message is shown")
    sway.command(f"[pid={proc.pid}] kill")
    assert proc.wait(expect.EXIT_TIMEOUT) == -6
    lines = proc.stderr().splitlines()
    assert len(lines) == 1 and lines[0].startswith(expect.FATAL_PREFIX.encode()), lines


def test_a_browser_key_reloads_the_page(wapp, sway, service):
    """The window's keys come through the compositor's keyboard too: F5 loads the page again."""
    service.set_extra(CONNECT, pages.counter())
    wapp.start(expect.SERVICE_PAGE_LINK)
    wapp.view(condition=lambda v: v.focused)
    service.wait_for_report(expect.is_top_load(CONNECT), expect.PAGE_TIMEOUT)
    sway.keys("-k", "F5")
    wait_until(lambda: len(service.reports(expect.is_top_load(CONNECT))) == 2, expect.PAGE_TIMEOUT,
               "the page loaded again")
    assert [r.path for r in service.page_requests()] == [CONNECT, CONNECT]
