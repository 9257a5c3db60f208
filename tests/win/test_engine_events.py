"""How the window answers the engine's events as the WebView2 runtime raises them: load results by
navigation, process failures by kind, navigations the engine does not stop, requests of frames of
other origins and of workers, and permission requests."""

from __future__ import annotations

import time

from harness.wait import wait_until

LOCAL = "http://app.localhost"
LAUNCHER = LOCAL + "/index.html"
SERVICE = "https://meet.zoq.uz"
MEETING = SERVICE + "/meeting/987-654-321?client=desktop&join=1"

# COREWEBVIEW2_WEB_ERROR_STATUS
CANNOT_CONNECT = 12
# COREWEBVIEW2_PROCESS_FAILED_KIND
(BROWSER_EXITED, RENDER_EXITED, UNRESPONSIVE, FRAME_RENDER_EXITED, UTILITY_EXITED,
 SANDBOX_HELPER_EXITED, GPU_EXITED) = range(7)
# COREWEBVIEW2_PERMISSION_KIND
MICROPHONE, CAMERA, GEOLOCATION, NOTIFICATIONS, CLIPBOARD_READ = 1, 2, 3, 4, 6
# Long enough for the window to act on anything it would act on: an aborted load waits a second
# for a late download report.
SETTLE = 3.0


def started(app, engine, *args):
    app.start(*args)
    first = engine.wait_event("navigation")
    assert first["uri"] == LAUNCHER and not first["cancelled"]
    return first


def navigations_called(engine, after: int) -> list[str]:
    return [e["uri"] for e in engine.events[after:] if e["event"] == "navigate-called"]


def settled_navigations(engine, after: int) -> list[str]:
    time.sleep(SETTLE)
    return navigations_called(engine, after)


def error_page_shown(engine, after: int) -> dict:
    return engine.wait_event("navigation", lambda e: e["uri"].startswith(LOCAL + "/error.html?"),
                             after=after)


def test_scripts_are_in_effect_for_the_first_page(app, engine):
    # The engine makes a start-up script effective only once its completion handler has run.
    first = started(app, engine)
    assert len(first["scripts"]) == 2, "the page API and the page start-up script"


# How a load of the meeting page ends, and whether the window then shows its error page.
LOAD_ENDINGS = [
    ("server error page", dict(http_status=404), False),
    ("server error page 503", dict(http_status=503), False),
    ("became a download, announced after", dict(download="after"), False),
    ("became a download, announced before", dict(download="before"), False),
    ("redirect the guard refuses", dict(redirect_to="https://example.com/landing"), False),
    ("unreachable, error page committed first", dict(fail=CANNOT_CONNECT, source_first=True), True),
    ("unreachable, completed first", dict(fail=CANNOT_CONNECT, source_first=False), True),
]


def test_load_endings(app, engine):
    started(app, engine)
    for name, how, error_page in LOAD_ENDINGS:
        mark = engine.mark()
        outcome = engine.request("navigate", uri=MEETING, **how)
        assert not outcome["cancelled"], name
        if error_page:
            assert "reason=unreachable" in error_page_shown(engine, mark)["uri"], name
            continue
        assert settled_navigations(engine, mark) == [], name
        if "http_status" in how:
            # The server's own page stays shown.
            assert engine.request("state")["source"] == MEETING, name
        if "redirect_to" in how:
            assert outcome["redirect_cancelled"] is True, name


def test_only_the_navigation_under_way_can_fail(app, engine):
    started(app, engine)
    older = engine.request("navigate", uri=SERVICE + "/dashboard")
    assert not engine.request("navigate", uri=MEETING)["cancelled"]
    mark = engine.mark()
    # The older navigation's end, reported late, is not the meeting's.
    engine.request("complete", navigation_id=older["id"], fail=CANNOT_CONNECT)
    # Refused by the guard: cancelled, and its end reports the cancellation.
    assert engine.request("navigate", uri="https://example.com/")["cancelled"]
    assert settled_navigations(engine, mark) == []
    assert engine.request("state")["source"] == MEETING


def test_refused_about_blank_that_commits_anyway_returns_to_the_shown_page_once(app, engine):
    # Current runtimes stop a cancelled about: navigation; runtime 111 committed it anyway.
    started(app, engine)
    engine.request("navigate", uri=MEETING)
    mark = engine.mark()
    stopped = engine.request("navigate", uri="about:blank")
    assert stopped["cancelled"] and "committed_anyway" not in stopped
    assert settled_navigations(engine, mark) == []
    assert engine.request("state")["source"] == MEETING
    outcome = engine.request("navigate", uri="about:blank", commits_anyway=True)
    assert outcome["cancelled"] and outcome.get("committed_anyway")
    back = engine.wait_event("navigation", lambda e: e["uri"] == MEETING, after=mark)
    assert not back["cancelled"]
    assert engine.request("state")["source"] == MEETING
    # The same page doing it again as soon as it is back would loop: the error page ends it.
    mark = engine.mark()
    assert engine.request("navigate", uri="about:blank", commits_anyway=True).get("committed_anyway")
    assert "reason=other" in error_page_shown(engine, mark)["uri"]
    assert MEETING not in settled_navigations(engine, mark)
    # Once another page has been shown, the next one is taken back again.
    engine.request("navigate", uri=SERVICE + "/dashboard")
    mark = engine.mark()
    assert engine.request("navigate", uri="about:blank", commits_anyway=True).get("committed_anyway")
    engine.wait_event("navigation", lambda e: e["uri"] == SERVICE + "/dashboard", after=mark)


# Which process failed, and whether the window loads its page again.
PROCESS_FAILURES = [
    (GPU_EXITED, False),
    (UTILITY_EXITED, False),
    (SANDBOX_HELPER_EXITED, False),
    (FRAME_RENDER_EXITED, False),
    (UNRESPONSIVE, False),
    (RENDER_EXITED, True),
]


def test_process_failures_by_kind(app, engine):
    started(app, engine)
    engine.request("navigate", uri=MEETING)
    for kind, reloads in PROCESS_FAILURES:
        mark = engine.mark()
        assert engine.request("process-failed", kind=kind)["done"]
        if reloads:
            again = engine.wait_event("navigation", lambda e: e["uri"] == MEETING, after=mark)
            assert not again["cancelled"]
        else:
            assert settled_navigations(engine, mark) == [], kind


def test_after_the_browser_process_exited_a_new_engine_shows_the_page(app, engine):
    started(app, engine)
    engine.request("navigate", uri=MEETING)
    mark = engine.mark()
    assert engine.request("process-failed", kind=BROWSER_EXITED)["done"]
    # A new engine, a new web view in the same window, and the page it showed.
    engine.wait_event("environment-created", after=mark)
    engine.wait_event("controller-created", after=mark)
    again = engine.wait_event("navigation", lambda e: e["uri"] == MEETING, after=mark)
    assert not again["cancelled"] and len(again["scripts"]) == 2
    assert engine.request("state")["source"] == MEETING
    assert app.instances[0].poll() is None


def test_a_page_that_stays_unresponsive_is_loaded_again(app, engine):
    started(app, engine)
    engine.request("navigate", uri=MEETING)
    mark = engine.mark()
    began = time.monotonic()
    # The engine repeats the report every few seconds while the page stays hung.
    reloaded = None
    while reloaded is None and time.monotonic() - began < 90:
        engine.request("process-failed", kind=UNRESPONSIVE)
        if time.monotonic() - began < 20:
            assert navigations_called(engine, mark) == [], "a busy page is not reloaded at once"
        time.sleep(3)
        reloaded = next((e for e in engine.events[mark:]
                         if e["event"] == "navigation" and e["uri"] == MEETING), None)
    assert reloaded is not None, "a page hung for long is loaded again"
    assert time.monotonic() - began >= 25


# A request, where it comes from, and whether the window must see it (never the network).
REQUEST_SOURCES = [
    (LAUNCHER, "cross-origin-frame"),
    (LAUNCHER, "service-worker"),
    ("http://bridge.localhost/open_meet", "shared-worker"),
    (SERVICE + "/desktop/authorize?x=1", "cross-origin-frame"),
]


def test_requests_of_frames_of_other_origins_and_workers_are_filtered(app, engine):
    started(app, engine)
    for uri, source in REQUEST_SOURCES:
        outcome = engine.request("request", uri=uri, source=source)
        assert outcome["filtered"], (uri, source)
        if "authorize" in uri:
            assert outcome["response"]["status"] == 403


def test_a_runtime_without_request_source_kinds_still_serves_the_window(app, engine):
    app.extra_env["ZOQ_WIN_STANDIN_RUNTIME"] = "without-22"
    started(app, engine)
    assert engine.request("request", uri=LAUNCHER)["filtered"]
    # Frames of other origins and workers are beyond the plain filter: said once on stderr.
    assert not engine.request("request", uri=LAUNCHER, source="cross-origin-frame")["filtered"]
    app.stop()
    said = app.instances[0].stderr.read().decode()
    assert "cannot filter the requests of frames of other origins and of workers" in said


# The requesting document, the top document, the kind, and what the engine is told.
PERMISSIONS = [
    (MEETING, MEETING, CAMERA, "prompt"),
    (MEETING, MEETING, MICROPHONE, "prompt"),
    (MEETING, MEETING, GEOLOCATION, "deny"),
    (MEETING, MEETING, CLIPBOARD_READ, "deny"),
    ("https://example.com/embed", MEETING, CAMERA, "deny"),
    ("http://meet.zoq.uz/x", MEETING, CAMERA, "deny"),
    (LAUNCHER, LAUNCHER, CAMERA, "deny"),
    (LAUNCHER, LAUNCHER, NOTIFICATIONS, "deny"),
]


def test_permission_requests_follow_the_rule(app, engine):
    started(app, engine)
    for requester, top, kind, expected in PERMISSIONS:
        if engine.request("state")["source"] != top:
            engine.request("navigate", uri=top)
        outcome = engine.request("permission", uri=requester, kind=kind)
        assert outcome["state"] == expected, (requester, top, kind)
        # A refusal of ours is for this request only, never the engine profile's default.
        assert outcome["host_set"] == (expected == "deny") and outcome["saves_in_profile"] is (
            expected != "deny"), (requester, top, kind)
