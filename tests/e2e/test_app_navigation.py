"""What the main window may load: the guard, the system browser hand-off, new windows, frames."""

from __future__ import annotations

import pytest

from harness import expect, pages
from harness.wait import stays, wait_until

CONNECT = "/desktop/connect"


def _open_connect_page(app, service, extra: str) -> dict:
    service.set_extra(CONNECT, extra)
    app.start("zoqmeet://signin")
    app.window(expect.WINDOW_TIMEOUT)
    return service.wait_for_report(expect.is_top_load(CONNECT), expect.PAGE_TIMEOUT)


def test_signin_link_loads_the_connect_page(app, session, service):
    report = _open_connect_page(app, service, "")
    assert report["href"] == expect.CONNECT_URL
    assert expect.zoq_desktop_of(report) == expect.ZOQ_DESKTOP
    assert [(r.path, r.query) for r in service.page_requests()] == [(CONNECT, "")]


@pytest.mark.parametrize("how", pages.NAVIGATIONS)
def test_navigation_to_another_service_page_is_allowed(app, session, service, how):
    # The counterpart of the refusals below: the same navigation does leave the page when allowed.
    _open_connect_page(app, service, pages.navigate("https://meet.zoq.uz/dashboard?from=" + how, how))
    service.wait_for_request(lambda r: r.path == "/dashboard" and r.query == "from=" + how, expect.PAGE_TIMEOUT)
    report = service.wait_for_report(expect.is_top_load("/dashboard"), expect.PAGE_TIMEOUT)
    assert expect.zoq_desktop_of(report) == expect.ZOQ_DESKTOP


REFUSED = {
    "other-host": "https://other.test/landed",
    "http": "http://meet.zoq.uz/dashboard?refused=http",
    "port-8443": "https://meet.zoq.uz:8443/dashboard?refused=port",
    "user-name": "https://user@meet.zoq.uz/dashboard?refused=user",
    "password": "https://:secret@meet.zoq.uz/dashboard?refused=password",
    "sub-domain": "https://www.meet.zoq.uz/dashboard?refused=subdomain",
}


@pytest.mark.parametrize("how", pages.NAVIGATIONS)
@pytest.mark.parametrize("target", REFUSED.values(), ids=REFUSED.keys())
def test_navigation_off_the_service_is_refused(app, session, service, browser, target, how):
    _open_connect_page(app, service, pages.navigate(target, how) + pages.alive(1500))
    service.wait_for_report(lambda r: r["kind"] == "navigating", expect.PAGE_TIMEOUT)
    # Still on the connect page after the attempt: its timer reports from there.
    alive = service.wait_for_report(lambda r: r["kind"] == "alive", expect.PAGE_TIMEOUT)
    assert alive["href"] == expect.CONNECT_URL
    stays(lambda: [r.url for r in service.page_requests()] == [expect.CONNECT_URL], expect.QUIET_PERIOD,
          "no request but the connect page")
    assert browser.opened() == []
    assert session.x.shown(app.window())


AUTHORIZE = "https://meet.zoq.uz/desktop/authorize?x=1#y"


@pytest.mark.parametrize("how", ["location", "anchor", "replace"])
def test_authorize_page_goes_to_the_system_browser(app, session, service, browser, how):
    _open_connect_page(app, service, pages.navigate(AUTHORIZE, how) + pages.alive(2000))
    assert browser.wait_for(AUTHORIZE, expect.PAGE_TIMEOUT) == AUTHORIZE
    alive = service.wait_for_report(lambda r: r["kind"] == "alive", expect.PAGE_TIMEOUT)
    assert alive["href"] == expect.CONNECT_URL
    assert browser.opened() == [AUTHORIZE]
    assert [r.url for r in service.page_requests()] == [expect.CONNECT_URL]


@pytest.mark.parametrize("path", ["/desktop/authorize/", "/desktop/authorizex"])
def test_near_authorize_paths_load_in_the_window(app, session, service, browser, path):
    _open_connect_page(app, service, pages.navigate("https://meet.zoq.uz" + path, "location"))
    service.wait_for_request(lambda r: r.path == path, expect.PAGE_TIMEOUT)
    stays(lambda: browser.opened() == [], expect.QUIET_PERIOD, "nothing given to the system browser")


@pytest.mark.parametrize("how", pages.POPUPS)
def test_new_windows_open_nothing(app, session, service, browser, how):
    popup = "https://meet.zoq.uz/dashboard?popup=" + how
    _open_connect_page(app, service, pages.popup(popup, how))
    x = session.x
    wid = app.window()
    before = set(x.managed_windows())
    x.click_window_centre(wid)
    service.wait_for_report(lambda r: r["kind"] == "clicked", expect.PAGE_TIMEOUT)
    stays(lambda: set(x.managed_windows()) == before and len(service.page_requests()) == 1,
          expect.QUIET_PERIOD, "no new window and no request")
    assert browser.opened() == []
    assert x.shown(wid)
    assert x.windows_titled(expect.TITLE, viewable_only=True) == [wid]


FRAMES = ("same", "other", "blank", "srcdoc")


def test_frames_load_and_only_the_top_page_gets_zoq_desktop(app, session, service):
    service.set_extra(expect.SERVICE_PAGE_PATH, pages.frames())
    app.start(expect.SERVICE_PAGE_LINK)
    top = service.wait_for_report(expect.is_top_load(expect.SERVICE_PAGE_PATH), expect.PAGE_TIMEOUT)
    assert expect.zoq_desktop_of(top) == expect.ZOQ_DESKTOP
    frames = {
        label: service.wait_for_report(lambda r, label=label: r["kind"] == "load" and r["label"] == label,
                                       expect.PAGE_TIMEOUT)
        for label in FRAMES
    }
    assert {label: r["zoqType"] for label, r in frames.items()} == {label: "undefined" for label in FRAMES}
    assert frames["other"]["reportHost"] == "other.test"
    assert frames["same"]["href"] == "https://meet.zoq.uz/dashboard?frame=same"
    assert service.requests(lambda r: r.host == "other.test" and r.path == "/frame")


def test_zoq_desktop_is_there_again_after_a_reload(app, session, service):
    reload_once = ("<script>if (!sessionStorage.getItem('reloaded')) {"
                   " sessionStorage.setItem('reloaded', '1'); setTimeout(function () { location.reload(); }, 300); }"
                   "</script>")
    service.set_extra(expect.SERVICE_PAGE_PATH, reload_once)
    app.start(expect.SERVICE_PAGE_LINK)
    top = expect.is_top_load(expect.SERVICE_PAGE_PATH)
    loads = wait_until(lambda: len(service.reports(top)) >= 2 and service.reports(top), expect.PAGE_TIMEOUT,
                       "two loads of the service page")
    assert [expect.zoq_desktop_of(r) for r in loads] == [expect.ZOQ_DESKTOP] * len(loads)
    assert [r["href"] for r in loads] == [expect.CONNECT_URL] * len(loads)
