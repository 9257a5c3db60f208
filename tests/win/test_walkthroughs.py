"""The walkthroughs through the real executable and the stand-in engine: the bridge from the
local origin and from service pages, the navigation guard, the authorize page in the browser, new
windows, and where the page scripts give a page zoqDesktop and window.__shell."""

from __future__ import annotations

import base64
import json
import subprocess
from urllib.parse import quote

from harness.wait import wait_until

LOCAL = "http://app.localhost"
SERVICE = "https://meet.zoq.uz"
MEETING = SERVICE + "/meeting/987-654-321?client=desktop&join=1"


def started(app, engine):
    app.start()
    first = engine.wait_event("navigation")
    assert first["uri"] == LOCAL + "/index.html" and not first["cancelled"]
    return first


def send(engine, command: str, body, message=None) -> tuple[int, str, int]:
    """A bridge call as the page API sends it on the web-message channel, from the document the
    window shows: its call id, the sending document and where the reports stood before it."""
    engine.calls = getattr(engine, "calls", 0) + 1
    ident = engine.calls if message is None else int(message.split(" ", 1)[0])
    text = body if isinstance(body, str) else json.dumps(body)
    mark = engine.mark()
    sent = engine.request("post-message",
                          message=message if message is not None else f"{ident} {quote(command, safe='')}\n{text}")
    assert sent["delivered"], "the window listens to the page's messages"
    return ident, sent["source"], mark


def call(engine, command: str, body, message=None) -> dict:
    """send(), then the answer the window posted back to the calling document."""
    ident, source, mark = send(engine, command, body, message)
    posted = engine.wait_event("web-message-posted", lambda e: e["message"].get("shellCall") == ident,
                               after=mark)
    assert posted["document"] == source, "the answer goes to the calling document"
    return posted["message"]


def answers_elsewhere(engine, ident: int, source: str, after: int) -> list[dict]:
    """Answers to a call that reached another document than the caller."""
    return [e for e in engine.events[after:] if e["event"] == "web-message-posted"
            and e["message"].get("shellCall") == ident and e["document"] != source]


def test_join_by_code_then_service_page_is_refused(app, engine):
    started(app, engine)
    ident, source, mark = send(engine, "open_meet", {"action": "join", "value": "987654321"})
    # The command sent the window to the meeting; the guard let it through. The launcher page is
    # gone by the time the answer is ready: the answer never reaches the meeting page.
    navigation = engine.wait_event("navigation", lambda e: e["uri"] == MEETING, after=mark)
    assert not navigation["cancelled"]
    # The load rule saw the document's request and left it to the engine: the service answers.
    assert navigation["document"] == {"filtered": True, "deferred": False, "response": None}
    assert engine.request("state")["source"] == MEETING
    assert not answers_elsewhere(engine, ident, source, mark)

    # A service page may call nothing: neither the command nor the shell's own commands. The
    # engine names the sender, here the meeting page.
    refused = call(engine, "open_meet", {"action": "join", "value": "987654321"})
    assert (refused["ok"], refused["value"]) == (False, "Ruxsat berilmagan")
    plugin = call(engine, "plugin:deep-link|get_current", {})
    assert plugin["ok"] is False and "not allowed" in plugin["value"]


def test_meeting_in_the_browser_from_the_launcher(app, engine, browser_log):
    started(app, engine)
    mark = engine.mark()
    # The command runs on a worker thread, which starts the browser itself.
    answer = call(engine, "open_meet", {"action": "browser", "value": "987654321"})
    # The page learns that the meeting went to the browser.
    assert (answer["ok"], answer["value"]) == (True, "browser")
    assert wait_until(lambda: browser_log.exists() and browser_log.read_text().splitlines(), 30,
                      "the recording browser") == [SERVICE + "/meeting/987-654-321?join=1"]
    assert not engine.named("navigate-called")[1:], "the window stays on the launcher"
    assert engine.mark() >= mark


# Bad input at the bridge: each is refused with a readable answer; the app keeps working.
BAD_CALLS = [
    ("not JSON", "open_meet", "{not json", "invalid arguments"),
    ("not an object", "open_meet", "[1,2]", "expected a JSON object"),
    ("oversized", "open_meet", '{"a":"' + "x" * (1024 * 1024) + '"}', "too large"),
    ("unknown command", "nope", "{}", "not found"),
]


def test_bridge_refuses_bad_calls_and_keeps_working(app, engine):
    started(app, engine)
    for name, command, body, expected in BAD_CALLS:
        answer = call(engine, command, body)
        assert answer["ok"] is False, name
        assert expected in answer["value"], (name, answer["value"])
    # Messages that are no bridge call get no answer and break nothing.
    mark = engine.mark()
    for message in ({"shellCall": 1}, 7, "no call id", "x open_meet\n{}"):
        assert engine.request("post-message", message=message)["delivered"]
    # The local page's own calls still work afterwards, and theirs is the only answer.
    current = call(engine, "plugin:deep-link|get_current", {})
    assert (current["ok"], current["value"]) == (True, None)
    assert [e["message"] for e in engine.events[mark:] if e["event"] == "web-message-posted"] == [current]
    assert app.instances[0].poll() is None


# The http bridge host of earlier versions: a page's cross-origin POST there, in each shape the
# engine may hand it over (a preflight first; the call then with or without its Origin header and
# body), reaches nothing that runs.
HTTP_BRIDGE_SHAPES = [
    dict(origin_header=True, body_after_preflight=True),
    dict(origin_header=False, body_after_preflight=True),
    dict(origin_header=True, body_after_preflight=False),
]


def test_http_bridge_host_runs_nothing_and_the_policy_names_no_bridge(app, engine):
    started(app, engine)
    mark = engine.mark()
    for shape in HTTP_BRIDGE_SHAPES:
        outcome = engine.request("fetch", uri="http://bridge.localhost/open_meet", page_origin=LOCAL,
                                 body=json.dumps({"action": "join", "value": "987654321"}), **shape)
        assert outcome["preflight"]["filtered"], "never sent to the network"
        assert outcome["preflight"]["response"]["status"] == 404
        assert outcome.get("cors_failed"), shape
    assert not [e for e in engine.events[mark:] if e["event"] == "navigate-called"]
    served = engine.request("request", uri=LOCAL + "/index.html")["response"]
    policy = {name.lower(): value for name, value in served["headers"]}["content-security-policy"]
    assert "connect-src 'none'" in policy and "bridge" not in policy, policy


GUARD = [
    # address, cancelled
    (SERVICE + "/dashboard", False),
    (SERVICE + "/desktop/authorize/", False),
    ("http://meet.zoq.uz/dashboard", True),
    ("https://meet.zoq.uz:8443/", True),
    ("https://user@meet.zoq.uz/", True),
    ("https://example.com/", True),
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
    assert wait_until(lambda: browser_log.exists() and browser_log.read_text().splitlines(), 30,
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
    # No page opens a window, wherever it points, and the engine opens no popup of its own.
    for target in (SERVICE + "/dashboard", "https://example.com/", ""):
        assert engine.request("new-window", uri=target) == {
            "handled": True, "new_window": False, "runtime_popup": False, "reply": engine.next_id}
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


NODE_CALL = r"""
const vm = require('vm');
const [scripts, answer] = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const posted = [];
const listeners = [];
const webview = {
  postMessage: (message) => posted.push(message),
  addEventListener: (type, listener) => { if (type === 'message') listeners.push(listener); },
};
const window = { location: { origin: 'http://app.localhost' }, chrome: { webview } };
window.window = window;
window.top = window;
vm.createContext(window);
for (const script of scripts) vm.runInContext(script, window);
// A page replacing the channel after the scripts ran does not reroute the bridge.
window.chrome = { webview: { postMessage: () => { throw new Error('rerouted'); } } };
const result = window.__shell.deepLink.getCurrent()
  .then((value) => ({ resolved: value }), (error) => ({ rejected: error }));
if (answer !== null) for (const listener of listeners) listener({ data: answer });
Promise.race([result, new Promise((done) => setTimeout(() => done('pending'), 200))])
  .then((outcome) => process.stdout.write(JSON.stringify({ posted, outcome })));
"""


def run_call(scripts: list[str], answer) -> dict:
    out = subprocess.run(["node", "-e", NODE_CALL], input=json.dumps([scripts, answer]),
                         capture_output=True, text=True, timeout=30, check=True)
    return json.loads(out.stdout)


def test_page_api_calls_ride_the_web_message_channel(app, engine):
    first = started(app, engine)
    # The page's call, as the window's own page script sends it.
    sent = run_call(first["scripts"], None)
    assert sent["outcome"] == "pending" and len(sent["posted"]) == 1
    message = sent["posted"][0]
    assert isinstance(message, str), "a text message: its size is checked before any JSON is read"
    # The engine hands it over with the sender's address; the window answers that document.
    answer = call(engine, "", "", message=message)
    assert answer == {"shellCall": 1, "ok": True, "value": None}
    # The page's promise settles with the answer.
    assert run_call(first["scripts"], answer)["outcome"] == {"resolved": None}
    # From a service page the same call is refused, and the refusal reaches the page.
    engine.request("navigate", uri=MEETING)
    refusal = call(engine, "", "", message=message)
    assert refusal["ok"] is False and "not allowed" in refusal["value"]
    assert run_call(first["scripts"], refusal)["outcome"] == {"rejected": refusal["value"]}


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
    # window somewhere (the error page is a local page, and asks through the same bridge).
    mark = engine.mark()
    send(engine, "open_meet", {"action": "join", "value": "987654321"})
    engine.wait_event("navigation", lambda e: e["uri"] == MEETING and "document" in e, after=mark)

    # The process that ran the page ended: what the window showed is loaded again.
    mark = engine.mark()
    assert engine.request("process-failed")["done"]
    again = engine.wait_event("navigation", lambda e: e["uri"] == MEETING, after=mark)
    assert not again["cancelled"]
