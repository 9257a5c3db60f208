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
