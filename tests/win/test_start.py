"""Start-up: the window, the engine's environment and settings, the local page served first."""

from __future__ import annotations

import base64


LOCAL_START = "http://app.localhost/index.html"


def header(response: dict, name: str) -> str | None:
    for key, value in response["headers"]:
        if key.lower() == name.lower():
            return value
    return None


def test_window_engine_and_local_page(app, engine, desktop):
    proc = app.start()
    created = engine.wait_event("environment-created")
    # The profile under the user's local application data, named after the identifier.
    assert created["user_data_folder"].endswith(r"\AppData\Local\uz.zoq.meet.desktop"), created
    assert created["browser_executable_folder"] is None
    assert created["additional_browser_arguments"] == (
        "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
        "--autoplay-policy=no-user-gesture-required")
    assert created["browser_extensions_enabled"] is False
    assert created["target_compatible_browser_version"]

    # The first navigation is the local page; the engine asked the backend for its document.
    first = engine.wait_event("navigation")
    assert first["uri"] == LOCAL_START and not first["cancelled"]
    assert [e["uri"] for e in engine.named("navigate-called")][0] == LOCAL_START
    document = first["document"]
    assert document["filtered"], "the local origin must never reach the network"
    response = document["response"]
    assert response["status"] == 200
    assert header(response, "Content-Type") == "text/html"
    policy = header(response, "Content-Security-Policy")
    # Calls take the engine's message channel: the page connects nowhere.
    assert policy.startswith("default-src 'self'; connect-src 'none';")
    assert "script-src 'self' 'sha256-" in policy
    assert b"<html" in base64.b64decode(response["body_base64"]).lower()

    window = app.wait_window("the main window")
    assert window["visible"] and not window["iconic"]
    assert window["client"] == [940, 620]
    # Centred in the work area.
    x_window = desktop.x.wait_for_window("ZOQ Meet", 30)
    state = desktop.x.state(x_window)
    assert (state.width, state.height) == (940, 620)

    state = engine.request("state")
    settings = state["settings"]
    assert settings["IsScriptEnabled"] is True
    assert settings["IsWebMessageEnabled"] is True
    assert settings["AreDevToolsEnabled"] is False  # a release build
    assert settings["IsZoomControlEnabled"] is False
    assert settings["AreBrowserAcceleratorKeysEnabled"] is True
    assert settings["IsGeneralAutofillEnabled"] is True
    assert state["controller"]["allow_external_drop"] is True
    # The web view fills the client area.
    assert state["controller"]["bounds"] == state["controller"]["parent_client"] == [0, 0, 940, 620]
    assert state["source"] == LOCAL_START
    # Both forms of both hosts are answered by the backend, never by the network; every other
    # request of the page passes the load rule; requests of every source, workers included.
    assert sorted(f["uri"] for f in state["filters"]) == sorted([
        "http://app.localhost/*", "https://app.localhost/*",
        "http://bridge.localhost/*", "https://bridge.localhost/*", "*"])
    assert {f["kinds"] for f in state["filters"]} == {0xFFFFFFFF}
    assert state["handlers"]["frame_navigation_starting"] == 1
    assert state["handlers"]["download_starting"] == 1
    assert state["handlers"]["web_message_received"] == 1
    assert state["handlers"]["permission_requested"] == 1
    assert not engine.named("unimplemented"), engine.named("unimplemented")
    assert proc.poll() is None


def test_minimum_size_and_first_start_by_link(app, engine, desktop):
    meeting = "https://meet.zoq.uz/meeting/987-654-321?client=desktop&join=1"
    app.start("zoqmeet://meeting/987654321")
    # The local page first, then the link's route.
    first = engine.wait_event("navigation")
    assert first["uri"] == LOCAL_START
    routed = engine.wait_event("navigation", lambda e: e["uri"] == meeting)
    assert not routed["cancelled"]
    called = [e["uri"] for e in engine.named("navigate-called")]
    assert called[:2] == [LOCAL_START, meeting]

    x_window = desktop.x.wait_for_window("ZOQ Meet", 30)
    desktop.x.xdotool("windowsize", str(x_window), "200", "200")
    window = app.wait_window("the window resized", lambda w: w["client"] != [940, 620])
    assert window["client"] == [460, 520], "never below the minimum client size"
    state = engine.request("state")
    assert state["controller"]["bounds"] == [0, 0, 460, 520], "the web view follows the window"
