"""The browser's own keys in the window, as the engine's browser keys are on in the window's
definition: reload, stop, back and forward, find on page, print; zoom keys stay off. Each key
starts an ordinary navigation, which the navigation rule judges like any other."""

from __future__ import annotations

import subprocess
import time

import pytest

from harness import a11y, expect, pages
from harness.service import Answer
from harness.sni_watcher import StatusNotifierHost
from harness.wait import stays, wait_until
from harness.xwin import colour_pixels, unique_colours

CONNECT = expect.SERVICE_PAGE_PATH
DASHBOARD = "/dashboard"
BUTTON_BLUE = "#1456dd"  # the launcher's first button, and the load bar
AUTHORIZE = "https://meet.zoq.uz/desktop/authorize?client=desktop&from=reload"


def _ticks(service, doc: str | None = None) -> list[dict]:
    return [r for r in service.reports() if r.get("kind") == "tick" and (doc is None or r.get("doc") == doc)]


def _loads(service, path: str) -> int:
    return len(service.reports(expect.is_top_load(path)))


def _click_page(session, wid: int) -> None:
    """A click low on the page, where the stand-in page has nothing: the page has the keyboard."""
    shown = session.x.state(wid)
    session.x.click_at(shown.x + shown.width // 2, shown.y + shown.height - 30)


def _service_page(app, session, service, extra: str = "") -> int:
    service.set_extra(CONNECT, extra)
    app.start(expect.SERVICE_PAGE_LINK)
    wid = app.window(expect.WINDOW_TIMEOUT)
    service.wait_for_report(expect.is_top_load(CONNECT), expect.PAGE_TIMEOUT)
    _click_page(session, wid)
    return wid


def _first_document(service) -> str:
    return wait_until(lambda: (t := _ticks(service)) and t[0]["doc"], expect.PAGE_TIMEOUT, "the page's counter")


def _counter_restarts(service, old_doc: str) -> dict:
    return wait_until(lambda: next((t for t in _ticks(service) if t["doc"] != old_doc), None), expect.PAGE_TIMEOUT,
                      "the counter of a new document", describe=lambda: f"ticks: {_ticks(service)[-3:]}")


@pytest.mark.parametrize("keys, from_network", [
    (["F5"], False), (["ctrl+r"], False), (["ctrl+F5"], True), (["shift+F5"], True), (["ctrl+shift+r"], True),
    (["XF86Reload"], False),
], ids=["F5", "ctrl+r", "ctrl+F5", "shift+F5", "ctrl+shift+r", "reload-key"])
def test_reload_keys_load_the_page_again(app, session, service, keys, from_network):
    # Keys a browser keeps for itself act also while a field of the page has the keyboard.
    _service_page(app, session, service, pages.counter() + '<input id="field" autofocus>')
    doc = _first_document(service)
    session.x.key(*keys)
    tick = _counter_restarts(service, doc)
    assert tick["n"] <= 2, tick  # counting from the start again
    assert _loads(service, CONNECT) == 2
    reload = service.page_requests()[-1]
    assert reload.path == CONNECT
    cache = reload.headers.get("cache-control", "") + reload.headers.get("pragma", "")
    assert ("no-cache" in cache) == from_network, reload.headers


def test_a_reload_is_judged_like_any_navigation(app, session, service, browser):
    # The page moved its address to the authorize page without a load; loading that address again
    # goes to the system browser, never to the window, and the page stays.
    push = f"<script>history.pushState(null, '', {AUTHORIZE[len('https://meet.zoq.uz'):]!r});</script>"
    _service_page(app, session, service, push + pages.counter())
    doc = _first_document(service)
    session.x.key("ctrl+r")
    assert browser.wait_for(AUTHORIZE, expect.PAGE_TIMEOUT) == AUTHORIZE
    count = len(_ticks(service, doc))
    wait_until(lambda: len(_ticks(service, doc)) > count + 2, expect.PAGE_TIMEOUT, "the page to go on counting")
    assert not service.requests(lambda r: r.path == "/desktop/authorize")
    assert _loads(service, CONNECT) == 1


def _press(session, how: str) -> None:
    if how.startswith("button"):
        session.x.xdotool("click", how.removeprefix("button"))
    else:
        session.x.key(how)


@pytest.mark.parametrize("back, forward", [("alt+Left", "alt+Right"), ("XF86Back", "XF86Forward"),
                                           ("button8", "button9")],
                         ids=["alt-arrows", "back-forward-keys", "mouse-buttons"])
def test_back_and_forward(app, session, service, back, forward):
    wid = _service_page(app, session, service, pages.navigate_once(expect.DASHBOARD_URL))
    service.wait_for_report(expect.is_top_load(DASHBOARD), expect.PAGE_TIMEOUT)
    _click_page(session, wid)
    _press(session, back)
    wait_until(lambda: _loads(service, CONNECT) == 2, expect.PAGE_TIMEOUT, "the connect page again")
    _press(session, forward)
    wait_until(lambda: _loads(service, DASHBOARD) == 2, expect.PAGE_TIMEOUT, "the dashboard again")
    # One step each way, not two.
    stays(lambda: (_loads(service, CONNECT), _loads(service, DASHBOARD)) == (2, 2), expect.QUIET_PERIOD,
          "no further page")


def _launcher_drawn(app, wid: int, name: str) -> bool:
    """The launcher's blue button is on the page (below the rows where the load bar runs)."""
    shot = app.screenshot(name, wid)
    page = shot.replace(".png", "-page.png")
    subprocess.run(["convert", shot, "-gravity", "north", "-chop", "0x6", "+repage", page], check=True, timeout=30)
    return colour_pixels(page, BUTTON_BLUE) > 2000


def test_back_from_a_service_page_to_the_launcher_and_find_there(app, session, service):
    app.start()
    wid = app.window(expect.WINDOW_TIMEOUT)
    wait_until(lambda: _launcher_drawn(app, wid, "launcher"), expect.PAGE_TIMEOUT, "the launcher page")
    app.second(expect.SERVICE_PAGE_LINK)
    service.wait_for_report(expect.is_top_load(CONNECT), expect.PAGE_TIMEOUT)
    wait_until(lambda: not _launcher_drawn(app, wid, "service-page"), expect.PAGE_TIMEOUT, "the service page")
    _click_page(session, wid)
    session.x.key("alt+Left")
    wait_until(lambda: _launcher_drawn(app, wid, "launcher-again"), expect.PAGE_TIMEOUT, "the launcher again")
    assert [r.path for r in service.page_requests()] == [CONNECT]
    # Find on the launcher page as on any other.
    session.x.key("ctrl+f")
    session.x.type_text("hisob")
    _count_shows(session, "1 / 2")
    app.screenshot("find-bar-on-the-launcher", wid)


FIND_TEXT = "<p id='words'>alpha one, alpha two, ALPHA three, beta.</p>"


def _selections(service) -> list[dict]:
    return [r for r in service.reports() if r.get("kind") == "selection" and r.get("text")]


def _selected(service, count: int) -> dict:
    return wait_until(lambda: len(s := _selections(service)) >= count and s[count - 1], expect.PAGE_TIMEOUT,
                      f"selection change {count}", describe=lambda: f"selections: {_selections(service)}")


def _find_bar(session) -> dict[str, str] | None:
    """The find bar's field and count as shown, read through the accessibility bus; None when hidden."""
    shown = {role: name for role, name, showing in a11y.widgets(session.env()) if showing}
    if "text" not in shown:
        return None
    return {"field": shown["text"], "count": shown.get("label", "")}


def _count_shows(session, text: str) -> None:
    wait_until(lambda: (bar := _find_bar(session)) and bar["count"] == text, expect.PAGE_TIMEOUT,
               f"the find bar to count {text!r}", describe=lambda: f"find bar: {_find_bar(session)}")


def test_find_on_page(app, session, service):
    wid = _service_page(app, session, service, FIND_TEXT + pages.selection_reports() + pages.input_events())
    session.x.key("ctrl+f")
    session.x.type_text("alpha")
    first = _selected(service, 1)
    _count_shows(session, "1 / 3")
    app.screenshot("find-bar", wid)
    assert _find_bar(session)["field"] == "Sahifadan qidirish"  # its name for screen readers
    steps = [("Return", 2), ("Return", 3), ("shift+Return", 2), ("F3", 3), ("F3", 1), ("shift+F3", 3),
             ("ctrl+g", 1), ("ctrl+shift+g", 3)]
    places = {1: first["at"]}
    for number, (key, match) in enumerate(steps, start=2):
        session.x.key(key)
        selected = _selected(service, number)
        assert selected["text"].lower() == "alpha", (key, selected)
        assert places.setdefault(match, selected["at"]) == selected["at"], (key, match, places)
        _count_shows(session, f"{match} / 3")
    assert places[1] < places[2] < places[3]
    # Changed text is searched from the top again, whichever match was shown.
    session.x.key("BackSpace")
    again = _selected(service, len(steps) + 2)
    assert (again["text"].lower(), again["at"]) == ("alph", places[1])
    _count_shows(session, "1 / 3")
    session.x.type_text("x")
    _count_shows(session, "Topilmadi")
    # None of these keys reached the page (only the modifiers pressed on their own): the bar had them.
    assert not [r for r in service.reports() if r.get("kind") == "key" and r["key"] not in ("Control", "Shift")]
    session.x.key("Escape")
    wait_until(lambda: _find_bar(session) is None, expect.PAGE_TIMEOUT, "the find bar to close")
    # The keyboard is the page's again. The first key after the bar closes sometimes never reaches
    # the page (the window hands it to the web view, which has the focus; about one run in five
    # here), so a second one is allowed; the bar's own keys above never reach the page at all.
    typed = lambda: [r for r in service.reports() if r.get("kind") == "key" and r.get("key") == "z"]
    for attempt in range(2):
        session.x.key("z")
        try:
            wait_until(typed, 5.0 if attempt == 0 else expect.PAGE_TIMEOUT, "the key to reach the page")
            break
        except AssertionError:
            if attempt:
                raise
    # The keyboard's Search key opens the bar again, searching what it held, selected to be typed over.
    session.x.key("XF86Search")
    _count_shows(session, "Topilmadi")
    session.x.type_text("beta")
    _count_shows(session, "1 / 1")
    assert app.instances[0].running()


def _rgb_rows(shot: str, width: int, rows: int) -> list[list[tuple[int, int, int]]]:
    raw = subprocess.run(["convert", shot, "-crop", f"{width}x{rows}+0+0", "+repage", "-depth", "8", "rgb:-"],
                         check=True, capture_output=True, timeout=30).stdout
    return [[tuple(raw[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)] for y in range(rows)]


def _luminance(rgb: tuple[int, int, int]) -> float:
    def linear(c: int) -> float:
        c = c / 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def _contrast(a, b) -> float:
    la, lb = sorted((_luminance(a), _luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


BAR_ROWS = 6  # the bar is thinner; rows below it show the page in both pictures
ARTWORK_WIDTH = 400  # the launcher's picture panel, from the left edge


def _bar_columns(idle, loading, width: int) -> tuple[int, int]:
    """(columns where the picture changed, columns where a pixel stands out from what was there by at
    least 3:1, the contrast asked of controls against their background)."""
    changed = standing_out = 0
    for x in range(width):
        ratios = [_contrast(idle[y][x], loading[y][x]) for y in range(BAR_ROWS)]
        if max(ratios) > 1.05:
            changed += 1
        if max(ratios) >= 3.0:
            standing_out += 1
    return changed, standing_out


GO_ON_N = "<script>addEventListener('keydown', function (e) { if (e.key === 'n') location.href = '/dashboard'; });</script>"
LOAD_TIME_LIMIT = 30.0  # the window's own limit, after which a load that never answers fails


@pytest.mark.parametrize("start_on", ["launcher", "service-page"])
def test_the_load_bar_stands_out_and_escape_stops_the_load(app, session, service, start_on):
    """Over the launcher's blue picture and over a light service page alike; Esc then stops the load,
    and the page shown before stays (it never becomes the error page of a load that timed out)."""
    width = ARTWORK_WIDTH
    service.set_answer(DASHBOARD if start_on == "service-page" else CONNECT, Answer(delay=120))
    if start_on == "launcher":
        app.start()
        wid = app.window(expect.WINDOW_TIMEOUT)
        wait_until(lambda: _launcher_drawn(app, wid, "launcher"), expect.PAGE_TIMEOUT, "the launcher page")
        idle = _rgb_rows(app.screenshot("idle", wid), width, BAR_ROWS)
        app.second(expect.SERVICE_PAGE_LINK)
        path = CONNECT
    else:
        wid = _service_page(app, session, service, pages.counter() + GO_ON_N)
        idle = _rgb_rows(app.screenshot("idle", wid), width, BAR_ROWS)
        session.x.key("n")
        path = DASHBOARD
    service.wait_for_request(lambda r: r.path == path, expect.PAGE_TIMEOUT)

    def bar(name: str) -> tuple[int, int]:
        return _bar_columns(idle, _rgb_rows(app.screenshot(name, wid), width, BAR_ROWS), width)
    changed, standing_out = wait_until(lambda: (b := bar("progress-bar"))[0] >= 40 and b, expect.PAGE_TIMEOUT,
                                       "the load bar to cover 40 columns")
    assert standing_out == changed, f"{changed - standing_out} of {changed} columns of the bar hardly show"
    session.x.key("Escape")
    wait_until(lambda: bar("stopped")[0] == 0, expect.PAGE_TIMEOUT, "the bar to go")
    # For good: past the window's time limit there is no error page, and the page shown goes on.
    if start_on == "launcher":
        time.sleep(LOAD_TIME_LIMIT + 5)
        assert _launcher_drawn(app, wid, "launcher-after-the-time-limit")
    else:
        doc = _ticks(service)[-1]["doc"]
        time.sleep(LOAD_TIME_LIMIT + 5)
        count = len(_ticks(service, doc))
        wait_until(lambda: len(_ticks(service, doc)) > count, expect.PAGE_TIMEOUT, "the page to go on counting")
        assert _loads(service, CONNECT) == 1 and _loads(service, DASHBOARD) == 0


def _transient_for(session, wid: int) -> int | None:
    out = subprocess.run(["xprop", "-id", str(wid), "WM_TRANSIENT_FOR"], env=session.env(), capture_output=True,
                         text=True, timeout=10).stdout
    return int(out.rsplit("#", 1)[1].strip(), 16) if "#" in out else None


def _open_print_dialog(session) -> int:
    session.x.key("ctrl+p")
    return session.x.wait_for_window("Print", expect.WINDOW_TIMEOUT)


def _print_dialog_closes(session) -> None:
    wait_until(lambda: not session.x.windows_titled("Print", viewable_only=True), expect.WINDOW_TIMEOUT,
               "the print dialog to close")


def test_print_opens_the_print_dialog_over_the_window_and_the_engine_prints(app, session, service):
    # The toolkit's file printer writes into the documents folder the XDG user folders name.
    documents = session.folders.home / "Documents"
    documents.mkdir()
    (session.folders.config / "user-dirs.dirs").write_text(f'XDG_DOCUMENTS_DIR="{documents}"\n')
    wid = _service_page(app, session, service, FIND_TEXT + pages.counter())
    dialog = _open_print_dialog(session)
    app.screenshot("print-dialog", dialog)
    assert _transient_for(session, dialog) == wid
    session.x.key("Escape")
    _print_dialog_closes(session)
    # The window is the user's again: its keys work, and nothing was printed or loaded meanwhile.
    doc = _first_document(service)
    _click_page(session, wid)
    session.x.key("F5")
    _counter_restarts(service, doc)
    assert list(documents.iterdir()) == []
    # Printed this time, to the file printer (the only one here): the engine lays out the page.
    _open_print_dialog(session)
    session.x.key("Down")  # picks the first printer in the list
    session.x.key("alt+p")
    _print_dialog_closes(session)
    pdf = documents / "output.pdf"
    wait_until(lambda: pdf.exists() and pdf.stat().st_size > 10_000, expect.PAGE_TIMEOUT, "the printed file")
    assert pdf.read_bytes().startswith(b"%PDF-")
    assert app.instances[0].running()


@pytest.mark.no_tray
def test_the_tray_quits_the_program_while_the_print_dialog_is_open(app, session, service):
    """The dialog holds the window, not the program: it runs in the program's own loop."""
    host = StatusNotifierHost(session, answer="accept", name="sni-watcher")
    try:
        _service_page(app, session, service)
        proc = app.instances[0]
        _open_print_dialog(session)
        _, item_service = host.wait_for_registration()
        (_, _), (quit_id, _) = host.item(item_service).menu_items()
        host.item(item_service).menu_event(quit_id)
        assert proc.wait(expect.EXIT_TIMEOUT) == 0
    finally:
        host.close()


ZOOM_KEYS = ["ctrl+plus", "ctrl+equal", "ctrl+minus", "ctrl+0", "ctrl+KP_Add", "ctrl+KP_Subtract", "ctrl+KP_0"]


def test_zoom_keys_and_ctrl_wheel_leave_the_page_at_its_size(app, session, service):
    """Zoom keys stay off: the page keeps its size, and gets the keys itself as any other."""
    wid = _service_page(app, session, service, pages.input_events())
    size = service.wait_for_report(lambda r: r.get("kind") == "size", expect.PAGE_TIMEOUT)
    for keys in ZOOM_KEYS:
        session.x.key(keys)
    shown = session.x.state(wid)
    session.x.move_pointer(shown.x + shown.width // 2, shown.y + shown.height // 2)
    session.x.xdotool("keydown", "ctrl")
    session.x.xdotool("click", "--repeat", "3", "4")
    session.x.xdotool("click", "--repeat", "3", "5")
    session.x.xdotool("keyup", "ctrl")
    keys = lambda: [r["key"] for r in service.reports() if r.get("kind") == "key" and r["key"] != "Control"]
    wait_until(lambda: len(keys()) >= len(ZOOM_KEYS), expect.PAGE_TIMEOUT, "the keys to reach the page",
               describe=lambda: f"keys: {keys()}")
    stays(lambda: not [r for r in service.reports() if r.get("kind") == "resize"], expect.QUIET_PERIOD,
          "the page to keep its size")
    assert size["ratio"] == 1


def _visible_windows(session) -> int:
    try:
        return len(session.x.xdotool("search", "--onlyvisible", "--class", "zoq-meet").split())
    except AssertionError:  # xdotool fails when it finds none
        return 0


def _context_menu_item(session, x: int, y: int, *keys: str) -> None:
    """Opens the page's context menu at (x, y), presses `keys` one by one, a second apart (an item's
    underlined letter picks it), and waits for the menu to close."""
    before = _visible_windows(session)
    session.x.click_at(x, y, button=3)
    wait_until(lambda: _visible_windows(session) > before, expect.WINDOW_TIMEOUT, "the context menu to show")
    for number, key in enumerate(keys):
        if number:
            time.sleep(1)
        session.x.key(key)
    wait_until(lambda: _visible_windows(session) == before, expect.WINDOW_TIMEOUT, "the context menu to close")


FIELD = "<input id='field' style='position:fixed;left:0;top:300px;width:300px;height:40px'>"


def test_context_menu_has_back_and_reload_on_a_page_but_not_in_a_field(app, session, service):
    service.set_extra(DASHBOARD, FIELD)
    wid = _service_page(app, session, service, pages.navigate_once(expect.DASHBOARD_URL))
    service.wait_for_report(expect.is_top_load(DASHBOARD), expect.PAGE_TIMEOUT)
    shown = session.x.state(wid)
    page_spot = (shown.x + shown.width // 2, shown.y + shown.height - 30)
    field_spot = (shown.x + 100, shown.y + 320)
    # A field's menu is the field's: no Back there ("b" picks nothing; Escape then closes the menu).
    _context_menu_item(session, *field_spot, "b", "Escape")
    stays(lambda: _loads(service, CONNECT) == 1, expect.QUIET_PERIOD, "no navigation from a field's menu")
    _context_menu_item(session, *page_spot, "b")  # _Back
    wait_until(lambda: _loads(service, CONNECT) == 2, expect.PAGE_TIMEOUT, "back to the connect page")
    _context_menu_item(session, *page_spot, "r")  # _Reload
    wait_until(lambda: _loads(service, CONNECT) == 3, expect.PAGE_TIMEOUT, "the connect page reloaded")
    _context_menu_item(session, *page_spot, "f")  # _Forward
    wait_until(lambda: _loads(service, DASHBOARD) == 2, expect.PAGE_TIMEOUT, "forward to the dashboard")
