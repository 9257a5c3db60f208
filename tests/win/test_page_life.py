"""What a meeting page does on the runtime beyond loading once: reloads the engine reports no new
address for, the window's own crash reload, and a refused address whose request the engine sends
before the guard has answered."""

from __future__ import annotations

import time

import pytest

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
