"""An engine that cannot hold a call (this machine's WebKitGTK has no WebRTC): every way into a
meeting ends in the user's browser, in the launcher's browser-meeting form; the window keeps its
page, and the launcher page says which meeting went there. Service pages other than meetings stay
in the window.

The launcher page is local and cannot report to the stand-in; its line is seen in the screenshots
as text in the colour of a status line that tells what just happened (the screenshot
"meeting-opened-in-browser"), a failure as text in the failure colour.
"""

from __future__ import annotations

import pytest

from harness import expect
from harness.session import _set_default_handler as set_default_handler
from harness.wait import stays, wait_until
from harness.xwin import colour_pixels, unique_colours

FIELD = 1  # Tab presses from the picture panel to the field


def _launcher(app, session, *args: str) -> int:
    app.start(*args)
    wid = app.window(expect.WINDOW_TIMEOUT)
    wait_until(lambda: unique_colours(app.screenshot("launcher", wid)) > 16, expect.PAGE_TIMEOUT,
               "the launcher page to be drawn")
    return wid


def _told_text(app, wid: int, name: str) -> int:
    return colour_pixels(app.screenshot(name, wid), expect.DONE_COLOUR)


def _says_the_meeting_opened_in_the_browser(app, wid: int, before: int) -> None:
    wait_until(lambda: _told_text(app, wid, "meeting-opened-in-browser") > before + 100, expect.PAGE_TIMEOUT,
               "the launcher's line that the meeting opened in the browser")


def _failure_text(app, wid: int, name: str) -> int:
    return colour_pixels(app.screenshot(name, wid), expect.STATUS_COLOUR)


def _no_browser_starts(session) -> None:
    """The default handler of https names a program that does not exist: the browser cannot start."""
    applications = session.folders.data / "applications"
    (applications / "e2e-missing-browser.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Missing browser\n"
        "Exec=/nonexistent/e2e-browser %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n")
    set_default_handler(session.folders.config, "x-scheme-handler/https", "e2e-missing-browser.desktop")
    set_default_handler(session.folders.config, "x-scheme-handler/http", "e2e-missing-browser.desktop")


def _no_meeting_requested(service) -> None:
    stays(lambda: not service.requests(lambda r: r.path.startswith("/meeting/")), expect.QUIET_PERIOD,
          "no request for the meeting from the app")


@pytest.mark.parametrize("typed, opened", [
    ("  987654321  ", expect.BROWSER_MEETING_URL),
    ("https://meet.zoq.uz/meeting/team_sync?client=x#frag", "https://meet.zoq.uz/meeting/team_sync?join=1"),
], ids=["code", "link"])
def test_a_typed_join_opens_the_meeting_in_the_browser(app, session, service, browser, typed, opened):
    wid = _launcher(app, session)
    before = _told_text(app, wid, "before")
    shown = session.x.state(wid)
    session.x.click_at(shown.x + shown.width // 5, shown.y + shown.height // 2)
    session.x.key(*["Tab"] * FIELD)
    session.x.type_text(typed)
    session.x.key("Return")
    browser.wait_for(opened, expect.PAGE_TIMEOUT)
    _says_the_meeting_opened_in_the_browser(app, wid, before)
    _no_meeting_requested(service)
    assert service.page_requests() == []
    assert browser.opened() == [opened]
    assert session.x.shown(wid)
    # The launcher stays usable: the same join again reaches the browser again at once, however
    # soon (the user asked for it; only what pages start is bounded).
    session.x.key("Return")
    wait_until(lambda: browser.opened() == [opened, opened], expect.PAGE_TIMEOUT, "the second join")


def test_a_meeting_link_at_first_start_opens_the_browser_and_the_launcher_says_so(app, session, service, browser):
    # Compared with the same launcher page without the line: a first start without a link.
    wid = _launcher(app, session)
    without_line = _told_text(app, wid, "without-line")
    app.instances[0].stop()
    wait_until(lambda: not session.x.windows_titled(expect.TITLE, viewable_only=True), expect.EXIT_TIMEOUT,
               "the first run's window to go")
    wid = _launcher(app, session, expect.MEETING_LINK)
    browser.wait_for(expect.BROWSER_MEETING_URL, expect.PAGE_TIMEOUT)
    _says_the_meeting_opened_in_the_browser(app, wid, without_line)
    _no_meeting_requested(service)
    assert browser.opened() == [expect.BROWSER_MEETING_URL]
    # The window stays with its line until the user closes it.
    stays(lambda: session.x.shown(wid), expect.QUIET_PERIOD * 3, "the window with its line")


def test_meeting_links_of_second_starts_open_the_browser_every_time(app, session, service, browser):
    wid = _launcher(app, session)
    before = _told_text(app, wid, "before")
    for count in (1, 2, 3):
        second = app.second(expect.MEETING_LINK)
        assert second.returncode == 0
        wait_until(lambda: browser.opened() == [expect.BROWSER_MEETING_URL] * count, expect.PAGE_TIMEOUT,
                   f"hand-over {count} of the meeting link")
    _says_the_meeting_opened_in_the_browser(app, wid, before)
    _no_meeting_requested(service)
    assert session.x.shown(wid)


def test_typing_right_after_start_lands_in_the_field(app, session, service, browser):
    # No click, no Tab: the keys go where the user sees the cursor.
    wid = _launcher(app, session)
    session.x.type_text("987654321")
    session.x.key("Return")
    browser.wait_for(expect.BROWSER_MEETING_URL, expect.PAGE_TIMEOUT)
    # Shown again from the tray after it was closed there, with the focus left on the join button:
    # the field has the keys again (and still holds what was typed).
    x = session.x
    x.key("Tab")
    icon = x.wait_for_tray_icon(wid)
    x.request_close(wid)
    x.wait_state(wid, lambda s: not s.viewable, "the window to be hidden")
    x.click_tray_icon(icon, button=1)
    x.wait_state(wid, lambda s: s.viewable and s.active, "the window to be shown and active")
    x.type_text("111222333")
    session.x.key("Return")
    wait_until(lambda: browser.opened() == [expect.BROWSER_MEETING_URL, "https://meet.zoq.uz/meeting/987654321111222333?join=1"],
               expect.PAGE_TIMEOUT, "the second join, typed right after the window came back",
               describe=lambda: f"opened: {browser.opened()}")


@pytest.mark.parametrize("how", ["typed", "link"])
def test_a_browser_that_does_not_start_is_told_as_a_failure(app, session, service, browser, how):
    _no_browser_starts(session)
    wid = _launcher(app, session)
    before = _failure_text(app, wid, "before")
    if how == "typed":
        shown = session.x.state(wid)
        session.x.click_at(shown.x + shown.width // 5, shown.y + shown.height // 2)
        session.x.key(*["Tab"] * FIELD)
        session.x.type_text("987654321")
        session.x.key("Return")
    else:
        assert app.second(expect.MEETING_LINK).returncode == 0
    wait_until(lambda: _failure_text(app, wid, "browser-failed") > before + 50, expect.PAGE_TIMEOUT,
               "the launcher's line that the browser did not open")
    assert _told_text(app, wid, "browser-failed-not-told") == 0
    assert browser.opened() == []
    _no_meeting_requested(service)


# The connect page sends the window to a meeting by script once loaded, then keeps reporting that
# it is still the page shown.
GO_TO_MEETING_THEN_TICK = (
    "<script>var ticks = 0;"
    "setInterval(function () { __e2eReport('tick', {n: ++ticks}); }, 300);"
    "addEventListener('load', function () { setTimeout(function () {"
    " __e2eReport('leaving'); location.href = '/meeting/987-654-321?client=desktop&join=1'; }, 200); });</script>"
)


def test_a_service_page_sending_the_window_to_a_meeting_hands_it_to_the_browser(app, session, service, browser):
    service.set_extra("/desktop/connect", GO_TO_MEETING_THEN_TICK)
    app.start("zoqmeet://signin")
    wid = app.window(expect.WINDOW_TIMEOUT)
    leaving = service.wait_for_report(lambda r: r["kind"] == "leaving", expect.PAGE_TIMEOUT)
    browser.wait_for(expect.BROWSER_MEETING_URL, expect.PAGE_TIMEOUT)
    # The connect page was never left, nor loaded again.
    wait_until(lambda: [r for r in service.reports(lambda r: r["kind"] == "tick") if r["receivedAt"] > leaving["receivedAt"] + 1.0],
               expect.PAGE_TIMEOUT, "the connect page still running after the hand-over")
    assert service.reports(lambda r: r["kind"] == "tick")[-1]["href"] == expect.CONNECT_URL
    assert len(service.reports(expect.is_top_load("/desktop/connect"))) == 1
    _no_meeting_requested(service)
    assert browser.opened() == [expect.BROWSER_MEETING_URL]
    assert session.x.shown(wid)


def test_the_engine_here_really_cannot_hold_a_call(app, session, service):
    # What every test above rests on: the app's answer from the engine's feature list agrees with
    # what a page of the service finds (no RTCPeerConnection), with enable-webrtc asked for.
    service.set_extra(expect.SERVICE_PAGE_PATH,
                      "<script>__e2eReport('rtc', {type: typeof RTCPeerConnection});</script>")
    app.start(expect.SERVICE_PAGE_LINK)
    app.window(expect.WINDOW_TIMEOUT)
    report = service.wait_for_report(lambda r: r["kind"] == "rtc", expect.PAGE_TIMEOUT)
    assert report["type"] == "undefined"
