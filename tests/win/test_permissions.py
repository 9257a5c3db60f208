"""Notifications and screen sharing on the runtime: who may ask, our own prompt in the window,
answers kept in our store and never in the engine's profile."""

from __future__ import annotations

import threading

LOCAL = "http://app.localhost"
LAUNCHER = LOCAL + "/index.html"
SERVICE = "https://meet.zoq.uz"
MEETING = SERVICE + "/meeting/987-654-321?client=desktop&join=1"
# COREWEBVIEW2_PERMISSION_KIND
NOTIFICATIONS = 4
PROMPT_TITLE = "Ruxsat so\u2018rovi"
NOTIFICATIONS_TEXT = ("meet.zoq.uz bildirishnomalar ko\u2018rsatishga ruxsat so\u2018ramoqda. Ruxsat eslab"
                      " qolinadi, rad etish esa faqat ilova yopilguncha amal qiladi.")
SCREEN_TEXT = "meet.zoq.uz ekraningizni namoyish qilishga ruxsat so\u2018ramoqda."
ALLOW, DENY = "alt+r", "Escape"


def started(app, engine, mark: int = 0):
    app.start()
    first = engine.wait_event("navigation", after=mark)
    assert first["uri"] == LAUNCHER and not first["cancelled"]
    assert engine.request("navigate", uri=MEETING)["source"] == MEETING


class Asked:
    """A request whose answer may wait for the user: made in a thread of its own."""

    def __init__(self, engine, op: str, **fields):
        self.outcome: dict | None = None
        self.thread = threading.Thread(target=self._run, args=(engine, op, fields), daemon=True)
        self.thread.start()

    def _run(self, engine, op, fields):
        self.outcome = engine.request(op, timeout=120, **fields)

    def result(self) -> dict:
        self.thread.join(130)
        assert self.outcome is not None, "the request was never answered"
        return self.outcome


def prompts(app) -> list[dict]:
    return [w for w in app.windows() if w["class"] == "#32770" and w["title"] == PROMPT_TITLE
            and w["visible"]]


def answer_prompt(app, desktop, text: str, key: str) -> None:
    prompt = app.wait_window("our permission prompt", lambda w: w["visible"] and text in w["texts"],
                             timeout=60, title=PROMPT_TITLE, cls="#32770")
    assert prompt["texts"] == [text]
    desktop.press_key_in_window(PROMPT_TITLE, key)


def no_prompt_now(app) -> None:
    assert prompts(app) == []


def test_notifications_are_asked_by_us_and_the_allow_is_kept_in_our_store(app, engine, desktop):
    started(app, engine)
    asked = Asked(engine, "permission", uri=MEETING, kind=NOTIFICATIONS)
    answer_prompt(app, desktop, NOTIFICATIONS_TEXT, ALLOW)
    outcome = asked.result()
    assert outcome["state"] == "allow" and outcome["deferred"]
    assert outcome["saves_in_profile"] is False
    # Asked again by the page: answered from our store, never by the engine's profile.
    again = engine.request("permission", uri=SERVICE + "/other", kind=NOTIFICATIONS)
    assert again == {**again, "state": "allow", "saves_in_profile": False, "deferred": False}
    assert engine.request("state")["saved_permissions"] == 0
    no_prompt_now(app)

    # Kept across a restart, in our store alone (a new engine knows nothing of it).
    app.stop()
    mark = engine.mark()
    started(app, engine, mark)
    after = engine.request("permission", uri=MEETING, kind=NOTIFICATIONS)
    assert after["state"] == "allow" and after["saves_in_profile"] is False
    no_prompt_now(app)


def test_a_refused_notification_is_not_asked_again_in_the_run_but_is_after_a_restart(
        app, engine, desktop):
    started(app, engine)
    asked = Asked(engine, "permission", uri=MEETING, kind=NOTIFICATIONS)
    answer_prompt(app, desktop, NOTIFICATIONS_TEXT, DENY)
    outcome = asked.result()
    assert outcome["state"] == "deny" and outcome["saves_in_profile"] is False
    again = engine.request("permission", uri=MEETING, kind=NOTIFICATIONS)
    assert again["state"] == "deny" and again["saves_in_profile"] is False
    no_prompt_now(app)

    # A refusal lasts for the run only: the next run asks again.
    app.stop()
    mark = engine.mark()
    started(app, engine, mark)
    asked = Asked(engine, "permission", uri=MEETING, kind=NOTIFICATIONS)
    answer_prompt(app, desktop, NOTIFICATIONS_TEXT, DENY)
    assert asked.result()["state"] == "deny"


# A requesting document the rule refuses without asking: a foreign frame, the service on
# another port or scheme, the launcher.
REFUSED_REQUESTERS = [
    "https://example.com/embed",
    "https://meet.zoq.uz:8443/meeting/1",
    "http://meet.zoq.uz/meeting/1",
]


def test_notifications_and_screen_sharing_from_elsewhere_are_refused_without_asking(app, engine):
    started(app, engine)
    for requester in REFUSED_REQUESTERS:
        outcome = engine.request("permission", uri=requester, kind=NOTIFICATIONS)
        assert outcome["state"] == "deny" and outcome["saves_in_profile"] is False, requester
        capture = engine.request("screen-capture", frame=requester)
        assert capture["cancelled"] and not capture["deferred"], requester
    engine.request("navigate", uri=LAUNCHER)
    assert engine.request("permission", uri=LAUNCHER, kind=NOTIFICATIONS)["state"] == "deny"
    assert engine.request("screen-capture", frame=LAUNCHER)["cancelled"]
    no_prompt_now(app)


def test_screen_sharing_from_the_service_is_asked_every_time(app, engine, desktop):
    started(app, engine)
    asked = Asked(engine, "screen-capture", frame=MEETING)
    answer_prompt(app, desktop, SCREEN_TEXT, DENY)
    assert asked.result()["cancelled"] is True
    # Asked again, and allowed: the engine goes on to its own picker.
    asked = Asked(engine, "screen-capture", frame=MEETING)
    answer_prompt(app, desktop, SCREEN_TEXT, ALLOW)
    assert asked.result() == {**asked.result(), "cancelled": False, "picker_shown": True}
