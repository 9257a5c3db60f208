"""The sign-in hand-back is taken only for a sign-in this instance handed to the browser."""

from __future__ import annotations

from harness import expect
from harness.wait import stays

CONNECT = "/desktop/connect"
FINISH = "/desktop/finish"
AUTHORIZE = "https://meet.zoq.uz/desktop/authorize?client=desktop"
GO_TO_AUTHORIZE = "<script>setTimeout(function () { location.href = '/desktop/authorize?client=desktop'; }, 200);</script>"


def test_a_forged_hand_back_is_dropped(app, session, service, browser):
    app.start()
    app.window(expect.WINDOW_TIMEOUT)
    # A link sender opens the connect page, then hands back a code of its own.
    app.second("zoqmeet://signin")
    service.wait_for_report(expect.is_top_load(CONNECT), expect.PAGE_TIMEOUT)
    app.second("zoqmeet://auth/callback?code=ATTACKER&state=forged")
    stays(lambda: not service.requests(lambda r: r.path == FINISH), expect.QUIET_PERIOD, "no finish page")
    assert browser.opened() == []


def test_the_hand_back_of_a_handed_over_sign_in_finishes_once(app, session, service, browser):
    service.set_extra(CONNECT, GO_TO_AUTHORIZE)
    app.start("zoqmeet://signin")
    browser.wait_for(AUTHORIZE, expect.PAGE_TIMEOUT)
    app.second("zoqmeet://auth/callback?code=c0de&state=s1")
    finish = service.wait_for_report(expect.is_top_load(FINISH), expect.PAGE_TIMEOUT)
    assert finish["hash"] == "#code=c0de&state=s1"
    # A second hand-back for the same hand-over (a replay, or a forged one sent after it) is dropped,
    # even once the window shows the connect page again.
    service.set_extra(CONNECT, "")
    app.second("zoqmeet://signin")
    service.wait_for_report(lambda r: expect.is_top_load(CONNECT)(r) and r["receivedAt"] > finish["receivedAt"],
                            expect.PAGE_TIMEOUT)
    app.second("zoqmeet://auth/callback?code=ATTACKER&state=forged")
    stays(lambda: len(service.requests(lambda r: r.path == FINISH)) == 1, expect.QUIET_PERIOD, "one finish page")
