"""Nothing strands the user: failed and endless loads end on the error page, a crashed web process
is recovered, a refused redirect leaves the page running where it can be refused in time and ends on
the error page (never in a loop of reloads) where the engine dropped the page first, and the window's
address is the committed one.

The error page is local, so it cannot report to the stand-in; it is recognised by what it does:
its first control loads the failed address again, its second one goes back to the launcher.
"""

from __future__ import annotations

import os
import signal
import subprocess
import urllib.parse

import pytest

from harness import expect
from harness.service import Answer, StandInService
from harness.session import descendants, describe_process
from harness.wait import stays, wait_until
from harness.xwin import colour_pixels, unique_colours

BUTTON_BLUE = "#1456dd"  # the first button of the launcher and of the error page
OTHER_MEETING_LINK = "zoqmeet://meeting/111222333"
OTHER_MEETING_IN_BROWSER = "https://meet.zoq.uz/meeting/111-222-333?join=1"
PAGE_PATH = expect.SERVICE_PAGE_PATH  # the service page the window is sent to (the connect page)
LOAD_TIME_LIMIT = 30.0


def _button_blue_in_the_page(app, wid: int, name: str) -> int:
    """Button-blue pixels of the page, below the top rows where the load bar (of that blue) runs."""
    shot = app.screenshot(name, wid)
    page = shot.replace(".png", "-page.png")
    subprocess.run(["convert", shot, "-gravity", "north", "-chop", "0x4", "+repage", page], check=True, timeout=30)
    return colour_pixels(page, BUTTON_BLUE)


def _drawn_with_a_button(app, wid: int, name: str) -> None:
    wait_until(lambda: _button_blue_in_the_page(app, wid, name) > 2000, expect.PAGE_TIMEOUT,
               f"a page with its blue button ({name})")


def _wait_for_a_new_picture(app, wid: int, before: str, name: str) -> None:
    """Waits until the window shows something else than the picture `before`, and it has settled."""
    def differs(a: str, b: str) -> bool:
        out = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True, text=True)
        return float((out.stderr.split() or ["0"])[0]) > 0
    wait_until(lambda: differs(before, app.screenshot(name, wid)), expect.PAGE_TIMEOUT, f"a new picture ({name})")
    previous = app.screenshot(name + "-a", wid)
    wait_until(lambda: not differs(previous, app.screenshot(name + "-b", wid)) or
               not differs(app.screenshot(name + "-a", wid), app.screenshot(name + "-b", wid)),
               expect.PAGE_TIMEOUT, f"the picture to settle ({name})")


def _focus_page(session, wid: int) -> None:
    """Clicks the picture panel, which holds no control: one Tab then reaches the first control."""
    shown = session.x.state(wid)
    session.x.click_at(shown.x + shown.width // 5, shown.y + shown.height // 2)


def _press_control(session, wid: int, tabs: int) -> None:
    _focus_page(session, wid)
    session.x.key(*["Tab"] * tabs, "Return")


def _page_loads(service, path: str = PAGE_PATH, count: int = 1) -> None:
    top = expect.is_top_load(path)
    wait_until(lambda: len(service.reports(top)) >= count, expect.PAGE_TIMEOUT, f"load {count} of {path}",
               describe=lambda: f"reports: {service.reports()}")


def _restart_service(service: StandInService, cert: str | None = None, key: str | None = None) -> StandInService:
    service.stop()
    return StandInService(cert or os.environ["ZOQ_E2E_CERT"], key or os.environ["ZOQ_E2E_KEY"]).start()


@pytest.fixture
def untrusted_certificate(run_dir) -> tuple[str, str]:
    folder = run_dir / "untrusted"
    folder.mkdir(exist_ok=True)
    cert, key = folder / "cert.pem", folder / "key.pem"
    if not cert.exists():
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=meet.zoq.uz",
             "-addext", "subjectAltName=DNS:meet.zoq.uz", "-keyout", str(key), "-out", str(cert)],
            check=True, capture_output=True)
    return str(cert), str(key)


FAILURES = ("server-error-without-body", "connection-reset", "connection-refused", "untrusted-certificate")


@pytest.mark.parametrize("failure", FAILURES)
def test_failed_page_ends_on_the_error_page_and_try_again_loads_it(app, session, service, failure,
                                                                      untrusted_certificate):
    replacement = None
    if failure == "server-error-without-body":
        service.set_answer(PAGE_PATH, Answer(status=500))
    elif failure == "connection-reset":
        service.set_answer(PAGE_PATH, Answer(reset=True))
    elif failure == "connection-refused":
        service.stop()
    else:
        replacement = _restart_service(service, *untrusted_certificate)
    try:
        proc = app.start(expect.SERVICE_PAGE_LINK)
        wid = app.window(expect.WINDOW_TIMEOUT)
        _drawn_with_a_button(app, wid, "error-page")
        assert not service.reports(expect.is_top_load(PAGE_PATH))
        # The service is back: the error page's first control loads the page again.
        if replacement is not None:
            replacement.stop()
        if failure in ("connection-refused", "untrusted-certificate"):
            replacement = _restart_service(service)
            service = replacement
        service.set_answer(PAGE_PATH, None)
        _press_control(session, wid, 1)
        _page_loads(service)
        assert proc.running()
    finally:
        if replacement is not None:
            replacement.stop()


def test_a_failed_page_is_not_a_meeting_shown(app, session, service, browser):
    service.set_answer(PAGE_PATH, Answer(reset=True))
    app.start(expect.SERVICE_PAGE_LINK)
    wid = app.window(expect.WINDOW_TIMEOUT)
    _drawn_with_a_button(app, wid, "error-page")
    # The routes keep a user in a meeting; the error page is none, so another link is routed (to
    # the browser, on this engine).
    app.second(OTHER_MEETING_LINK)
    browser.wait_for(OTHER_MEETING_IN_BROWSER, expect.PAGE_TIMEOUT)


def test_error_page_leads_back_to_the_launcher(app, session, service, browser):
    service.set_answer(PAGE_PATH, Answer(reset=True))
    app.start(expect.SERVICE_PAGE_LINK)
    wid = app.window(expect.WINDOW_TIMEOUT)
    _drawn_with_a_button(app, wid, "error-page")
    error_page = app.screenshot("error-page", wid)
    _press_control(session, wid, 2)
    # Only the launcher has a field to type a code into.
    _wait_for_a_new_picture(app, wid, error_page, "launcher")
    _focus_page(session, wid)
    session.x.key("Tab")
    session.x.type_text("111222333")
    session.x.key("Return")
    browser.wait_for(OTHER_MEETING_IN_BROWSER, expect.PAGE_TIMEOUT)


def test_error_status_with_a_body_is_the_services_own_page(app, session, service):
    from harness import pages

    body = pages.report_page("Service error page", TICKS).encode()
    service.set_answer(PAGE_PATH, Answer(status=500, body=body,
                                                   headers=(("Content-Type", "text/html; charset=utf-8"),)))
    app.start(expect.SERVICE_PAGE_LINK)
    app.window(expect.WINDOW_TIMEOUT)
    _page_loads(service)  # the page the service chose to show, with its own script running
    first = service.wait_for_report(lambda r: r["kind"] == "tick", expect.PAGE_TIMEOUT)
    # Still shown later on: no error page took its place.
    wait_until(lambda: [r for r in service.reports(lambda r: r["kind"] == "tick")
                        if r["receivedAt"] > first["receivedAt"] + expect.QUIET_PERIOD],
               expect.PAGE_TIMEOUT, "the service's page still running")
    assert len(service.reports(expect.is_top_load(PAGE_PATH))) == 1


def test_a_service_that_never_answers_ends_on_the_error_page(app, session, service):
    service.set_answer(PAGE_PATH, Answer(delay=float("inf")))
    app.start(expect.SERVICE_PAGE_LINK)
    wid = app.window(expect.WINDOW_TIMEOUT)
    service.wait_for_request(lambda r: r.path == PAGE_PATH, expect.PAGE_TIMEOUT)
    stays(lambda: _button_blue_in_the_page(app, wid, "waiting") < 2000, LOAD_TIME_LIMIT - 10,
          "no page while the service has not answered")
    _drawn_with_a_button(app, wid, "error-page")
    service.set_answer(PAGE_PATH, None)
    _press_control(session, wid, 1)
    _page_loads(service)


def test_close_request_during_a_slow_load_judges_the_page_shown(app, session, service):
    """The launcher is what the window shows until the service page commits: closing hides it."""
    service.set_answer(PAGE_PATH, Answer(delay=float("inf")))
    proc = app.start()
    wid = app.window(expect.WINDOW_TIMEOUT)
    x = session.x
    x.wait_for_tray_icon(wid)
    app.second(expect.SERVICE_PAGE_LINK)
    service.wait_for_request(lambda r: r.path == PAGE_PATH, expect.PAGE_TIMEOUT)
    x.request_close(wid)
    x.wait_state(wid, lambda s: not s.viewable, "the window to be hidden")
    stays(proc.running, expect.QUIET_PERIOD, "the app running with its window hidden")


# -- refused redirects and refused documents -------------------------------------------------
# The connect page leaves for /dashboard each time it loads, so any reload of it shows as a loop,
# and reports every 400 ms, counting from its own start, that it is still the page shown.
LEAVE_THEN_TICK = (
    "<script>var ticks = 0;"
    "setInterval(function () { __e2eReport('tick', {n: ++ticks}); }, 400);"
    "setTimeout(function () { location.href = '/dashboard'; }, 300);</script>"
)


def _connect_loads(service) -> int:
    return len(service.reports(expect.is_top_load(PAGE_PATH)))


def _redirects(service) -> int:
    return len(service.requests(lambda r: r.path == "/dashboard"))


# Redirects the guard refuses before anything commits.
REFUSED_ON_THE_WAY = {
    "local-page": "app://localhost/index.html",
    "other-host": "https://other.test/landed",
}


@pytest.mark.parametrize("target", REFUSED_ON_THE_WAY.values(), ids=REFUSED_ON_THE_WAY.keys())
def test_a_redirect_refused_on_its_way_leaves_the_page_running(app, session, service, browser, target):
    service.set_extra(PAGE_PATH, LEAVE_THEN_TICK)
    service.set_answer("/dashboard", Answer(status=302, headers=(("Location", target),)))
    app.start(expect.SERVICE_PAGE_LINK)
    wid = app.window(expect.WINDOW_TIMEOUT)
    redirect = service.wait_for_request(lambda r: r.path == "/dashboard", expect.PAGE_TIMEOUT)
    wait_until(lambda: [r for r in service.reports(lambda r: r["kind"] == "tick")
                        if r["receivedAt"] > redirect.time + expect.QUIET_PERIOD],
               expect.PAGE_TIMEOUT, "the connect page still running a while after the redirect")
    ticks = service.reports(lambda r: r["kind"] == "tick")
    assert {tick["href"] for tick in ticks} == {expect.CONNECT_URL}
    # One document all along: a reload would have started the count again.
    counts = [tick["n"] for tick in ticks]
    assert counts == sorted(set(counts)), counts
    assert (_connect_loads(service), _redirects(service)) == (1, 1)
    assert unique_colours(app.screenshot("after-redirect", wid)) > 16


# The engine commits the redirecting response's empty document before it refuses these, so the
# page is gone; reloading it would only meet the same redirect again.
REFUSED_AFTER_COMMIT = {
    "data": "data:text/html,<h1>elsewhere</h1>",
    "about-blank": "about:blank",
}


@pytest.mark.parametrize("target", REFUSED_AFTER_COMMIT.values(), ids=REFUSED_AFTER_COMMIT.keys())
def test_a_redirect_refused_after_it_committed_ends_on_the_error_page_without_a_reload(
        app, session, service, target):
    service.set_extra(PAGE_PATH, LEAVE_THEN_TICK)
    service.set_answer("/dashboard", Answer(status=302, headers=(("Location", target),)))
    proc = app.start(expect.SERVICE_PAGE_LINK)
    wid = app.window(expect.WINDOW_TIMEOUT)
    _drawn_with_a_button(app, wid, "error-page")
    stays(lambda: (_connect_loads(service), _redirects(service)) == (1, 1), expect.QUIET_PERIOD,
          "no reload of the page and no second redirect")
    # Trying again asks for the redirecting address, which now has a page of its own.
    service.set_answer("/dashboard", None)
    _press_control(session, wid, 1)
    _page_loads(service, "/dashboard")
    assert _connect_loads(service) == 1
    assert proc.running()


def test_a_page_that_sends_itself_to_about_blank_ends_on_the_error_page_without_a_reload(
        app, session, service):
    service.set_extra(PAGE_PATH, "<script>setTimeout(function () { location.href = 'about:blank'; }, 300);"
                                 "</script>")
    app.start(expect.SERVICE_PAGE_LINK)
    wid = app.window(expect.WINDOW_TIMEOUT)
    _page_loads(service)
    _drawn_with_a_button(app, wid, "error-page")
    stays(lambda: _connect_loads(service) == 1, expect.QUIET_PERIOD, "no reload of the page")
    # Trying again is the user's choice: it loads the page that was shown.
    _press_control(session, wid, 1)
    _page_loads(service, count=2)


def test_a_redirect_to_a_file_ends_the_web_process_and_the_crash_rule_stops_the_reloads(app, session, service):
    # The engine ends a web process that is redirected to a file: address; recovering from that
    # is the crash rule's, which reloads the page twice at most and then shows the error page.
    service.set_extra(PAGE_PATH, LEAVE_THEN_TICK)
    service.set_answer("/dashboard", Answer(status=302, headers=(("Location", "file:///etc/hostname"),)))
    app.start(expect.SERVICE_PAGE_LINK)
    wid = app.window(expect.WINDOW_TIMEOUT)
    _drawn_with_a_button(app, wid, "error-page")
    stays(lambda: (_connect_loads(service), _redirects(service)) == (3, 3), expect.QUIET_PERIOD,
          "no more loads once the error page is shown")


def test_a_crash_loop_then_the_users_retry_then_a_link_never_leave_the_window_empty(app, session, service):
    # Every load of the connect page ends its web process (through the redirect to a file).
    service.set_extra(PAGE_PATH, LEAVE_THEN_TICK)
    service.set_answer("/dashboard", Answer(status=302, headers=(("Location", "file:///etc/hostname"),)))
    proc = app.start(expect.SERVICE_PAGE_LINK)
    wid = app.window(expect.WINDOW_TIMEOUT)
    _drawn_with_a_button(app, wid, "error-page")
    assert _redirects(service) == 3
    # The user tries again: the page takes its process down once more, and the error page is back.
    _press_control(session, wid, 1)
    wait_until(lambda: _redirects(service) == 4, expect.PAGE_TIMEOUT, "the retried page to crash")
    _drawn_with_a_button(app, wid, "error-page-after-retry")
    # A later link leads somewhere too: the page it opens crashes, and the error page says so.
    app.second(expect.SERVICE_PAGE_LINK)
    wait_until(lambda: _redirects(service) == 5, expect.PAGE_TIMEOUT, "the linked page to crash")
    _drawn_with_a_button(app, wid, "error-page-after-link")
    stays(lambda: _redirects(service) == 5, expect.QUIET_PERIOD, "no reload in a loop")
    assert proc.running()


# Where a page's own link to the error page may point its retry: the page the guard hands to the
# browser, and a host that is not the service.
FOREIGN_RETRY = {
    "authorize-page": "https://meet.zoq.uz/desktop/authorize?client=planted",
    "other-host": "https://other.test/landed",
}


@pytest.mark.parametrize("address", FOREIGN_RETRY.values(), ids=FOREIGN_RETRY.keys())
def test_the_error_page_opened_by_a_page_with_its_own_query_sends_the_retry_nowhere_foreign(
        app, session, service, browser, address):
    query = urllib.parse.urlencode({"reason": "no-such-reason", "address": address})
    service.set_extra(PAGE_PATH, "<script>setTimeout(function () {"
                                 f" location.href = 'app://localhost/error.html?{query}'; }}, 300);</script>")
    proc = app.start(expect.SERVICE_PAGE_LINK)
    wid = app.window(expect.WINDOW_TIMEOUT)
    _page_loads(service)
    _drawn_with_a_button(app, wid, "error-page")
    _press_control(session, wid, 1)

    def foreign() -> list[str]:
        elsewhere = service.requests(lambda r: r.host != "meet.zoq.uz" or r.path == "/desktop/authorize")
        return browser.opened() + [r.url for r in elsewhere]
    stays(lambda: foreign() == [], 2 * expect.QUIET_PERIOD, "nothing sent to the browser or another host")
    _drawn_with_a_button(app, wid, "error-page-still")
    assert proc.running()


# -- crashed web process ----------------------------------------------------------------------
def _web_processes(app_pid: int) -> list[int]:
    return [pid for pid in descendants(app_pid) if "[WebKitWebProces]" in describe_process(pid)]


def _kill_web_processes(app_pid: int) -> None:
    victims = wait_until(lambda: _web_processes(app_pid), expect.PAGE_TIMEOUT, "a web process of the app")
    for pid in victims:
        os.kill(pid, signal.SIGKILL)
    wait_until(lambda: not set(victims) & set(_web_processes(app_pid)), expect.PAGE_TIMEOUT,
               "the web processes to end")


def test_web_process_crash_on_the_launcher_recovers_it(app, session, service, browser):
    proc = app.start()
    wid = app.window(expect.WINDOW_TIMEOUT)
    _drawn_with_a_button(app, wid, "launcher")
    _kill_web_processes(proc.pid)
    # The launcher comes back and takes input: a typed code joins (in the browser, on this engine).
    wait_until(lambda: _web_processes(proc.pid), expect.PAGE_TIMEOUT, "a new web process")
    _drawn_with_a_button(app, wid, "launcher-again")
    _focus_page(session, wid)
    session.x.key("Tab")
    session.x.type_text("987654321")
    session.x.key("Return")
    browser.wait_for(expect.BROWSER_MEETING_URL, expect.PAGE_TIMEOUT)


def test_web_process_crash_on_a_service_page_reloads_it_and_repeated_crashes_end_on_the_error_page(
        app, session, service):
    proc = app.start(expect.SERVICE_PAGE_LINK)
    wid = app.window(expect.WINDOW_TIMEOUT)
    _page_loads(service)
    for count in (2, 3):
        _kill_web_processes(proc.pid)
        _page_loads(service, count=count)  # what the window showed, loaded again
    # The third crash within a minute: the error page says so instead of another reload.
    _kill_web_processes(proc.pid)
    _drawn_with_a_button(app, wid, "error-page")
    stays(lambda: len(service.reports(expect.is_top_load(PAGE_PATH))) == 3, expect.QUIET_PERIOD,
          "no further reload")
    _press_control(session, wid, 1)
    _page_loads(service, count=4)
    assert proc.running()


def test_when_the_error_page_itself_goes_down_the_window_shows_its_own_message(app, session, service):
    service.set_answer(PAGE_PATH, Answer(reset=True))
    proc = app.start(expect.SERVICE_PAGE_LINK)
    wid = app.window(expect.WINDOW_TIMEOUT)
    _drawn_with_a_button(app, wid, "error-page")
    _kill_web_processes(proc.pid)

    # Neither the error page again nor an empty window: the window's own message, with text.
    def message_shown() -> bool:
        return unique_colours(app.screenshot("message", wid)) > 16 and \
            _button_blue_in_the_page(app, wid, "message-page") < 2000
    wait_until(message_shown, expect.PAGE_TIMEOUT, "the window's own message")
    stays(message_shown, expect.QUIET_PERIOD, "the message staying (no reload in a loop)")
    # Its first choice has the keyboard: the failed page again, which the service now answers.
    service.set_answer(PAGE_PATH, None)
    session.x.key("Return")
    _page_loads(service)
    assert proc.running()


# -- a page's own navigation while it loads ---------------------------------------------------
# A picture the stand-in holds back keeps each page loading; meanwhile the page's own script goes
# on, as login redirects do: the connect page without a query goes to the connect page with one,
# and that one goes to the dashboard, which then reports that it is still shown.
HELD_PICTURE = "/held.png"
CONNECT_THEN_ON = (
    f'<img src="{HELD_PICTURE}" alt="">'
    "<script>setTimeout(function () {"
    " location.assign(location.search ? '/dashboard?via=connect' : '/desktop/connect?next=%2Fdashboard'); }, 200);"
    "</script>"
)
TICKS = "<script>setInterval(function () { __e2eReport('tick'); }, 300);</script>"


def test_a_page_navigating_by_script_while_it_loads_is_followed(app, session, service):
    service.set_answer(HELD_PICTURE, Answer(delay=float("inf")))
    service.set_extra(expect.SERVICE_PAGE_PATH, CONNECT_THEN_ON)
    service.set_extra("/dashboard", TICKS)
    app.start()
    wid = app.window(expect.WINDOW_TIMEOUT)
    _drawn_with_a_button(app, wid, "launcher")
    # From the launcher to the connect page, which leaves for itself with a query, which leaves
    # for the dashboard: every hop while the page before it still loads.
    app.second(expect.SERVICE_PAGE_LINK)
    dashboard = service.wait_for_report(expect.is_top_load("/dashboard"), expect.PAGE_TIMEOUT)
    assert dashboard["href"] == expect.DASHBOARD_URL + "?via=connect"
    wait_until(lambda: [r for r in service.reports(lambda r: r["kind"] == "tick")
                        if r["receivedAt"] > dashboard["receivedAt"] + expect.QUIET_PERIOD],
               expect.PAGE_TIMEOUT, "the dashboard still shown a while later")
    assert service.reports(lambda r: r["kind"] == "tick")[-1]["href"] == expect.DASHBOARD_URL + "?via=connect"
    # Each page loaded once: nothing undid a hop, and nothing looped.
    loads = [r["href"] for r in service.reports(lambda r: r.get("kind") == "load" and r.get("label") == "top")]
    assert loads == [expect.CONNECT_URL, expect.CONNECT_URL + "?next=%2Fdashboard",
                     expect.DASHBOARD_URL + "?via=connect"], loads

