"""Second starts: hand-over to the running instance, deep links, bad input."""

from __future__ import annotations

import os
import signal
import time

import pytest

from harness import expect
from harness.wait import stays, wait_until

# A second start waits at most this long for the running instance, whatever it does.
HANDOVER_BOUND = 1.0
LOST_HANDOVER = "single instance: the hand-over to the running instance was lost"
NO_BUS = "single instance: off, no session bus"


def _put_window_in(state: str, app, session) -> int:
    """Starts the app and leaves its window shown, minimised or hidden (closed to the tray)."""
    proc = app.start()
    wid = app.window(expect.WINDOW_TIMEOUT)
    x = session.x
    if state == "minimised":
        x.minimise(wid)
        x.wait_state(wid, lambda s: s.minimised, "the window to be minimised")
    elif state == "hidden":
        x.wait_for_tray_icon(wid)
        x.request_close(wid)
        x.wait_state(wid, lambda s: not s.viewable, "the window to be hidden")
        assert proc.running()
    return wid


def _second_start(app, *args):
    second = app.second(*args, timeout=expect.SECOND_START_LIMIT + 5)
    assert second.returncode == 0, second.stderr().decode("utf-8", "replace")
    assert second.duration < expect.SECOND_START_LIMIT, f"second start took {second.duration:.1f}s"
    return second


@pytest.mark.parametrize("state", ["shown", "minimised", "hidden"])
def test_second_start_shows_the_window(app, session, service, state):
    wid = _put_window_in(state, app, session)
    _second_start(app)
    shown = session.x.wait_state(wid, lambda s: s.viewable and not s.minimised, "the window to be shown")
    assert (shown.width, shown.height) == expect.INNER_SIZE
    session.x.wait_state(wid, lambda s: s.active, "the window to be active")
    assert app.instances[0].running()
    assert service.page_requests() == []


def test_second_start_with_a_meeting_link_hands_it_to_the_browser(app, session, service, browser):
    wid = _put_window_in("minimised", app, session)
    _second_start(app, expect.MEETING_LINK)
    browser.wait_for(expect.BROWSER_MEETING_URL, expect.PAGE_TIMEOUT)
    assert service.page_requests() == []
    session.x.wait_state(wid, lambda s: s.viewable and not s.minimised, "the window to be shown")
    assert session.x.windows_titled(expect.TITLE, viewable_only=True) == [wid]


@pytest.mark.parametrize(
    "args",
    [
        [expect.MEETING_LINK, "extra"],
        ["extra", expect.MEETING_LINK],
        [expect.MEETING_URL],
        ["987654321"],
        ["zoqmeet:meeting/987654321"],
    ],
    ids=["link-then-extra", "extra-then-link", "https-url", "bare-code", "link-without-host"],
)
def test_second_start_without_a_single_link_routes_nothing_but_shows_the_window(app, session, service, args):
    wid = _put_window_in("minimised", app, session)
    _second_start(app, *args)
    session.x.wait_state(wid, lambda s: s.viewable and not s.minimised, "the window to be shown")
    stays(lambda: service.page_requests() == [], expect.QUIET_PERIOD, "no navigation")


HUGE = "zoqmeet://meeting/" + "9" * 100_000
BAD_INPUT = {
    "huge-link": [HUGE],
    "huge-text": ["x" * 120_000],
    "invalid-utf8": [b"zoqmeet://meeting/\xff\xfe\xc3"],
    "invalid-utf8-text": [b"\x80\x81\xfe\xff"],
    "many-args": [f"arg{i}" for i in range(3000)],
    "empty-arg": [""],
}


@pytest.mark.parametrize("args", BAD_INPUT.values(), ids=BAD_INPUT.keys())
def test_second_start_with_bad_input_leaves_the_instance_working(app, session, service, args):
    wid = _put_window_in("shown", app, session)
    _second_start(app, *args)
    assert app.instances[0].running()
    assert session.x.shown(wid)
    # The running instance still takes links after it.
    _second_start(app, expect.SERVICE_PAGE_LINK)
    service.wait_for_report(expect.is_top_load(expect.SERVICE_PAGE_PATH), expect.PAGE_TIMEOUT)
    assert [r.path for r in service.page_requests()] == [expect.SERVICE_PAGE_PATH]


def test_second_start_to_a_stopped_instance_ends_after_the_bound(app, session, service, browser):
    """A hung running instance costs a second start one second, not the link's life."""
    first = app.start()
    wid = app.window(expect.WINDOW_TIMEOUT)
    os.kill(first.pid, signal.SIGSTOP)
    try:
        second = app.second(expect.MEETING_LINK, timeout=HANDOVER_BOUND + 5)
        assert second.returncode == 0, second.stderr().decode("utf-8", "replace")
        assert HANDOVER_BOUND - 0.05 < second.duration < HANDOVER_BOUND + 0.5, f"took {second.duration:.2f}s"
        lines = second.stderr().decode("utf-8", "replace").splitlines()
        assert len(lines) == 1 and lines[0].startswith(LOST_HANDOVER), lines
    finally:
        os.kill(first.pid, signal.SIGCONT)
    # The message waiting in the resumed instance is out of date: the second start already ended
    # and said it was lost, so the meeting does not open behind the user's back.
    stays(lambda: service.page_requests() == [] and browser.opened() == [], expect.QUIET_PERIOD,
          "nothing opened from the lost link")
    assert first.running() and session.x.shown(wid)
    _second_start(app, expect.MEETING_LINK)
    browser.wait_for(expect.BROWSER_MEETING_URL, expect.PAGE_TIMEOUT)


def test_starts_at_the_same_moment_leave_one_instance(app, session, service):
    """Whoever owns the name first keeps it while it loads; the others hand over and end."""
    app.install()
    starts = [app.start() for _ in range(3)]
    wait_until(lambda: sum(start.running() for start in starts) == 1,
               HANDOVER_BOUND + expect.SECOND_START_LIMIT, "all but one start to end")
    ended = [start for start in starts if not start.running()]
    assert [start.wait(0) for start in ended] == [0, 0]
    wid = app.window(expect.WINDOW_TIMEOUT)
    stays(lambda: session.x.windows_titled(expect.TITLE, viewable_only=True) == [wid], expect.QUIET_PERIOD,
          "one window only")


def test_without_a_session_bus_every_start_runs_on_its_own(app, session, service, browser, tmp_path):
    """No bus, nothing to be unique on: the launcher still opens, and says why it is not unique."""
    no_bus = {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": str(tmp_path)}
    first = app.start(**no_bus)
    wid = app.window(expect.WINDOW_TIMEOUT)
    second = app.start(expect.MEETING_LINK, **no_bus)
    browser.wait_for(expect.BROWSER_MEETING_URL, expect.PAGE_TIMEOUT)
    wait_until(lambda: len(session.x.windows_titled(expect.TITLE, viewable_only=True)) == 2, expect.WINDOW_TIMEOUT,
               "a second window", describe=lambda: f"windows: {session.x.titles()}")
    assert first.running() and second.running() and session.x.shown(wid)
    for proc in (first, second):
        assert NO_BUS in proc.stderr().decode("utf-8", "replace")
