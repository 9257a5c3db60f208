"""What a meeting page does on the runtime beyond loading once: reloads the engine reports no new
address for, the window's own crash reload, and document requests the engine sends before the
guard has answered or after it cancelled."""

from __future__ import annotations

import time

import pytest
from harness.wait import wait_until

LOCAL = "http://app.localhost"
LAUNCHER = LOCAL + "/index.html"
SERVICE = "https://meet.zoq.uz"
MEETING = SERVICE + "/meeting/987-654-321?client=desktop&join=1"
# COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED
RENDER_EXITED = 1
# The core's bound on a load, and time for a late error page to have come on a busy machine.
LOAD_BOUND = 30.0
MARGIN = 10.0


def started(app, engine):
    app.start()
    first = engine.wait_event("navigation")
    assert first["uri"] == LAUNCHER and not first["cancelled"]


def error_pages_since(engine, mark: int) -> list[str]:
    return [e["uri"] for e in engine.events[mark:]
            if e["event"] == "navigate-called" and e["uri"].startswith(LOCAL + "/error.html")]


def reload_by_key(engine):
    return engine.request("reload", by="key")


def reload_by_script(engine):
    return engine.request("reload", by="script")


def redirect_back(engine):
    outcome = engine.request("navigate", uri=MEETING + "&again=1", redirect_to=MEETING)
    assert outcome["redirect_cancelled"] is False
    return outcome


def crash(crash_page: str):
    def reload(engine):
        mark = engine.mark()
        assert engine.request("process-failed", kind=RENDER_EXITED, crash_page=crash_page)["done"]
        engine.wait_event("crash-page-shown", after=mark)
        return engine.wait_event("navigation", lambda e: e["uri"] == MEETING, after=mark)
    return reload


# Each ends at the address the window already shows: the engine raises no SourceChanged
# for it, only the navigation's own NavigationCompleted.
RELOADS = {
    "F5": reload_by_key,
    "location.reload()": reload_by_script,
    "a redirect back to the same address": redirect_back,
    "the crash rule, engine's error page first": crash("before"),
    "the crash rule, engine's error page after": crash("after"),
}


@pytest.mark.parametrize("how", RELOADS.keys())
def test_a_reloaded_meeting_stays_past_the_load_bound(app, engine, how):
    started(app, engine)
    assert engine.request("navigate", uri=MEETING)["source"] == MEETING
    mark = engine.mark()
    outcome = RELOADS[how](engine)
    assert not outcome["cancelled"] and outcome["source"] == MEETING, outcome
    time.sleep(LOAD_BOUND + MARGIN)
    assert error_pages_since(engine, mark) == []
    assert engine.request("state")["source"] == MEETING


# The test display's size (see WineDesktop).
MONITOR = [0, 0, 1280, 800]


def test_full_screen_covers_the_monitor_and_gives_the_window_back(app, engine):
    started(app, engine)
    engine.request("navigate", uri=MEETING)
    before = app.wait_window("the main window shown", lambda w: w["visible"])
    assert before["frame"] != MONITOR
    assert engine.request("full-screen", entered=True)["changed"]
    covering = app.wait_window("the window over the whole monitor", lambda w: w["frame"] == MONITOR)
    # No frame: the page gets every pixel.
    assert covering["client"] == [MONITOR[2], MONITOR[3]]
    assert engine.request("state")["controller"]["bounds"] == MONITOR
    assert engine.request("full-screen", entered=False)["changed"]
    after = app.wait_window("the window back in its place", lambda w: w["frame"] == before["frame"])
    assert after["client"] == before["client"]


def test_the_early_document_request_of_the_sign_in_page_is_refused(app, engine):
    # The engine may send a navigation's GET while NavigationStarting is still being answered:
    # the sign-in page, refused as a top-level page and in every frame, is refused there too.
    started(app, engine)
    engine.request("navigate", uri=MEETING)
    mark = engine.mark()
    outcome = engine.request("navigate", uri=SERVICE + "/desktop/authorize?x=1", early_request=True)
    assert outcome["cancelled"]
    assert outcome["early_document"]["response"]["status"] == 403
    time.sleep(3)
    assert error_pages_since(engine, mark) == []
    assert engine.request("state")["source"] == MEETING


# A site of someone else's: refused as a top-level page (and handed to no browser), allowed in a
# frame.
FOREIGN = "https://example.com/landing?from=meeting#top"

# When the engine sends a refused top-level navigation's GET: before NavigationStarting has been
# answered, or after the window cancelled it.
REFUSED_DOCUMENTS = [
    # address, when its GET leaves, what reaches the browser
    (FOREIGN, "early_request", []),
    (FOREIGN, "late_request", []),
    (SERVICE + "/desktop/authorize?x=2", "late_request", [SERVICE + "/desktop/authorize?x=2"]),
]


@pytest.mark.parametrize("address,when,browser", REFUSED_DOCUMENTS)
def test_the_document_request_of_a_refused_top_level_page_never_leaves(
        app, engine, browser_log, address, when, browser):
    started(app, engine)
    engine.request("navigate", uri=MEETING)
    mark = engine.mark()
    outcome = engine.request("navigate", uri=address, **{when: True})
    assert outcome["cancelled"]
    document = outcome["early_document" if when == "early_request" else "late_document"]
    assert document["filtered"] and document["response"]["status"] == 403, document
    if browser:
        assert wait_until(lambda: browser_log.exists() and browser_log.read_text().splitlines(),
                          30, "the recording browser") == browser
    time.sleep(3)
    assert error_pages_since(engine, mark) == []
    assert engine.request("state")["source"] == MEETING
    assert (browser_log.read_text().splitlines() if browser_log.exists() else []) == browser


def test_what_the_rules_allow_loads_when_its_request_leaves_early(app, engine):
    started(app, engine)
    engine.request("navigate", uri=MEETING)
    # A refused top-level page of a site does not keep the same site out of a frame.
    assert engine.request("navigate", uri="https://example.com/", late_request=True)["cancelled"]
    frame = engine.request("frame-navigate", uri=FOREIGN, early_request=True)
    assert not frame["cancelled"]
    assert frame["early_document"]["response"] is None, "the engine sends the frame's document"
    dashboard = SERVICE + "/dashboard"
    page = engine.request("navigate", uri=dashboard, early_request=True)
    assert not page["cancelled"] and page["early_document"]["response"] is None, page
    assert page["source"] == dashboard


def test_a_document_request_no_navigation_claims_is_refused_within_bounds(app, engine):
    # A page's burst of documents' GETs that no navigation announces: each waits a few seconds for
    # its navigation at most, and only so many wait at a time; the others are refused at once.
    started(app, engine)
    addresses = [f"https://site{i}.example/" for i in range(40)]
    answers = engine.request("document-requests", uris=addresses, timeout=90)["answers"]
    assert all(a["response"]["status"] == 403 for a in answers), answers
    assert [a["deferred"] for a in answers] == [True] * 32 + [False] * 8
    # Once they have been answered, a frame's early request is held and let go as before.
    frame = engine.request("frame-navigate", uri=FOREIGN, early_request=True)
    assert not frame["cancelled"] and frame["early_document"]["response"] is None, frame
