"""The launcher page driven as a user drives it: keys and clicks on the real window.

The page's controls are reached with Tab rather than by clicking at guessed positions: the right
column is centred both ways and its height depends on the fonts, while the order of the controls
is fixed (field, join button, account button, browser button). A click on the picture panel,
which holds no control, gives the web view the keyboard focus and puts the start of sequential
focus navigation before the form, so one Tab always lands in the field.
"""

from __future__ import annotations

import pytest

from harness import expect
from harness.wait import stays, wait_until
from harness.xwin import colour_pixels, unique_colours

FIELD, JOIN_BUTTON, ACCOUNT_BUTTON, BROWSER_BUTTON = 1, 2, 3, 4  # Tab presses from the picture panel


def _launcher(app, session) -> int:
    app.start()
    wid = app.window(expect.WINDOW_TIMEOUT)
    wait_until(lambda: unique_colours(app.screenshot("launcher", wid)) > 16, expect.PAGE_TIMEOUT,
               "the launcher page to be drawn")
    shown = session.x.state(wid)
    session.x.click_at(shown.x + shown.width // 5, shown.y + shown.height // 2)
    return wid


def _tab(session, times: int) -> None:
    session.x.key(*["Tab"] * times)


def _type_in_field(session, text: str) -> None:
    _tab(session, FIELD)
    session.x.type_text(text)


def _page_loads(service, path: str, query: str) -> dict:
    request = service.wait_for_request(lambda r: r.path == path, expect.PAGE_TIMEOUT)
    assert request.query == query
    report = service.wait_for_report(expect.is_top_load(path), expect.PAGE_TIMEOUT)
    assert expect.zoq_desktop_of(report) == expect.ZOQ_DESKTOP
    return report


def test_code_typed_with_spaces_and_enter_joins_the_meeting(app, session, service, browser):
    # In the browser: this machine's engine cannot hold a call.
    _launcher(app, session)
    _type_in_field(session, "  987654321  ")
    session.x.key("Return")
    browser.wait_for(expect.BROWSER_MEETING_URL, expect.PAGE_TIMEOUT)
    stays(lambda: service.page_requests() == [], expect.QUIET_PERIOD, "the window to stay on the launcher page")
    assert browser.opened() == [expect.BROWSER_MEETING_URL]


@pytest.mark.parametrize(
    "tabs, url",
    [(ACCOUNT_BUTTON, expect.DASHBOARD_URL), (BROWSER_BUTTON, expect.CONNECT_URL)],
    ids=["account", "browser-with-empty-field"],
)
def test_button_loads_its_service_page_in_the_window(app, session, service, browser, tabs, url):
    wid = _launcher(app, session)
    _tab(session, tabs)
    session.x.key("Return")
    path = url.removeprefix("https://meet.zoq.uz")
    report = _page_loads(service, path, "")
    assert report["href"] == url
    assert [r.url for r in service.page_requests()] == [url]
    assert browser.opened() == []
    assert session.x.shown(wid)


def test_browser_button_with_a_meeting_hands_it_to_the_system_browser(app, session, service, browser):
    wid = _launcher(app, session)
    _type_in_field(session, "team_sync")
    _tab(session, BROWSER_BUTTON - FIELD)
    session.x.key("Return")
    opened = "https://meet.zoq.uz/meeting/team_sync?join=1"
    browser.wait_for(opened, expect.PAGE_TIMEOUT)
    stays(lambda: service.page_requests() == [], expect.QUIET_PERIOD, "the window to stay on the launcher page")
    assert browser.opened() == [opened]
    assert session.x.shown(wid)
    # Still the launcher page, and usable: the account button (one control back) works from it.
    session.x.key("shift+Tab")
    session.x.key("Return")
    _page_loads(service, "/dashboard", "")
    assert browser.opened() == [opened]


def test_invalid_code_shows_a_message_and_navigates_nowhere(app, session, service, browser):
    wid = _launcher(app, session)
    _type_in_field(session, "ab")
    before = colour_pixels(app.screenshot("typed", wid), expect.STATUS_COLOUR)
    session.x.key("Return")
    # The refusal is written into the status line in its own red; the text itself is in the
    # screenshot "refused" among the artifacts (there is no OCR here to read it).
    wait_until(lambda: colour_pixels(app.screenshot("refused", wid), expect.STATUS_COLOUR) > before + 50,
               expect.PAGE_TIMEOUT, "a message on the status line")
    stays(lambda: service.page_requests() == [], expect.QUIET_PERIOD, "no navigation")
    assert browser.opened() == []
    assert session.x.shown(wid)
    # The field kept the focus and the page its buttons: a corrected code joins.
    session.x.key("ctrl+a")
    session.x.type_text("987654321")
    session.x.key("Return")
    browser.wait_for(expect.BROWSER_MEETING_URL, expect.PAGE_TIMEOUT)
