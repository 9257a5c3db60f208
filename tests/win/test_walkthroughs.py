"""The walkthroughs through the real executable and the stand-in engine: the bridge from the
local origin and from service pages, the navigation guard, the authorize page in the browser, new
windows, and where the page scripts give a page zoqDesktop and window.__shell."""

from __future__ import annotations

import base64
import json
import subprocess

from harness.wait import wait_until

LOCAL = "http://app.localhost"
SERVICE = "https://meet.zoq.uz"
MEETING = SERVICE + "/meeting/987-654-321?client=desktop&join=1"


def started(app, engine):
    app.start()
    first = engine.wait_event("navigation")
    assert first["uri"] == LOCAL + "/index.html" and not first["cancelled"]
    return first


def call(engine, command: str, body, origin: str | None = LOCAL, method: str = "POST", uri: str | None = None):
    headers = {"Content-Type": "application/json"}
    if origin is not None:
        headers["Origin"] = origin
    text = body if isinstance(body, str) else json.dumps(body)
    reply = engine.request("request", uri=uri or f"http://bridge.localhost/{command}", method=method,
                           headers=headers, body=text)
    assert reply["filtered"], "a bridge call must never reach the network"
    response = reply["response"]
    response["text"] = base64.b64decode(response["body_base64"]).decode("utf-8")
    response["header"] = {name.lower(): value for name, value in response["headers"]}
    return response


def test_join_by_code_then_service_page_is_refused(app, engine):
    started(app, engine)
    mark = engine.mark()
    answer = call(engine, "open_meet", {"action": "join", "value": "987654321"})
    assert (answer["status"], answer["text"]) == (200, "null")
    assert answer["header"]["access-control-allow-origin"] == LOCAL
    # The command sent the window to the meeting; the guard let it through.
    navigation = engine.wait_event("navigation", lambda e: e["uri"] == MEETING, after=mark)
    assert not navigation["cancelled"]
    # The load rule saw the document's request and left it to the engine: the service answers.
    assert navigation["document"] == {"filtered": True, "deferred": False, "response": None}
    assert engine.request("state")["source"] == MEETING

    # A service page may call nothing: neither the command nor the shell's own commands.
    refused = call(engine, "open_meet", {"action": "join", "value": "987654321"}, origin=SERVICE)
    assert (refused["status"], json.loads(refused["text"])) == (400, "Ruxsat berilmagan")
    plugin = call(engine, "plugin:deep-link|get_current", {}, origin=SERVICE)
    assert plugin["status"] == 400 and "not allowed" in json.loads(plugin["text"])


def test_meeting_in_the_browser_from_the_launcher(app, engine, browser_log):
    started(app, engine)
    mark = engine.mark()
    # The command runs on a worker thread, which starts the browser itself.
    answer = call(engine, "open_meet", {"action": "browser", "value": "987654321"})
    # The page learns that the meeting went to the browser.
    assert (answer["status"], answer["text"]) == (200, '"browser"')
    assert wait_until(lambda: browser_log.exists() and browser_log.read_text().splitlines(), 15,
                      "the recording browser") == [SERVICE + "/meeting/987-654-321?join=1"]
    assert not engine.named("navigate-called")[1:], "the window stays on the launcher"
    assert engine.mark() >= mark


# Bad input at the bridge: each is refused with a readable answer; the app keeps working.
BAD_CALLS = [
    ("no origin", dict(body={"action": "join", "value": "1"}, origin=None), "carries no origin"),
    ("not JSON", dict(body="{not json"), "invalid arguments"),
    ("not an object", dict(body="[1,2]"), "expected a JSON object"),
    ("oversized", dict(body='{"a":"' + "x" * (1024 * 1024) + '"}'), "too large"),
    ("GET", dict(body="", method="GET"), "POST calls only"),
    ("unknown command", dict(body={}), "not found"),
    ("forged local origin on https", dict(body={}, origin="https://app.localhost.evil"), "not allowed"),
]


def test_bridge_refuses_bad_calls_and_keeps_working(app, engine):
    started(app, engine)
    for name, fields, expected in BAD_CALLS:
        command = "nope" if name == "unknown command" else (
            "plugin:event|listen" if name.startswith("forged") else "open_meet")
        answer = call(engine, command, **fields)
        assert answer["status"] == 400, name
        assert expected in json.loads(answer["text"]), (name, answer["text"])
    # A CORS preflight is answered without running anything.
    preflight = call(engine, "open_meet", "", method="OPTIONS")
    assert preflight["status"] == 204
    assert preflight["header"]["access-control-allow-origin"] == LOCAL
    assert "Content-Type" in preflight["header"]["access-control-allow-headers"]
    # The local page's own calls still work afterwards.
    current = call(engine, "plugin:deep-link|get_current", {})
    assert (current["status"], current["text"]) == (200, "null")
    assert app.instances[0].poll() is None


GUARD = [
    # address, cancelled
    (SERVICE + "/dashboard", False),
    (SERVICE + "/desktop/authorize/", False),
    ("http://meet.zoq.uz/dashboard", True),
    ("https://meet.zoq.uz:8443/", True),
    ("https://user@meet.zoq.uz/", True),
    ("https://example.com/", True),
    ("about:blank", True),
    ("data:text/html,hi", True),
    ("file:///C:/windows/win.ini", True),
    ("https://app.localhost/anything", False),
    (LOCAL + "/index.html", False),
]


def test_navigation_guard_frames_and_new_windows(app, engine, browser_log):
    started(app, engine)
    for address, cancelled in GUARD:
        outcome = engine.request("navigate", uri=address)
        assert outcome["cancelled"] is cancelled, address
        if cancelled:
            assert "document" not in outcome, "a refused navigation sends no request"
    # The authorize page goes to the system browser, query and fragment intact, and stays out.
    authorize = SERVICE + "/desktop/authorize?state=a%20b&x=1#frag"
    outcome = engine.request("navigate", uri=authorize)
    assert outcome["cancelled"]
    assert wait_until(lambda: browser_log.exists() and browser_log.read_text().splitlines(), 15,
                      "the recording browser") == [authorize]
    # Frames raise an event of their own: the top-level guard does not apply to them, only the load
    # rule, which keeps the sign-in page out of every frame and hands nothing to the browser.
    frame = engine.request("frame-navigate", uri="https://example.com/embed")
    assert frame["cancelled"] is False
    assert frame["document"]["response"] is None, "the engine loads it"
    assert engine.request("frame-navigate", uri=authorize)["cancelled"] is True
    assert engine.request("state")["source"] == LOCAL + "/index.html"
    # Any other request of the page passes the same rule before it leaves.
    fetched = engine.request("request", uri=authorize, method="GET")
    assert fetched["response"]["status"] == 403
    assert engine.request("request", uri="https://example.com/a.png")["response"] is None
    # No page opens a window, wherever it points.
    for target in (SERVICE + "/dashboard", "https://example.com/", ""):
        assert engine.request("new-window", uri=target) == {
            "handled": True, "new_window": False, "reply": engine.next_id}
    assert browser_log.read_text().splitlines() == [authorize], "nothing else reached the browser"


CONTEXT_MENUS = [
    # the engine's entries ("-" a separator), what the page may show
    (["back", "forward", "reload", "-", "cut", "copy", "paste", "-", "saveImageAs", "copyImage",
      "-", "inspectElement"], ["cut", "copy", "paste", "-", "copyImage"]),
    (["-", "copyLinkLocation", "openLinkInNewWindow", "saveLinkAs", "-", "-", "selectAll", "-"],
     ["copyLinkLocation", "-", "selectAll"]),
    (["loop", "showAllControls", "saveMediaAs", "pictureInPicture"], ["loop", "showAllControls"]),
    (["back", "reload", "-", "print", "share", "createQrCode", "other"], []),
]


def test_context_menu_keeps_editing_copying_and_media_entries(app, engine):
    started(app, engine)
    for items, shown in CONTEXT_MENUS:
        outcome = engine.request("context-menu", items=items)
        assert outcome["shown"] == shown, items
        # With nothing left, no menu at all.
        assert outcome["handled"] is (not shown)


def test_downloads_are_refused(app, engine):
    started(app, engine)
    for address in ("https://meet.zoq.uz/recording.mp4", "http://app.localhost/main.js"):
        assert engine.request("download", uri=address) == {
            "cancelled": True, "handled": True, "reply": engine.next_id}
    app.stop()
    refused = [line for line in app.instances[0].stderr.read().decode().splitlines()
               if line.startswith("shell: download refused: ")]
    assert refused == ["shell: download refused: https://meet.zoq.uz/recording.mp4",
                       "shell: download refused: http://app.localhost/main.js"]


NODE_RUN = r"""
const vm = require('vm');
const [scripts, origin, top] = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const window = { location: { origin }, fetch: () => Promise.reject('offline') };
window.window = window;
window.top = top ? window : {};
const context = vm.createContext(window);
for (const script of scripts) vm.runInContext(script, context);
process.stdout.write(JSON.stringify({
  zoqDesktop: window.zoqDesktop === undefined ? null : window.zoqDesktop,
  shell: typeof window.__shell,
}));
"""


def run_scripts(scripts: list[str], origin: str, top: bool) -> dict:
    out = subprocess.run(["node", "-e", NODE_RUN], input=json.dumps([scripts, origin, top]),
                         capture_output=True, text=True, timeout=30, check=True)
    return json.loads(out.stdout)


SCRIPT_CASES = [
    # document origin, top frame?, zoqDesktop, typeof window.__shell
    (SERVICE, True, {"isDesktop": True, "isZoqShell": True}, "object"),
    (SERVICE, False, None, "undefined"),
    ("https://example.com", False, None, "undefined"),
    (LOCAL, True, None, "object"),
    ("https://meet.zoq.uz.evil.com", True, None, "object"),
]


def test_page_scripts_mark_only_service_top_frames(app, engine):
    first = started(app, engine)
    scripts = first["scripts"]
    assert len(scripts) == 2, "the page API and the page start-up script"
    # The engine runs them in frames too; run as the engine would, each time in a fresh page.
    for origin, top, zoq_desktop, shell in SCRIPT_CASES:
        assert run_scripts(scripts, origin, top) == {"zoqDesktop": zoq_desktop, "shell": shell}, (origin, top)


# WebView2's COREWEBVIEW2_WEB_ERROR_STATUS values the stand-in ends a load with.
CANNOT_CONNECT = 12
CERTIFICATE_IS_INVALID = 5


def test_failed_loads_lead_to_the_error_page_and_a_crash_reloads_it(app, engine):
    started(app, engine)
    for status, reason in ((CANNOT_CONNECT, "unreachable"), (CERTIFICATE_IS_INVALID, "certificate")):
        mark = engine.mark()
        failed = engine.request("navigate", uri=MEETING, fail=status)
        assert failed["failed"] == status and not failed["cancelled"]
        error = engine.wait_event("navigation", lambda e: e["uri"].startswith(LOCAL + "/error.html?"),
                                  after=mark)
        assert f"reason={reason}" in error["uri"] and not error["cancelled"]
        assert engine.request("state")["source"] == error["uri"]

    # The failed meeting does not count as shown: the launcher's command may still send the
    # window somewhere.
    joined = call(engine, "open_meet", {"action": "join", "value": "987654321"})
    assert (joined["status"], joined["text"]) == (200, "null")
    engine.wait_event("navigation", lambda e: e["uri"] == MEETING and "document" in e)

    # The process that ran the page ended: what the window showed is loaded again.
    mark = engine.mark()
    assert engine.request("process-failed")["done"]
    again = engine.wait_event("navigation", lambda e: e["uri"] == MEETING, after=mark)
    assert not again["cancelled"]
