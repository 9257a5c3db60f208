"""Self-tests of the harness, driven with WebKitGTK's own MiniBrowser instead of the app.

They prove that each observation the app tests rely on can see the thing happen (a request, a
report, a new window, a close, a leak), so an app test that sees nothing means something.
"""

from __future__ import annotations

import os
import subprocess
import time
import urllib.parse

import pytest

from harness import pages
from harness.session import AppProcess, descendants, live_descendants
from harness.wait import stays, wait_until
from harness.xwin import unique_colours

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"

pytestmark = [
    pytest.mark.harness,
    pytest.mark.skipif(not os.access(MINIBROWSER, os.X_OK), reason="MiniBrowser (libwebkit2gtk-4.1-0) missing"),
]


def minibrowser(session, url: str, name: str = "minibrowser") -> AppProcess:
    return AppProcess(session, MINIBROWSER, [url], session.env(), name)


@pytest.fixture
def browsers(session):
    started: list[AppProcess] = []
    yield started
    for proc in started:
        proc.stop()


def test_page_loads_reports_and_window_can_be_driven(session, service, browsers):
    url = "https://meet.zoq.uz/meeting/abc-def"
    browsers.append(minibrowser(session, url))

    request = service.wait_for_request(lambda r: r.path == "/meeting/abc-def", 20)
    assert request.method == "GET" and request.host == "meet.zoq.uz"
    assert request.headers.get("user-agent"), "the engine's request carries its headers"
    report = service.wait_for_report(lambda r: r["kind"] == "load" and r["label"] == "top", 20)
    assert report["href"] == url
    assert report["title"] == "Service /meeting/abc-def"
    assert report["zoqType"] == "undefined", "MiniBrowser gives pages no zoqDesktop"
    assert report["isTop"] is True

    x = session.x
    wid = x.wait_for_window("Service /meeting/abc-def", 20, exact=False)
    state = x.state(wid)
    assert state.viewable and not state.minimised and state.width > 100 and state.height > 100

    shot = session.x.screenshot(str(session.artifacts / "page.png"), wid)
    assert wait_until(lambda: unique_colours(x.screenshot(shot, wid)) > 8, 10, "the page to be painted")

    x.minimise(wid)
    x.wait_state(wid, lambda s: s.minimised and not s.viewable, "the window to be minimised")
    x.activate(wid)
    restored = x.wait_state(wid, lambda s: s.viewable and not s.minimised, "the window to be restored")
    assert (restored.width, restored.height) == (state.width, state.height)
    x.wait_state(wid, lambda s: s.active, "the restored window to be active")

    x.request_close(wid)
    assert browsers[0].wait(10) == 0
    wait_until(lambda: not x.exists(wid), 5, "the window to be destroyed")


def test_frames_report_and_tell_themselves_apart(session, service, browsers):
    browsers.append(minibrowser(session, "https://meet.zoq.uz/dashboard?frames=1"))
    by_label = {}
    for label in ("top", "same", "other", "blank", "srcdoc"):
        by_label[label] = service.wait_for_report(lambda r, label=label: r["kind"] == "load" and r["label"] == label, 20)
    assert by_label["other"]["reportHost"] == "other.test"
    assert by_label["other"]["origin"] == "https://other.test"
    assert by_label["same"]["href"] == "https://meet.zoq.uz/dashboard?frame=same"
    assert by_label["blank"]["href"] == "about:blank"
    assert by_label["srcdoc"]["href"] == "about:srcdoc"
    assert all(r["isTop"] is False for label, r in by_label.items() if label != "top")
    assert service.requests(lambda r: r.host == "other.test" and r.path == "/frame")


@pytest.mark.parametrize("how", pages.NAVIGATIONS)
def test_script_navigation_reaches_another_origin_without_a_guard(session, service, browsers, how):
    # The app must stop these; MiniBrowser does not, which shows the observation can fail.
    target = "https://other.test/landed"
    query = urllib.parse.urlencode({"go": target, "how": how})
    browsers.append(minibrowser(session, f"https://meet.zoq.uz/dashboard?{query}"))
    service.wait_for_report(lambda r: r["kind"] == "navigating" and r["how"] == how, 20)
    arrived = service.wait_for_request(lambda r: r.host == "other.test" and r.path == "/landed", 10)
    assert arrived.method == ("POST" if how == "form" else "GET")
    service.wait_for_report(lambda r: r["kind"] == "load" and r["reportHost"] == "other.test", 10)


@pytest.mark.parametrize("how", pages.POPUPS)
def test_real_click_opens_a_new_window_in_minibrowser(session, service, browsers, how):
    popup = "https://meet.zoq.uz/desktop/finish?popup=" + how
    query = urllib.parse.urlencode({"popup": popup, "how": how})
    browsers.append(minibrowser(session, f"https://meet.zoq.uz/dashboard?{query}"))
    x = session.x
    wid = x.wait_for_window("Service /dashboard", 20, exact=False)
    service.wait_for_report(lambda r: r["kind"] == "load", 20)
    before = set(x.managed_windows())
    x.click_window_centre(wid)
    service.wait_for_report(lambda r: r["kind"] == "clicked", 10)
    service.wait_for_request(lambda r: r.path == "/desktop/finish" and r.query == "popup=" + how, 10)
    wait_until(lambda: set(x.managed_windows()) - before, 10, "a new top-level window")


def test_recording_browser_receives_gio_open(session, browser):
    url = "https://meet.zoq.uz/x?y=1#z"
    result = subprocess.run(["gio", "open", url], env=session.env(), capture_output=True, text=True, timeout=20)
    assert result.returncode == 0, result.stderr
    assert browser.wait_for(url) == url
    assert browser.opened() == [url]


def test_gio_open_fails_without_a_handler(session):
    # Only the test's own folders: a browser the machine has installed is no handler here.
    env = session.env(XDG_DATA_DIRS=str(session.folders.data))
    result = subprocess.run(["gio", "open", "https://meet.zoq.uz/x"], env=env,
                            capture_output=True, text=True, timeout=20)
    assert result.returncode != 0


def test_leak_check_sees_an_orphaned_process(session):
    # A double fork leaves "sleep" orphaned; the subreaper keeps it a descendant of the harness.
    subprocess.run(["sh", "-c", "sleep 60 & exit 0"], env=session.env(), check=True)
    orphans = wait_until(lambda: [p for p in live_descendants() if _name(p) == "sleep"], 5, "the orphan")
    for pid in orphans:
        os.kill(pid, 9)
    wait_until(lambda: not [p for p in live_descendants() if _name(p) == "sleep"], 5, "the orphan to go")


def test_session_processes_share_one_private_bus_and_display(session):
    names = {_name(pid) for pid in descendants(os.getpid())}
    assert {"dbus-daemon", "Xvfb", "openbox", "trayer"} <= names
    env = session.env()
    assert env["DBUS_SESSION_BUS_ADDRESS"].startswith(f"unix:path={session.folders.runtime}/bus")
    assert os.path.exists(f"/tmp/.X11-unix/X{session.display[1:]}")
    listed = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                             "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"],
                            env=env, capture_output=True, text=True, timeout=10)
    assert listed.returncode == 0, listed.stderr


def _name(pid: int) -> str:
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def test_server_time_moves_forward(session):
    first = session.x.server_time()
    time.sleep(0.05)
    assert session.x.server_time() >= first > 0


def test_tray_icon_is_found_by_its_client_and_clicked(session, browsers):
    x = session.x
    helper = os.path.join(os.path.dirname(__file__), "harness", "tray_standin.py")
    proc = AppProcess(session, "/usr/bin/python3", [helper, "Tray stand-in"], session.env(), "tray-standin")
    browsers.append(proc)
    wid = x.wait_for_window("Tray stand-in", 20)
    icon = x.wait_for_tray_icon(wid)
    output = lambda: proc.stdout().decode().split("\n")  # noqa: E731

    x.click_tray_icon(icon, button=1, press=True, release=False)
    wait_until(lambda: "press 1" in output(), 5, "the press on the icon")
    assert "release 1" not in output()
    x.click_tray_icon(icon, button=1, press=False, release=True)
    wait_until(lambda: "release 1" in output(), 5, "the release on the icon")
    x.click_tray_icon(icon, button=2)
    wait_until(lambda: "release 2" in output(), 5, "the middle click")

    x.request_close(wid)
    wait_until(lambda: "close" in output(), 5, "the close request")
    x.wait_state(wid, lambda s: not s.viewable, "the window hidden by its own handler")
    assert x.tray_icon_of(wid) == icon
    assert proc.running()


@pytest.mark.no_tray
def test_no_tray_host_means_no_tray_icon(session, browsers):
    x = session.x
    helper = os.path.join(os.path.dirname(__file__), "harness", "tray_standin.py")
    proc = AppProcess(session, "/usr/bin/python3", [helper, "Tray stand-in"], session.env(), "tray-standin")
    browsers.append(proc)
    wid = x.wait_for_window("Tray stand-in", 20)
    assert not x.tray_has_selection_owner()
    stays(lambda: x.tray_icon_of(wid) is None and x.tray_icons() == [], 0.5, "no tray icon")
