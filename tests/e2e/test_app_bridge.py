"""The command bridge seen from pages the app must not trust: service pages and other origins.

On this platform only top documents of the local origin are given the function that reaches the
UI process (the web extension's user messages); every other page has no handle on the bridge at
all, and bridge://localhost is no address any more."""

from __future__ import annotations

from pathlib import Path

import pytest

from harness import expect, pages
from harness.wait import stays, wait_until

CONNECT = "/desktop/connect"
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
    # Around the bridge's cap on bodies, which no longer matters: nothing of the call gets out.
    {"name": "at-the-cap", "via": "fetch", "command": "open_meet", "args": JOIN, "size": MIB},
    {"name": "over-the-cap", "via": "fetch", "command": "open_meet", "args": JOIN, "size": MIB + 1},
    {"name": "get", "via": "fetch", "command": "open_meet", "method": "GET"},
]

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


NO_BRIDGE = "the command bridge is not available"


def test_service_page_has_no_bridge(app, session, service, browser):
    # The window shows the launcher page first, then the connect page in the same web view.
    service.set_extra(CONNECT, pages.bridge_calls(API_CALLS))
    outcomes = _run_calls(app, service, CONNECT, "top", API_CALLS)
    # The page-side global is there on service pages too (the same script runs in every top
    # document), but the function it would call was never given to this page.
    assert outcomes["api"]["shellType"] == "object"
    assert (outcomes["api"]["invokeType"], outcomes["api"]["listenType"], outcomes["api"]["getCurrentType"]) == \
        ("function",) * 3
    assert outcomes["api"]["hostCallType"] == "undefined"
    answers = _answers(outcomes, [c["name"] for c in API_CALLS])
    assert answers == {c["name"]: (False, None, NO_BRIDGE) for c in API_CALLS}
    _nothing_happened(app, session, service, browser, [expect.CONNECT_URL])
    _still_works(app, session)


def test_service_page_raw_calls_reach_nothing_and_the_app_stays_up(app, session, service, browser):
    service.set_extra(CONNECT, pages.bridge_calls(RAW_CALLS))
    outcomes = _run_calls(app, service, CONNECT, "top", RAW_CALLS)
    assert outcomes["at-the-cap"]["sent"] == MIB and outcomes["over-the-cap"]["sent"] == MIB + 1
    for call in RAW_CALLS:
        ok, status, text = _answers(outcomes, [call["name"]])[call["name"]]
        # The engine knows no such address: the call fails in the page itself.
        assert (ok, status) == (False, 0) and text.startswith("fetch failed"), (call["name"], text)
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
    # The page-side global is only given to top-level documents, the bridge function to none here.
    assert (outcomes["api"]["shellType"], outcomes["api"]["hostCallType"]) == ("undefined", "undefined")
    for call in FRAME_CALLS:
        ok, status, text = _answers(outcomes, [call["name"]])[call["name"]]
        assert (ok, status) == (False, 0) and text.startswith("fetch failed"), (call["name"], text)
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


# Bodies a page of another origin sends towards the old bridge address, the app's own scheme (the
# packed pages) and an address the frame rule refuses (such a request used to be rewritten to the
# app's blocking scheme, body and all). The UI process must not read,
# copy or parse any of them: its peak resident size, reset before each call, grows by less than
# UI_GROWTH_LIMIT while the call is made (the engine used to copy a 64 MiB body twice into it,
# +128 MiB, and crashed on a Blob). BODY_TIME_LIMIT_MS only catches a hang: the page's own
# engine spends a few hundred milliseconds turning 64 MiB into a request body before it fails.
# A form POST is the exception: the engine hands every navigation's request, form body included,
# to the UI process for its navigation policy before any hook of ours runs, whatever the address
# (the same +128 MiB for a form posted to an ordinary https site); what holds for it is that
# nothing answers and nothing runs.
BODY_SIZE = 64 * MIB
UI_GROWTH_LIMIT = 10 * MIB
BODY_TIME_LIMIT_MS = 5000
GO = "/e2e-go"


def _ui_memory(pid: int) -> dict[str, int]:
    """VmRSS and VmHWM of the UI process, in bytes."""
    fields = {}
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        name, _, value = line.partition(":")
        if name in ("VmRSS", "VmHWM"):
            fields[name] = int(value.split()[0]) * 1024
    assert len(fields) == 2, "the app has ended"
    return fields


def _reset_peak(pid: int) -> int:
    """Resets the process's peak resident size to its current one; returns that size."""
    Path(f"/proc/{pid}/clear_refs").write_text("5")
    return _ui_memory(pid)["VmRSS"]


# A FormData holding a Blob sent to an https address reaches the UI process whole through the
# engine's own reporting of resource loads, whatever the address (measured the same for an
# ordinary https site), so it is left out where the target is one.
NOT_TO_HTTPS = ("fetch-formdata-blob",)


@pytest.mark.parametrize("target", ["bridge://localhost/open_meet", "app://localhost/index.html",
                                    "https://meet.zoq.uz/desktop/authorize"],
                         ids=["bridge", "local-pages", "refused-address"])
@pytest.mark.parametrize("caller", ["service-page", "foreign-frame"])
def test_bodies_from_other_origins_cost_the_ui_process_nothing(app, session, service, browser, caller, target):
    kinds = [k for k in pages.BODY_KINDS if not (target.startswith("https:") and k in NOT_TO_HTTPS)]
    script = pages.body_calls(target, BODY_SIZE, GO, kinds)
    if caller == "service-page":
        service.set_extra(CONNECT, script)
        host, label = "meet.zoq.uz", "top"
    else:
        service.set_extra(CONNECT, '<iframe name="other" src="https://other.test/frame"></iframe>')
        service.set_extra("//other.test/frame", script)
        host, label = "other.test", "other"
    app.start("zoqmeet://signin")
    app.window(expect.WINDOW_TIMEOUT)
    ui = app.instances[0]
    service.wait_for_report(lambda r: r["kind"] == "body-armed" and r["label"] == label, expect.PAGE_TIMEOUT + 30)
    costs = {}
    for index, kind in enumerate(kinds):
        before = _reset_peak(ui.pid)
        service.set_file(f"//{host}{GO}-{index}", b"go", {"Content-Type": "text/plain"})
        wait_until(lambda: not ui.running() or service.reports(lambda r: r["kind"] == "body" and r["name"] == kind),
                   expect.PAGE_TIMEOUT, f"the page to send {kind}")
        assert ui.running(), f"the app ended while the page sent {kind}"
        report = service.reports(lambda r: r["kind"] == "body" and r["name"] == kind)[0]
        costs[kind] = (_ui_memory(ui.pid)["VmHWM"] - before, round(report["ms"]), report["outcome"])
        print(f"{caller} -> {target}: {kind}: UI +{costs[kind][0] // 1024} KiB, {costs[kind][1]} ms, "
              f"{report['outcome'][:80]}")
    for kind, (growth, ms, outcome) in costs.items():
        if kind == "form-post":
            # The frame it was posted into never shows anything of the target.
            assert outcome in ("frame still loading", "frame loaded: about:blank"), outcome
            continue
        assert growth < UI_GROWTH_LIMIT, (kind, growth, outcome)
        assert ms < BODY_TIME_LIMIT_MS, (kind, ms, outcome)
        assert outcome.startswith("refused"), (kind, outcome)
    pages_seen = [expect.CONNECT_URL] + (["https://other.test/frame"] if caller == "foreign-frame" else [])
    stays(lambda: [r.url for r in service.page_requests() if not r.path.startswith(GO)] == pages_seen,
          expect.QUIET_PERIOD, "no page request but the ones the test made")
    assert browser.opened() == []
    assert ui.running() and session.x.shown(app.window())
