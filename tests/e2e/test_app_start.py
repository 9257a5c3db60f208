"""First start of the app: its window, the launcher page, a start by link, a fatal start-up."""

from __future__ import annotations

import time

from harness import expect
from harness.session import describe_process, descendants
from harness.wait import stays, wait_until
from harness.xwin import unique_colours


def test_window_appears_at_its_size_with_the_launcher_page(app, session, service):
    started = time.monotonic()
    proc = app.start()
    wid = app.window(expect.WINDOW_TIMEOUT)
    elapsed = time.monotonic() - started
    state = session.x.state(wid)

    assert state.title == expect.TITLE
    assert (state.width, state.height) == expect.INNER_SIZE
    assert state.viewable and not state.minimised
    assert elapsed < 5, f"window took {elapsed:.1f}s to appear"
    # The launcher page is painted: a blank or single-colour window has very few colours.
    shot = app.screenshot("launcher", wid)
    wait_until(lambda: unique_colours(app.screenshot("launcher", wid)) > 16, expect.PAGE_TIMEOUT,
               "the launcher page to be painted", describe=lambda: f"see {shot}")
    app.screenshot("desktop")
    assert proc.running()
    # The launcher page is local: nothing is asked of the service at start.
    assert service.page_requests() == []


def test_start_by_meeting_link_hands_the_meeting_to_the_browser(app, session, service, browser):
    # This machine's engine cannot hold a call: the meeting goes to the browser, the window shows
    # the launcher page (with its line about it, see test_app_meetings_in_browser).
    app.start(expect.MEETING_LINK)
    wid = app.window(expect.WINDOW_TIMEOUT)
    browser.wait_for(expect.BROWSER_MEETING_URL, expect.PAGE_TIMEOUT)
    stays(lambda: service.page_requests() == [], expect.QUIET_PERIOD, "no service page in the window")
    assert browser.opened() == [expect.BROWSER_MEETING_URL]
    assert session.x.shown(wid)
    app.screenshot("launcher", wid)


def test_start_without_a_display_fails_with_one_message(app, session):
    proc = app.start(DISPLAY=None, WAYLAND_DISPLAY=None)
    code = proc.wait(expect.EXIT_TIMEOUT)
    lines = [line for line in proc.stderr().decode("utf-8", "replace").splitlines() if line.strip()]
    assert code < 0, f"expected an abnormal end (killed by a signal), got exit status {code}"
    assert len(lines) == 1, f"expected one message on stderr, got: {lines}"
    assert lines[0].startswith(expect.FATAL_PREFIX + "cannot open display: ")
    # Both kinds of display that were tried, and that neither variable was set.
    assert "Wayland display wayland-0 (WAYLAND_DISPLAY unset)" in lines[0], lines[0]
    assert "no X display (DISPLAY unset)" in lines[0], lines[0]


def test_web_process_runs_in_the_sandbox(app, session):
    """WebKit's web process is started through bubblewrap, below the app's own process."""
    proc = app.start()
    app.window(expect.WINDOW_TIMEOUT)

    def web_processes() -> list[str]:
        return [describe_process(pid) for pid in descendants(proc.pid)
                if "WebKitWebProcess" in describe_process(pid)]

    wait_until(lambda: web_processes(), expect.PAGE_TIMEOUT, "a web process to start")
    tree = [describe_process(pid) for pid in descendants(proc.pid)]
    sandboxed = [line for line in tree if "bwrap" in line and "WebKitWebProcess" in line]
    assert sandboxed, "no bwrap-wrapped web process in:\n" + "\n".join(tree)
