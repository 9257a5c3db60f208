"""The authorize page never loads inside the window, not even in a frame; other frames still do."""

from __future__ import annotations

from harness import expect, pages
from harness.wait import stays

AUTHORIZE_PATH = "/desktop/authorize"
FOREIGN_GOES_TO_AUTHORIZE = (
    "<script>setTimeout(function () {"
    " location.href = 'https://meet.zoq.uz/desktop/authorize?from=foreign'; }, 200);</script>")


def test_authorize_page_is_refused_in_frames(app, session, service, browser):
    service.set_extra("//other.test/frame", FOREIGN_GOES_TO_AUTHORIZE)
    service.set_extra(expect.SERVICE_PAGE_PATH, pages.frames() +
                      '<iframe name="authorize" src="/desktop/authorize?from=frame"></iframe>')
    app.start(expect.SERVICE_PAGE_LINK)
    service.wait_for_report(expect.is_top_load(expect.SERVICE_PAGE_PATH), expect.PAGE_TIMEOUT)
    # The frames that may load still do, the foreign one before it tries to move.
    for label in ("same", "other", "blank", "srcdoc"):
        service.wait_for_report(lambda r, label=label: r["kind"] == "load" and r["label"] == label,
                                expect.PAGE_TIMEOUT)
    stays(lambda: not service.requests(lambda r: r.path == AUTHORIZE_PATH), expect.QUIET_PERIOD,
          "no request for the authorize page")
    assert not service.reports(lambda r: r.get("href", "").startswith("https://meet.zoq.uz" + AUTHORIZE_PATH))
    # Refused silently: a frame is never where a sign-in starts.
    assert browser.opened() == []
    assert session.x.shown(app.window())
