"""Second starts: handed over to the running instance within the bound, also when it is hung."""

from __future__ import annotations

import os
import signal
import subprocess
import time

import pytest

from winharness import WINE

LOCAL_START = "http://app.localhost/index.html"
MEETING = "https://meet.zoq.uz/meeting/987-654-321?client=desktop&join=1"
# A second start ends in about 0.2 s under Wine here; against a hung first instance its hand-over
# waits one second more. The bound leaves room for a slower machine; on a loaded one, starting any
# Wine program may take longer than that, so the bound is counted on top of three times what a
# trivial one (the window inspector, which loads less than the program) takes around it.
BOUND = 3.0
HANDOVER_WAIT = 1.0


def first_instance(app, engine):
    proc = app.start()
    engine.wait_event("navigation")
    app.wait_window("the main window")
    return proc


def wine_start_cost(app) -> float:
    began = time.monotonic()
    app.windows()
    return time.monotonic() - began


def second(app, *args: str) -> tuple[int, float, float]:
    """Exit status and duration of a second start, and the bound for that duration."""
    before = wine_start_cost(app)
    began = time.monotonic()
    proc = app.start(*args)
    code = proc.wait(BOUND + 60)
    took = time.monotonic() - began
    return code, took, BOUND + 3 * max(before, wine_start_cost(app))


def test_link_is_routed_and_window_shown_from_the_tray(app, engine, desktop):
    first_instance(app, engine)
    window = app.wait_window("the main window")
    desktop.x.request_close(desktop.x.wait_for_window("ZOQ Meet"))
    app.wait_window("the window hidden to the tray", lambda w: not w["visible"])
    # The scheme as an installation registers it, per user; the shell starts the program with it.
    command = f'"Z:{str(app.exe).replace("/", chr(92))}" "%1"'
    desktop.registry_add(r"HKCU\Software\Classes\zoqmeet", None, "URL:zoqmeet")
    desktop.registry_add(r"HKCU\Software\Classes\zoqmeet", "URL Protocol", "")
    desktop.registry_add(r"HKCU\Software\Classes\zoqmeet\shell\open\command", None, command)
    mark = engine.mark()
    code, took, bound = second(app, "zoqmeet://meeting/987654321")
    assert code == 0 and took < bound
    navigation = engine.wait_event("navigation", lambda e: e["uri"] == MEETING, after=mark)
    assert not navigation["cancelled"]
    shown = app.wait_window("the window shown again", lambda w: w["visible"])
    assert shown["hwnd"] == window["hwnd"], "the running instance's own window"
    assert len([w for w in app.windows() if w["class"] == "ShellWebViewWindow"]) == 1


def test_no_argument_restores_a_minimised_window(app, engine, desktop):
    first_instance(app, engine)
    x_window = desktop.x.wait_for_window("ZOQ Meet")
    desktop.x.minimise(x_window)
    app.wait_window("the window minimised", lambda w: w["iconic"])
    code, took, bound = second(app)
    assert code == 0 and took < bound
    shown = app.wait_window("the window restored", lambda w: not w["iconic"] and w["visible"])
    # The second start let the running instance take the foreground.
    app.wait_window("the window in front", lambda w: w["foreground"])
    assert shown["client"] == [940, 620]


NON_ASCII = "zoqmeet://meeting/\u00e9\u202e\U0001f600"


def test_non_ascii_arguments_reach_a_program_unchanged(request, desktop, root):
    # The recording helper writes back, as UTF-8, each argument it was started with.
    recorder = request.config.getoption("recorder")
    if not recorder:
        pytest.skip("--recorder is missing")
    log = root / "arguments.log"
    done = desktop.wine(recorder, "Z:" + str(log).replace("/", "\\"), NON_ASCII, "caf\u00e9")
    assert done.returncode == 0, done.stderr
    assert log.read_text(encoding="utf-8").splitlines() == [NON_ASCII, "caf\u00e9"]


def test_no_argument_and_hostile_arguments_route_nothing(app, engine):
    first_instance(app, engine)
    mark = engine.mark()
    hostile = [
        (),
        ("zoqmeet://meeting/987654321", "--extra"),
        ("https://meet.zoq.uz/meeting/987654321",),
        ("not a url",),
        ("zoqmeet:",),
        ("zoqmeet://meeting/" + "9" * 30000,),
        (NON_ASCII,),
        ("zoqmeet://meeting/%00%ff",),
        tuple(f"arg{i}" for i in range(300)),
    ]
    for args in hostile:
        code, took, bound = second(app, *args)
        assert code == 0, args[:3]
        assert took < bound, (args[:3], took, bound)
    time.sleep(1)
    assert not [e for e in engine.events[mark:] if e["event"] == "navigate-called"], "nothing was routed"
    assert engine.request("state")["source"] == LOCAL_START
    assert app.instances[0].poll() is None


def test_hung_first_instance_second_start_still_ends_within_bound(app, engine):
    first = first_instance(app, engine)
    os.kill(first.pid, signal.SIGSTOP)
    try:
        code, took, bound = second(app, "zoqmeet://meeting/987654321")
    finally:
        os.kill(first.pid, signal.SIGCONT)
    assert code == 0
    # It waited for the running instance as long as the hand-over's bound, and no longer.
    assert HANDOVER_WAIT <= took < bound, (took, bound)
    # The running instance recovers and keeps working.
    assert engine.request("state")["source"] in (LOCAL_START, MEETING)
    assert first.poll() is None
