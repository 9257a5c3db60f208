"""A refused address is never contacted: no connection, no handshake, no request, whatever the
user does with a link to it (click, hover, the context menu)."""

from __future__ import annotations

import html
import time

import pytest

from harness import expect
from harness.wait import stays

# Ports 80 and 8443 of the stand-in serve nothing the app may load, so any connection there comes
# from an address the guard refused.
REFUSED_LINKS = {
    "http": ("http://other.test/", 80),
    "port-8443": ("https://other.test:8443/", 8443),
}
COVER = "position:fixed;left:0;top:0;width:100vw;height:100vh;display:block;background:#2f7d4f;color:#fff;"


def _link_page(target: str, new_window: bool = False) -> str:
    """A link covering the whole viewport; clicks report kind 'clicked' first."""
    target_attribute = 'target="_blank"' if new_window else ""
    return (f'<a style="{COVER}" href="{html.escape(target)}" {target_attribute} '
            "onclick=\"__e2eReport('clicked')\">a link to a refused host</a>"
            "<script>setInterval(function () { __e2eReport('alive'); }, 500);</script>")


def _open_service_page_with(app, service, extra: str) -> int:
    service.set_extra(expect.SERVICE_PAGE_PATH, extra)
    app.start(expect.SERVICE_PAGE_LINK)
    wid = app.window(expect.WINDOW_TIMEOUT)
    service.wait_for_report(expect.is_top_load(expect.SERVICE_PAGE_PATH), expect.PAGE_TIMEOUT)
    return wid


def _still_on_the_service_page(service) -> None:
    since = time.monotonic()
    service.wait_for_report(lambda r: r["kind"] == "alive" and r["receivedAt"] > since, expect.PAGE_TIMEOUT)
    last = service.reports(lambda r: r["kind"] == "alive")[-1]
    assert last["href"] == expect.CONNECT_URL


@pytest.mark.parametrize("new_window", [False, True], ids=["same-window", "new-window"])
@pytest.mark.parametrize("target,port", REFUSED_LINKS.values(), ids=REFUSED_LINKS.keys())
def test_clicking_a_link_to_a_refused_host_contacts_nothing(app, session, service, browser, target, port,
                                                            new_window):
    wid = _open_service_page_with(app, service, _link_page(target, new_window))
    x = session.x
    state = x.state(wid)
    # Hover first, then click: both are moments an engine may preconnect.
    x.move_pointer(state.x + state.width // 3, state.y + state.height // 3)
    x.click_window_centre(wid)
    service.wait_for_report(lambda r: r["kind"] == "clicked", expect.PAGE_TIMEOUT)
    stays(lambda: service.connections(port) == 0, expect.QUIET_PERIOD, f"no connection to port {port}")
    _still_on_the_service_page(service)
    assert service.connections(port) == 0
    assert browser.opened() == []


def test_no_context_menu_entry_on_a_link_contacts_its_host(app, session, service, browser):
    target, port = REFUSED_LINKS["http"]
    wid = _open_service_page_with(app, service, _link_page(target))
    x = session.x
    state = x.state(wid)
    centre = (state.x + state.width // 2, state.y + state.height // 2)
    before = set(x.managed_windows())
    # Every entry in turn: open the menu on the link, walk down to the entry, choose it.
    for entry in range(1, 7):
        x.click_at(*centre, button=3)
        time.sleep(0.4)
        x.key(*(["Down"] * entry), "Return")
        time.sleep(0.4)
        x.key("Escape")
    stays(lambda: service.connections(port) == 0, expect.QUIET_PERIOD, f"no connection to port {port}")
    _still_on_the_service_page(service)
    assert set(x.managed_windows()) == before
    assert browser.opened() == []


COPY_PAGE = (
    '<a id="link" href="http://other.test/copied" style="display:block;height:45vh;background:#2f7d4f">link</a>'
    '<input id="field" style="display:block;width:90vw;height:30vh;font-size:24px">'
    "<script>document.getElementById('field').addEventListener('input', function (e) {"
    " __e2eReport('pasted', {value: e.target.value}); });</script>")


def test_the_context_menu_still_copies_a_link(app, session, service):
    # The entry that stays on a link is the one that copies its address; pasting shows it.
    wid = _open_service_page_with(app, service, COPY_PAGE)
    x = session.x
    state = x.state(wid)
    x.click_at(state.x + state.width // 2, state.y + state.height // 5, button=3)
    time.sleep(0.4)
    x.key("Down", "Return")
    time.sleep(0.4)
    x.click_at(state.x + state.width // 2, state.y + state.height * 4 // 5)
    x.key("ctrl+v")
    pasted = service.wait_for_report(lambda r: r["kind"] == "pasted", expect.PAGE_TIMEOUT)
    assert pasted["value"] == "http://other.test/copied"
    assert service.connections(80) == 0
