"""What pages may ask of the engine: a service page's request for a real device (the null sink of
a sound server in the test session) is put to the user in the window, and the answer is kept in
the profile across restarts; requests from elsewhere, and other kinds, are refused without a
prompt; a request whose page goes away does not stay open; a notification reaches the desktop's
notification service, and clicking it raises the window and tells the page."""

from __future__ import annotations

import json
import os
import stat
import time

import pytest

from harness import expect, pages
from harness.notification_standin import NotificationService
from harness.session import APP_ID
from harness.sound import SoundServer
from harness.wait import stays, wait_until

FULL_HEIGHT = expect.INNER_SIZE[1]
ALLOW_KEYS = "alt+r"
DENY_KEYS = "alt+e"
# A fresh profile builds GStreamer's registry and lists the devices on first use.
DEVICE_TIMEOUT = 40.0


def _reports(service, kind: str, label: str = "top") -> list[dict]:
    return service.reports(lambda r: r.get("kind") == kind and r.get("label") == label)


def _wait_for(service, kind: str, label: str = "top", count: int = 1, timeout: float = expect.PAGE_TIMEOUT) -> dict:
    return wait_until(lambda: (_reports(service, kind, label)[count - 1:] or [None])[0], timeout,
                      f"report {count} of kind {kind!r} from {label}",
                      describe=lambda: json.dumps(service.reports(), indent=1)[-4000:])


def _prompt_shown(service) -> bool:
    heights = _reports(service, "viewport")
    return bool(heights) and heights[-1]["height"] < FULL_HEIGHT


def _wait_for_prompt(service, timeout: float = DEVICE_TIMEOUT) -> None:
    wait_until(lambda: _prompt_shown(service), timeout, "the permission prompt over the page",
               describe=lambda: json.dumps(_reports(service, "viewport")))


def _answer(app, service, keys: str) -> None:
    # The prompt's buttons answer to their mnemonics, also while the page has the keyboard focus.
    app.session.x.key(keys)
    wait_until(lambda: not _prompt_shown(service), expect.PAGE_TIMEOUT, "the prompt to go away")


def _start_on_service_page(app, service, page: str):
    # The connect page, not a meeting: where the engine cannot hold calls, meetings open in the
    # browser, while every service page may still ask.
    service.set_extra(expect.SERVICE_PAGE_PATH, page)
    proc = app.start(expect.SERVICE_PAGE_LINK)
    wid = app.window(expect.WINDOW_TIMEOUT)
    service.wait_for_report(expect.is_top_load(expect.SERVICE_PAGE_PATH), expect.PAGE_TIMEOUT)
    return proc, wid


# A click on the page asks for the microphone again.
ASK_AGAIN_ON_CLICK = (
    "<script>document.addEventListener('click', function () {"
    " navigator.mediaDevices.getUserMedia({audio: true}).then("
    "  function (s) { __e2eReport('answer', {ok: true, tracks: s.getTracks().map(function (t) { return t.kind; })}); },"
    "  function (e) { __e2eReport('answer', {ok: false, name: e.name}); }); });</script>"
)


@pytest.fixture
def sound(session):
    return SoundServer(session)


@pytest.mark.parametrize("allowed", [True, False], ids=["allowed", "denied"])
def test_a_microphone_allow_is_kept_across_restarts_and_a_refusal_only_for_the_run(
        app, session, service, sound, allowed):
    proc, wid = _start_on_service_page(app, service, pages.ask_permission("microphone") + ASK_AGAIN_ON_CLICK)
    assert _wait_for(service, "states")["microphone"] == "prompt"
    _wait_for_prompt(service)
    app.screenshot("prompt", wid)
    assert _reports(service, "answer") == []  # nothing is answered behind the user's back
    _answer(app, service, ALLOW_KEYS if allowed else DENY_KEYS)
    answer = _wait_for(service, "answer")
    if allowed:
        assert answer["ok"] and answer["tracks"] == ["audio"], answer
    else:
        assert not answer["ok"] and answer["name"] == "NotAllowedError", answer
    stored = session.folders.data / APP_ID / "permissions.json"
    if allowed:
        assert json.loads(stored.read_text())["origins"] == {"https://meet.zoq.uz": {"microphone": "allow"}}
        assert stat.S_IMODE(stored.stat().st_mode) == 0o600
    else:
        assert not stored.exists()
        # For the rest of the run the refusal holds: the page asks again and is refused without a prompt.
        session.x.click_window_centre(wid)
        again = _wait_for(service, "answer", count=2)
        assert not again["ok"] and again["name"] == "NotAllowedError", again
        assert not _prompt_shown(service)

    # The next run answers an allow from the profile, without a prompt; a refusal is asked again.
    app.session.x.request_close(wid)
    assert proc.wait(expect.EXIT_TIMEOUT) == 0
    seen = len(_reports(service, "answer"))
    viewports = len(_reports(service, "viewport"))
    states_seen = len(_reports(service, "states"))
    proc = app.start(expect.SERVICE_PAGE_LINK)
    app.window(expect.WINDOW_TIMEOUT)
    states = _wait_for(service, "states", count=states_seen + 1)
    assert states["camera"] == "prompt", states  # only what was answered is remembered
    if allowed:
        again = _wait_for(service, "answer", count=seen + 1, timeout=DEVICE_TIMEOUT)
        assert again["ok"], again
        assert states["microphone"] == "granted", states
        after = _wait_for(service, "states-after", count=2)
        assert after["microphone"] == "granted", after
        assert [r["height"] for r in _reports(service, "viewport")[viewports:]] == [FULL_HEIGHT]
    else:
        assert states["microphone"] == "prompt", states
        _wait_for_prompt(service)
        assert len(_reports(service, "answer")) == seen  # waiting for the user, not refused
        _answer(app, service, ALLOW_KEYS)
        assert _wait_for(service, "answer", count=seen + 1, timeout=DEVICE_TIMEOUT)["ok"]


def _peak_rss_mib(pid: int) -> float:
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024
    raise AssertionError("no VmHWM")


# What may stand where the store belongs: none of it decides anything, holds up the start, fills
# the memory or leads a write outside the profile.
STORE_DAMAGE = ["garbage", "folder", "100-mib-of-brackets", "link-to-dev-zero", "fifo", "planted-link"]
# The window's process, the toolkit and the engine's UI side peak near 150 MiB here; reading a
# damaged store whole peaked at gigabytes.
PEAK_RSS_LIMIT_MIB = 1024


@pytest.mark.parametrize("damage", STORE_DAMAGE)
def test_a_damaged_or_unusable_store_decides_nothing_and_stops_nothing(app, session, service, sound, damage):
    stored = session.folders.data / APP_ID / "permissions.json"
    stored.parent.mkdir(parents=True, exist_ok=True)
    outside = session.folders.root / "outside.txt"
    outside.write_text("not the app's\n")
    if damage == "garbage":
        stored.write_bytes(b'{"origins": {"https://meet.zoq.uz": {"microphone": "allow"\x00\xff')
    elif damage == "folder":
        stored.mkdir()  # neither readable as a file nor replaceable
    elif damage == "100-mib-of-brackets":
        stored.write_bytes(b"[" * (100 << 20))
    elif damage == "link-to-dev-zero":
        stored.symlink_to("/dev/zero")
    elif damage == "fifo":
        os.mkfifo(stored)
    else:
        stored.with_name("permissions.json.new").symlink_to(outside)
    started = time.monotonic()
    proc, wid = _start_on_service_page(app, service, pages.ask_permission("microphone"))
    to_window = time.monotonic() - started
    _wait_for_prompt(service)  # nothing was decided by the damaged store
    peak = _peak_rss_mib(proc.pid)
    print(f"store {damage}: window and page after {to_window:.1f} s, peak RSS {peak:.0f} MiB")
    assert peak < PEAK_RSS_LIMIT_MIB, peak
    _answer(app, service, ALLOW_KEYS)
    answer = _wait_for(service, "answer", timeout=DEVICE_TIMEOUT)
    assert answer["ok"], answer
    assert proc.running()
    assert outside.read_text() == "not the app's\n"
    if damage == "folder":
        assert stored.is_dir()
        assert b"shell: permission answer not kept: " in proc.stderr()
    else:
        # Replaced whole by the answer, by a regular file of the user's alone.
        assert stored.is_file() and not stored.is_symlink()
        assert stat.S_IMODE(stored.stat().st_mode) == 0o600
        assert json.loads(stored.read_text())["origins"] == {"https://meet.zoq.uz": {"microphone": "allow"}}


def test_requests_from_other_origins_and_of_other_kinds_are_refused_without_a_prompt(app, session, service, sound):
    # A frame of another origin and one of the service's host on another port ask for the
    # microphone as the page loads; the service page itself asks for the location.
    frames = ('<iframe name="other" src="https://other.test/ask"></iframe>'
              '<iframe name="port" src="https://meet.zoq.uz:8443/ask"></iframe>')
    service.set_extra("//other.test/ask", pages.ask_permission("microphone"))
    service.set_extra("https://meet.zoq.uz:8443/ask", pages.ask_permission("microphone"))
    proc, wid = _start_on_service_page(app, service, frames + pages.ask_permission("geolocation"))

    for label in ("other", "port"):
        answer = _wait_for(service, "answer", label, timeout=DEVICE_TIMEOUT)
        assert not answer["ok"] and answer["name"] == "NotAllowedError", answer
        states = _wait_for(service, "states", label)
        assert states["microphone"] == "denied", (label, states)
    answer = _wait_for(service, "answer")
    assert answer == {**answer, "ok": False, "name": "code 1"}  # PERMISSION_DENIED
    stays(lambda: not _prompt_shown(service), expect.QUIET_PERIOD, "no prompt")
    assert not (session.folders.data / APP_ID / "permissions.json").exists()


LEAVE_ON_CLICK = (
    '<a href="/dashboard" style="position:fixed;left:0;top:0;width:100vw;height:100vh;display:block" '
    "onclick=\"__e2eReport('leaving')\">leave</a>"
)


def test_a_request_left_open_is_refused_when_its_page_goes_away(app, session, service, sound):
    # The service page asks; while its prompt is up, a click on the page takes the window to the
    # dashboard, which asks again.
    service.set_extra("/dashboard", pages.ask_permission("microphone"))
    proc, wid = _start_on_service_page(app, service, pages.ask_permission("microphone") + LEAVE_ON_CLICK)
    _wait_for_prompt(service)
    session.x.click_window_centre(wid)
    _wait_for(service, "leaving")
    service.wait_for_report(expect.is_top_load("/dashboard"), expect.PAGE_TIMEOUT)

    # The dashboard's request gets a prompt of its own: the first one no longer holds the bar
    # (and, left open, it would keep the engine from raising the next one at all).
    def dashboard(kind):
        return [r for r in _reports(service, kind) if r["href"].startswith(expect.DASHBOARD_URL)]

    wait_until(lambda: dashboard("asked"), expect.PAGE_TIMEOUT, "the dashboard to ask")
    wait_until(lambda: dashboard("viewport") and dashboard("viewport")[-1]["height"] < FULL_HEIGHT, DEVICE_TIMEOUT,
               "the dashboard's own prompt", describe=lambda: json.dumps(dashboard("viewport")))
    _answer(app, service, ALLOW_KEYS)
    answer = wait_until(lambda: (dashboard("answer") or [None])[0], DEVICE_TIMEOUT, "the dashboard's answer")
    assert answer["ok"] and answer["tracks"] == ["audio"], answer
    # Only the answer the user gave is kept: the request that went away was refused, not remembered.
    stored = json.loads((session.folders.data / APP_ID / "permissions.json").read_text())
    assert stored["origins"] == {"https://meet.zoq.uz": {"microphone": "allow"}}


NOTICE = ("Uchrashuv boshlandi", "Ali & Vali <b>qo‘shildi</b>")
# The body is the page's text: services that read body markup must see it escaped.
NOTICE_ON_DESKTOP = ("Uchrashuv boshlandi", "Ali &amp; Vali &lt;b&gt;qo‘shildi&lt;/b&gt;")


def test_an_allowed_notification_is_shown_on_the_desktop_and_its_click_raises_the_window(app, session, service):
    notifications = NotificationService(session)
    proc, wid = _start_on_service_page(app, service, pages.ask_permission("notifications", "click", NOTICE))
    assert _wait_for(service, "states")["permission"] == "default"
    # The engine asks for notifications only after a click of the user's.
    session.x.click_window_centre(wid)
    _wait_for(service, "asked")
    _wait_for_prompt(service)
    _answer(app, service, ALLOW_KEYS)
    assert _wait_for(service, "answer")["result"] == "granted"

    shown = notifications.wait_for_notification(expect.PAGE_TIMEOUT)
    assert (shown["summary"], shown["body"]) == NOTICE_ON_DESKTOP
    assert shown["app_name"] == expect.TITLE and shown["app_icon"] == APP_ID
    assert "default" in shown["actions"][::2], shown
    _wait_for(service, "notification-shown")

    # Clicked while the window is minimised: the window comes back and the page hears of it.
    session.x.minimise(wid)
    session.x.wait_state(wid, lambda s: s.minimised, "the window to be minimised")
    notifications.click(shown["id"])
    _wait_for(service, "notification-clicked")
    session.x.wait_state(wid, lambda s: s.viewable and not s.minimised, "the window to be raised")

    # Remembered: the next run starts with notifications granted, without asking.
    session.x.request_close(wid)
    assert proc.wait(expect.EXIT_TIMEOUT) == 0
    proc = app.start(expect.SERVICE_PAGE_LINK)
    app.window(expect.WINDOW_TIMEOUT)
    states = _wait_for(service, "states", count=2)
    assert states["permission"] == "granted" and states["notifications"] == "granted", states
    notifications.close()


# Once notifications are granted, a loop of a thousand, markup and a 1 MiB title among them, each with
# a tag of its own but the last ten, which share one; later one more with an earlier one's tag.
FLOOD = r"""<script>(function () {
  var wait = setInterval(function () {
    if (Notification.permission !== 'granted') return;
    clearInterval(wait);
    var started = performance.now();
    for (var i = 0; i < 1000; i++) {
      var title = i === 0 ? '<b>Ali</b> & Vali ' + i : i === 1 ? 'x'.repeat(1 << 20) : 'loop ' + i;
      new Notification(title, {body: 'body ' + i, tag: i < 990 ? 'n' + i : 'same'});
    }
    __e2eReport('flooded', {ms: performance.now() - started});
    // Later, one with the tag of an earlier one: it replaces that one.
    setTimeout(function () { new Notification('again', {tag: 'n2'}); }, 2500);
  }, 100);
})();</script>"""
BURST = 5


def test_a_page_in_a_loop_of_notifications_reaches_the_desktop_only_at_the_bound(app, session, service):
    notifications = NotificationService(session)
    proc, wid = _start_on_service_page(app, service, pages.ask_permission("notifications", "click", NOTICE) + FLOOD)
    session.x.click_window_centre(wid)
    _wait_for_prompt(service)
    _answer(app, service, ALLOW_KEYS)
    _wait_for(service, "flooded")
    first = notifications.wait_for_notification(expect.PAGE_TIMEOUT)
    started = time.monotonic()
    time.sleep(3.0)
    shown = notifications.shown()
    # The burst at once, then at most one a second (one more for the edges of the interval).
    assert BURST <= len(shown) <= BURST + (time.monotonic() - started) + 1, [n["summary"][:40] for n in shown]
    summaries = {n["summary"] for n in shown}
    assert "&lt;b&gt;Ali&lt;/b&gt; &amp; Vali 0" in summaries, summaries
    assert all(len(n["summary"].encode()) <= 200 and len(n["body"].encode()) <= 1000 for n in shown)
    assert any(n["summary"].startswith("xxxx") and n["summary"].endswith("…") for n in shown)
    assert first["replaces_id"] == 0
    again = wait_until(lambda: [n for n in notifications.shown() if n["summary"] == "again"], expect.PAGE_TIMEOUT,
                       "the notification with a repeated tag")[0]
    replaced = [n for n in shown if n["summary"] == "loop 2"]
    assert replaced and again["replaces_id"] == replaced[0]["id"], (again, replaced)
    assert proc.running()
    notifications.close()


def test_notifications_without_a_notification_service_break_nothing(app, session, service):
    proc, wid = _start_on_service_page(app, service, pages.ask_permission("notifications", "click", NOTICE) +
                                  pages.alive(4000))
    session.x.click_window_centre(wid)
    _wait_for_prompt(service)
    _answer(app, service, ALLOW_KEYS)
    assert _wait_for(service, "answer")["result"] == "granted"
    _wait_for(service, "alive")
    assert proc.running()
    assert _reports(service, "notification-clicked") == []
