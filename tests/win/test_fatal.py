"""Start-up failures a user can meet: the SDK's real loader without a WebView2 runtime (Wine has
none), and no loader beside the executable. One line on standard error, a message box, then an
abnormal end."""

from __future__ import annotations

from pathlib import Path

import pytest

from harness.wait import wait_until
from winharness import WinApp

PREFIX = "ZOQ Meet ishga tushmadi: "


@pytest.mark.parametrize("loader, expected", [
    ("loader", "the Microsoft Edge WebView2 Runtime is not installed"),
    (None, "WebView2Loader.dll cannot be loaded: Module not found."),
])
def test_start_up_failure_is_reported_and_ends_abnormally(request, desktop, loader, expected):
    options = {name: request.config.getoption(name) for name in ("exe", "driver", "loader")}
    if not all(options.values()):
        pytest.skip("--exe, --driver and --loader are needed")
    dll = Path(options["loader"]).resolve() if loader else None
    app = WinApp(desktop, Path(options["exe"]).resolve(), dll, Path(options["driver"]).resolve(), None)
    try:
        proc = app.start()
        # Seen on the display first: the inspector, a Wine program itself, is best started once
        # the program under test has settled.
        desktop.x.wait_for_window("ZOQ Meet", 60)
        box = wait_until(lambda: [w for w in app.windows() if w["class"] == "#32770"], 30,
                         "the message box")[0]
        assert box["title"] == "ZOQ Meet"
        (text,) = box["texts"]
        assert text.startswith(PREFIX) and text.endswith(expected), text
        assert proc.poll() is None, "the message stays until the user has seen it"
        desktop.press_key_in_window("ZOQ Meet", "Return")
        assert proc.wait(30) == 3, "an abnormal end, as abort() gives"
        assert proc.stderr.read().decode().splitlines()[0] == text
        assert not app.window(), "no main window was ever made"
    finally:
        app.stop()


LAUNCHER = "http://app.localhost/index.html"
# Creation failures the runtime documents as passing: a creation aborted, the profile folder
# refused for a moment, the runtime's version removed by an update under way.
E_ABORT, E_ACCESSDENIED, ERROR_PRODUCT_UNINSTALLED = 0x80004004, 0x80070005, 0x8007064E
CREATIONS = [("ZOQ_WIN_STANDIN_ENVIRONMENT_FAILURES", "environment-failed"),
             ("ZOQ_WIN_STANDIN_CONTROLLER_FAILURES", "controller-failed")]


@pytest.mark.parametrize("failure", [E_ABORT, E_ACCESSDENIED, ERROR_PRODUCT_UNINSTALLED])
@pytest.mark.parametrize("variable, reported", CREATIONS)
def test_a_creation_that_fails_once_is_tried_again_with_a_new_environment(app, engine, variable,
                                                                          reported, failure):
    app.extra_env[variable] = f"{failure:x}"
    app.start()
    first = engine.wait_event("navigation")
    assert first["uri"] == LAUNCHER and not first["cancelled"] and len(first["scripts"]) == 2
    assert [e["hresult"] for e in engine.named(reported)] == [failure]
    # The same profile folder each time.
    folders = {e["user_data_folder"] for e in engine.named("environment-created")}
    assert len(folders) == 1
    if reported == "controller-failed":
        assert len(engine.named("environment-created")) == 2, "a new environment for the retry"


@pytest.mark.parametrize("variable, reported", CREATIONS)
def test_a_creation_that_fails_twice_ends_with_the_message(app, engine, desktop, variable, reported):
    app.extra_env[variable] = f"{E_ABORT:x} {E_ABORT:x}"
    proc = app.start()
    box = wait_until(lambda: [w for w in app.windows() if w["class"] == "#32770"], 90,
                     "the message box")[0]
    (text,) = box["texts"]
    # Before the loop the start-up's own words; a window's web view fails in the app's set-up.
    assert "failed (0x80004004: " in text, text
    assert len(engine.named(reported)) == 2
    desktop.press_key_in_window("ZOQ Meet", "Return")
    assert proc.wait(30) == 3
    assert not engine.named("navigation"), "no page was ever loaded"
