"""The SDK's real loader without a WebView2 runtime (Wine has none): the start-up failure a user
without the runtime meets."""

from __future__ import annotations

from harness.wait import wait_until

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
