"""The SDK's real loader without a WebView2 runtime (Wine has none): the start-up failure a user
without the runtime meets."""

from __future__ import annotations

from pathlib import Path

import pytest

from harness.wait import wait_until
from winharness import WinApp

MESSAGE = "ZOQ Meet ishga tushmadi: the Microsoft Edge WebView2 Runtime is not installed"


def test_missing_runtime_is_reported_and_ends_abnormally(real_loader_app, desktop):
    proc = real_loader_app.start()
    box = wait_until(lambda: [w for w in real_loader_app.windows() if w["class"] == "#32770"], 30,
                     "the message box")[0]
    assert box["title"] == "ZOQ Meet"
    assert MESSAGE in box["texts"]
    assert proc.poll() is None, "the message stays until the user has seen it"
    desktop.x.xdotool("key", "--window", str(desktop.x.wait_for_window("ZOQ Meet", 10)), "Return")
    assert proc.wait(15) == 3, "an abnormal end, as abort() gives"
    assert proc.stderr.read().decode().splitlines()[0] == MESSAGE
    assert not real_loader_app.window(), "no main window was ever made"


def test_missing_loader_is_reported_and_ends_abnormally(request, desktop):
    exe = request.config.getoption("exe")
    driver = request.config.getoption("driver")
    if not exe or not driver:
        pytest.skip("--exe and --driver are needed")
    app = WinApp(desktop, Path(exe).resolve(), None, Path(driver).resolve(), None)
    try:
        proc = app.start()
        box = wait_until(lambda: [w for w in app.windows() if w["class"] == "#32770"], 30,
                         "the message box")[0]
        (text,) = box["texts"]
        assert text.startswith("ZOQ Meet ishga tushmadi: the web engine loader ")
        assert text.endswith("WebView2Loader.dll cannot be loaded: Module not found.")
        desktop.x.xdotool("key", "--window", str(desktop.x.wait_for_window("ZOQ Meet", 10)), "Return")
        assert proc.wait(15) == 3
    finally:
        app.stop()
