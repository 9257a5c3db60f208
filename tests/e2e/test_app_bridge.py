"""The command bridge seen from pages the app must not trust: service pages and other origins."""

from __future__ import annotations

import pytest

from harness import expect, pages
from harness.wait import stays

CONNECT = "/desktop/connect"
SERVICE_ORIGIN = "https://meet.zoq.uz"
OTHER_ORIGIN = "https://other.test"
JOIN = {"action": "join", "value": "987654321"}
MIB = 1024 * 1024

# The same refusals through the page-side API and through raw calls of the endpoint.
API_CALLS = [
    {"name": "invoke-join", "via": "invoke", "command": "open_meet", "args": JOIN},
    {"name": "invoke-account", "via": "invoke", "command": "open_meet", "args": {"action": "account", "value": ""}},
    {"name": "invoke-browser", "via": "invoke", "command": "open_meet", "args": {"action": "browser", "value": "team_sync"}},
    {"name": "get-current", "via": "getCurrent"},
    {"name": "listen", "via": "listen", "event": "deep-link://new-url"},
    {"name": "invoke-get-current", "via": "invoke", "command": "plugin:deep-link|get_current", "args": {}},
    {"name": "invoke-listen", "via": "invoke", "command": "plugin:event|listen", "args": {"event": "zoq"}},
    {"name": "invoke-close", "via": "invoke", "command": "plugin:window|close", "args": {}},
]
RAW_CALLS = [
    {"name": "fetch-join", "via": "fetch", "command": "open_meet", "args": JOIN},
    {"name": "fetch-get-current", "via": "fetch", "command": "plugin:deep-link|get_current", "args": {}},
    {"name": "fetch-listen", "via": "fetch", "command": "plugin:event|listen", "args": {"event": "zoq"}},
    {"name": "not-json", "via": "fetch", "command": "open_meet", "raw": "action=join&value=987654321"},
    {"name": "not-an-object", "via": "fetch", "command": "open_meet", "raw": "[\"join\", \"987654321\"]"},
    # A valid call padded to exactly the cap still reaches the command; one byte more does not.
    {"name": "at-the-cap", "via": "fetch", "command": "open_meet", "args": JOIN, "size": MIB},
    {"name": "over-the-cap", "via": "fetch", "command": "open_meet", "args": JOIN, "size": MIB + 1},
    {"name": "get", "via": "fetch", "command": "open_meet", "method": "GET"},
]

REFUSED = "Ruxsat berilmagan"


def _run_calls(app, service, path: str, label: str, calls: list[dict], start_args=("zoqmeet://signin",)) -> dict:
    """Starts the app on the connect page and waits for the page (or its frame) to run `calls`."""
    app.start(*start_args)
    app.window(expect.WINDOW_TIMEOUT)
    service.wait_for_report(lambda r: r["kind"] == "bridge-done" and r["label"] == label, expect.PAGE_TIMEOUT + 30)
    api = service.reports(lambda r: r["kind"] == "bridge-api" and r["label"] == label)
    outcomes = {r["name"]: r for r in service.reports(lambda r: r["kind"] == "bridge" and r["label"] == label)}
    assert len(api) == 1 and set(outcomes) == {c["name"] for c in calls}
    return {"api": api[0], **outcomes}


def _nothing_happened(app, session, service, browser, pages_seen: list[str]) -> None:
    stays(lambda: [r.url for r in service.page_requests()] == pages_seen, expect.QUIET_PERIOD,
          "no page request but the ones the test made")
    assert browser.opened() == []
    assert app.instances[0].running()
    assert session.x.shown(app.window())


def _still_works(app, session) -> None:
    """A later second start still reaches the instance and shows its window."""
    wid = app.window()
    session.x.minimise(wid)
    session.x.wait_state(wid, lambda s: s.minimised, "the window to be minimised")
    second = app.second("zoqmeet://open", timeout=expect.SECOND_START_LIMIT + 5)
    assert second.returncode == 0
    session.x.wait_state(wid, lambda s: s.viewable and not s.minimised, "the window to be shown again")
    assert app.instances[0].running()


def _answers(outcomes: dict, names) -> dict:
    return {name: (outcomes[name]["ok"], outcomes[name].get("status"), outcomes[name]["answer"]) for name in names}


def test_service_page_is_refused_by_the_page_side_api(app, session, service, browser):
    service.set_extra(CONNECT, pages.bridge_calls(API_CALLS))
    outcomes = _run_calls(app, service, CONNECT, "top", API_CALLS)
    # The page-side global is there on service pages too; what it reaches refuses them.
    assert outcomes["api"]["shellType"] == "object"
    assert (outcomes["api"]["invokeType"], outcomes["api"]["listenType"], outcomes["api"]["getCurrentType"]) == \
        ("function",) * 3
    answers = _answers(outcomes, [c["name"] for c in API_CALLS])
    for name in ("invoke-join", "invoke-account", "invoke-browser"):
        assert answers[name] == (False, None, REFUSED), name
    for name, command in (("get-current", "plugin:deep-link|get_current"), ("listen", "plugin:event|listen"),
                          ("invoke-get-current", "plugin:deep-link|get_current"),
                          ("invoke-listen", "plugin:event|listen"), ("invoke-close", "plugin:window|close")):
        ok, _, text = answers[name]
        assert not ok and command in text and "not allowed" in text and SERVICE_ORIGIN in text, (name, text)
    _nothing_happened(app, session, service, browser, [expect.CONNECT_URL])
    _still_works(app, session)


def test_service_page_raw_calls_get_clear_errors_and_the_app_stays_up(app, session, service, browser):
    service.set_extra(CONNECT, pages.bridge_calls(RAW_CALLS))
    outcomes = _run_calls(app, service, CONNECT, "top", RAW_CALLS)
    answers = _answers(outcomes, [c["name"] for c in RAW_CALLS])
    assert answers["fetch-join"] == (False, 400, '"Ruxsat berilmagan"')
    assert answers["at-the-cap"] == (False, 400, '"Ruxsat berilmagan"')
    assert outcomes["at-the-cap"]["sent"] == MIB and outcomes["over-the-cap"]["sent"] == MIB + 1
    for name, command in (("fetch-get-current", "plugin:deep-link|get_current"), ("fetch-listen", "plugin:event|listen")):
        ok, status, text = answers[name]
        assert (ok, status) == (False, 400) and command in text and "not allowed" in text, (name, text)
    expected_words = {"not-json": "invalid arguments", "not-an-object": "expected a JSON object",
                      "over-the-cap": "too large", "get": "POST"}
    for name, words in expected_words.items():
        ok, status, text = answers[name]
        # An error answer is a JSON string of the error text.
        assert (ok, status) == (False, 400) and text.startswith('"') and words in text, (name, text)
    _nothing_happened(app, session, service, browser, [expect.CONNECT_URL])
    _still_works(app, session)


FRAME_CALLS = [
    {"name": "fetch-join", "via": "fetch", "command": "open_meet", "args": JOIN},
    {"name": "fetch-browser", "via": "fetch", "command": "open_meet", "args": {"action": "browser", "value": "team_sync"}},
    {"name": "fetch-get-current", "via": "fetch", "command": "plugin:deep-link|get_current", "args": {}},
    {"name": "fetch-listen", "via": "fetch", "command": "plugin:event|listen", "args": {"event": "zoq"}},
]


def test_frame_of_another_origin_is_refused(app, session, service, browser):
    service.set_extra(CONNECT, '<iframe name="other" src="https://other.test/frame"></iframe>')
    service.set_extra("//other.test/frame", pages.bridge_calls(FRAME_CALLS))
    outcomes = _run_calls(app, service, CONNECT, "other", FRAME_CALLS)
    assert outcomes["fetch-join"]["reportHost"] == "other.test"
    # The page-side global is only given to top-level documents.
    assert outcomes["api"]["shellType"] == "undefined"
    answers = _answers(outcomes, [c["name"] for c in FRAME_CALLS])
    assert answers["fetch-join"] == (False, 400, '"Ruxsat berilmagan"')
    assert answers["fetch-browser"] == (False, 400, '"Ruxsat berilmagan"')
    for name in ("fetch-get-current", "fetch-listen"):
        ok, status, text = answers[name]
        assert (ok, status) == (False, 400) and "not allowed" in text and OTHER_ORIGIN in text, (name, text)
    _nothing_happened(app, session, service, browser, [expect.CONNECT_URL, "https://other.test/frame"])
    _still_works(app, session)



FOREIGN_LOCAL = "http://app.localhost/probe"
FOREIGN_CALLS = [
    {"name": "get-current", "via": "getCurrent"},
    {"name": "listen", "via": "listen", "event": "zoq"},
    {"name": "invoke-browser", "via": "invoke", "command": "open_meet", "args": {"action": "browser", "value": "team_sync"}},
    {"name": "invoke-join", "via": "invoke", "command": "open_meet", "args": {"action": "join", "value": "111222333"}},
]


def test_service_page_cannot_reach_the_http_form_of_the_local_origin(app, session, service, browser):
    # On this platform the shell serves its pages only at app://localhost; http://app.localhost is
    # any server on the loopback port 80. A page there must not get the launcher's rights.
    service.set_extra(CONNECT, pages.navigate(FOREIGN_LOCAL, "location") + pages.alive(3000))
    service.set_extra("http://app.localhost:80/probe", pages.bridge_calls(FOREIGN_CALLS))
    app.start("zoqmeet://signin")
    app.window(expect.WINDOW_TIMEOUT)
    service.wait_for_report(lambda r: r["kind"] == "navigating", expect.PAGE_TIMEOUT)
    stays(lambda: not service.requests(lambda r: r.host == "app.localhost" or r.path.startswith("/meeting/")),
          expect.QUIET_PERIOD, "no request to app.localhost and no meeting opened")
    alive = service.wait_for_report(lambda r: r["kind"] == "alive", expect.PAGE_TIMEOUT)
    assert alive["href"] == expect.CONNECT_URL
    assert browser.opened() == []
