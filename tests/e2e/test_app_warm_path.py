"""The connection to the service is warmed while the launcher page is shown: one request without
cookies per showing of the launcher, none while a service page is shown, and a link opened then
takes that connection. Nothing of it shows when the service cannot be reached."""

from __future__ import annotations

import os

from harness import expect
from harness.service import Answer, StandInService
from harness.wait import stays, wait_until
from harness.xwin import colour_pixels, unique_colours

# The connect page sets a cookie the way a signed-in service would (one a cross-site request
# could carry: SameSite=None), then goes back to the launcher; once the cookie exists it stays.
SET_COOKIE_AND_GO_BACK = (
    "<script>if (document.cookie.indexOf('session=') < 0) {"
    " document.cookie = 'session=signed-in; Secure; SameSite=None; Path=/; Max-Age=600';"
    " __e2eReport('going-back'); setTimeout(function () { history.back(); }, 200); }</script>"
)


def _warm_ups(service, count: int) -> list:
    return wait_until(lambda: service.warm_ups() if len(service.warm_ups()) >= count else None,
                      expect.PAGE_TIMEOUT, f"{count} warm-up request(s)")


def _assert_sends_nothing_of_the_user(request) -> None:
    assert "cookie" not in request.headers
    assert "authorization" not in request.headers
    assert "referer" not in request.headers
    assert request.body == b""


def test_each_showing_of_the_launcher_warms_once_and_a_link_takes_that_connection(app, session, service):
    service.set_extra(expect.SERVICE_PAGE_PATH, SET_COOKIE_AND_GO_BACK)
    app.start()
    app.window(expect.WINDOW_TIMEOUT)
    first = _warm_ups(service, 1)[0]
    stays(lambda: len(service.warm_ups()) == 1, expect.QUIET_PERIOD, "one warm-up for one showing")
    _assert_sends_nothing_of_the_user(first)

    # A link while the launcher idles: its page comes on the warmed connection.
    app.second(expect.SERVICE_PAGE_LINK)
    page = service.wait_for_request(lambda r: r.path == expect.SERVICE_PAGE_PATH, expect.PAGE_TIMEOUT)
    assert page.connection == first.connection
    left = service.wait_for_report(lambda r: r["kind"] == "going-back", expect.PAGE_TIMEOUT)

    # Back on the launcher (with a cookie of the service set now): warmed again, without it.
    second = _warm_ups(service, 2)[1]
    assert not [w for w in service.warm_ups() if page.time <= w.time <= left["receivedAt"]]
    _assert_sends_nothing_of_the_user(second)

    # The cookie is there for the service's own pages, and no warm-up goes out while one is shown.
    app.second(expect.SERVICE_PAGE_LINK)
    again = service.wait_for_request(lambda r: r.path == expect.SERVICE_PAGE_PATH and r.time > second.time,
                                     expect.PAGE_TIMEOUT)
    assert "session=signed-in" in again.headers.get("cookie", "")
    service.wait_for_report(lambda r: expect.is_top_load(expect.SERVICE_PAGE_PATH)(r) and r["receivedAt"] > again.time,
                            expect.PAGE_TIMEOUT)
    stays(lambda: len(service.warm_ups()) == 2, expect.QUIET_PERIOD, "no warm-up while a service page is shown")


def test_showing_the_hidden_launcher_again_warms_once_more(app, session, service):
    app.start()
    wid = app.window(expect.WINDOW_TIMEOUT)
    x = session.x
    icon = x.wait_for_tray_icon(wid)
    _warm_ups(service, 1)
    x.request_close(wid)
    x.wait_state(wid, lambda s: not s.viewable, "the window to be hidden")
    stays(lambda: len(service.warm_ups()) == 1, expect.QUIET_PERIOD, "no warm-up while hidden")
    x.click_tray_icon(icon, button=1)
    x.wait_state(wid, lambda s: s.viewable, "the window to be shown")
    _warm_ups(service, 2)
    stays(lambda: len(service.warm_ups()) == 2, expect.QUIET_PERIOD, "one warm-up for the new showing")
    assert service.page_requests() == []


def _launcher_drawn(app, wid: int) -> None:
    wait_until(lambda: unique_colours(app.screenshot("launcher", wid)) > 200, expect.PAGE_TIMEOUT,
               "the launcher page's picture")


def _launcher_still_works(app, session, service, wid: int) -> None:
    """Nothing on the status line, and the account button still takes the window to the service."""
    assert colour_pixels(app.screenshot("after-warm-up", wid), expect.STATUS_COLOUR) == 0
    shown = session.x.state(wid)
    session.x.click_at(shown.x + shown.width // 5, shown.y + shown.height // 2)
    session.x.key("Tab", "Tab", "Tab", "Return")  # field, join, account
    service.wait_for_report(expect.is_top_load("/dashboard"), expect.PAGE_TIMEOUT)


def test_a_warm_up_the_service_resets_shows_nothing(app, session, service):
    service.set_answer("/", Answer(reset=True))
    app.start()
    wid = app.window(expect.WINDOW_TIMEOUT)
    _launcher_drawn(app, wid)
    _warm_ups(service, 1)
    stays(lambda: len(service.warm_ups()) == 1, expect.QUIET_PERIOD, "no retry")
    _launcher_still_works(app, session, service, wid)


def test_an_unreachable_service_shows_nothing_and_the_launcher_works(app, session):
    app.start()
    wid = app.window(expect.WINDOW_TIMEOUT)
    _launcher_drawn(app, wid)
    # Nothing listens on the service's port: the warm-up's connection is refused.
    stays(lambda: session.x.shown(wid), expect.QUIET_PERIOD, "the launcher shown")
    service = StandInService(os.environ["ZOQ_E2E_CERT"], os.environ["ZOQ_E2E_KEY"]).start()
    try:
        _launcher_still_works(app, session, service, wid)
        assert service.warm_ups() == []  # the showing's one warm-up was spent while offline
    finally:
        service.stop()
