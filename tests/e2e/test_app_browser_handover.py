"""Hand-overs to the system browser are bounded: a page cannot flood the user's browser."""

from __future__ import annotations

import re
import time

from harness import expect
from harness.wait import stays, wait_until

CONNECT = "/desktop/connect"
AUTHORIZE = "https://meet.zoq.uz/desktop/authorize"
LOOP = ("<script>var n = 0; var loop = setInterval(function () {"
        " if (n >= 40) { clearInterval(loop); __e2eReport('looped'); return; }"
        " location.href = '/desktop/authorize?n=' + n++; }, 100);</script>")


DROPPED = re.compile(r"^shell: \d+ system browser hand-over\(s\) dropped \(too frequent\)$")


def _dropped_lines(proc) -> list[str]:
    """The lines that report dropped hand-overs, once the burst is over and reported (one line)."""
    def lines() -> list[str]:
        return [line for line in proc.stderr().decode().splitlines() if "dropped" in line]
    wait_until(lines, expect.PAGE_TIMEOUT, "the count of dropped hand-overs on stderr")
    time.sleep(expect.QUIET_PERIOD)
    found = lines()
    assert all(DROPPED.match(line) for line in found), found
    return found


def test_an_authorize_loop_reaches_the_browser_once(app, session, service, browser):
    service.set_extra(CONNECT, LOOP)
    first = app.start("zoqmeet://signin")
    service.wait_for_report(expect.is_top_load(CONNECT), expect.PAGE_TIMEOUT)
    # The first hand-over is the sign-in the page asked for; the ones that follow within four
    # seconds are dropped, and the log says how many in one line once they stop. On a busy machine
    # the page's next assignment may supersede a navigation before its request leaves, so the
    # first one to reach the browser need not be n=0.
    handed = wait_until(lambda: (browser.opened() or [None])[0], expect.PAGE_TIMEOUT,
                        "the system browser to be given the authorize page")
    assert handed.startswith(AUTHORIZE + "?n="), handed
    service.wait_for_report(lambda r: r["kind"] == "looped", expect.PAGE_TIMEOUT)
    stays(lambda: browser.opened() == [handed], expect.QUIET_PERIOD, "one hand-over only")
    dropped = _dropped_lines(first)
    assert len(dropped) == 1 and int(dropped[0].split()[1]) >= 20, first.stderr().decode()[-2000:]
    assert session.x.shown(app.window())


def test_a_redirect_loop_through_the_authorize_page_reaches_the_browser_once(app, session, service, browser):
    service.set_file("//meet.zoq.uz/bounce", b"", {"Location": "/desktop/authorize?via=redirect"}, status=302)
    service.set_extra(CONNECT, LOOP.replace("'/desktop/authorize?n=' + n++", "'/bounce?n=' + n++"))
    first = app.start("zoqmeet://signin")
    assert browser.wait_for(AUTHORIZE + "?via=redirect", expect.PAGE_TIMEOUT)
    service.wait_for_report(lambda r: r["kind"] == "looped", expect.PAGE_TIMEOUT)
    stays(lambda: browser.opened() == [AUTHORIZE + "?via=redirect"], expect.QUIET_PERIOD, "one hand-over only")
    # The redirects themselves were followed up to the authorize page, which never left the app.
    assert len(service.requests(lambda r: r.path == "/bounce")) >= 30
    assert not service.requests(lambda r: r.path == "/desktop/authorize")
    assert len(_dropped_lines(first)) == 1, first.stderr().decode()[-2000:]


def test_the_connect_page_still_hands_over_after_a_pause(app, session, service, browser):
    # Two sign-ins by the user, the second well after the first, both reach the browser.
    service.set_extra(CONNECT, "<script>setTimeout(function () { location.href = '/desktop/authorize?try=1'; }, 200);"
                               "setTimeout(function () { location.href = '/desktop/authorize?try=2'; }, 6500);</script>")
    app.start("zoqmeet://signin")
    assert browser.wait_for(AUTHORIZE + "?try=1", expect.PAGE_TIMEOUT)
    assert browser.wait_for(AUTHORIZE + "?try=2", expect.PAGE_TIMEOUT)
    time.sleep(0.5)
    assert browser.opened() == [AUTHORIZE + "?try=1", AUTHORIZE + "?try=2"]
