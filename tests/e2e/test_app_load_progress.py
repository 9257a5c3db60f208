"""While a top-level page loads, the window shows a thin bar over the top of the web view that
keeps moving, also while the service takes its time to answer, and is gone once the page is
there. The page being left cannot show such progress itself: the engine stops painting it."""

from __future__ import annotations

import subprocess

from harness import expect
from harness.service import Answer
from harness.wait import wait_until
from harness.xwin import colour_pixels, unique_colours

BAR_BLUE = "#1456dd"
ANSWER_AFTER = 15.0  # seconds the stand-in holds the connect page back


def _bar_length(app, wid: int, name: str) -> int:
    """Bar-blue pixels in the window's top three rows."""
    shot = app.screenshot(name, wid)
    strip = shot.replace(".png", "-top.png")
    subprocess.run(["convert", shot, "-crop", "x3+0+0", "+repage", strip], check=True, timeout=30)
    return colour_pixels(strip, BAR_BLUE)


def test_a_slow_page_shows_moving_progress_until_it_is_there(app, session, service):
    service.set_answer(expect.SERVICE_PAGE_PATH, Answer(delay=ANSWER_AFTER))
    app.start()
    wid = app.window(expect.WINDOW_TIMEOUT)
    wait_until(lambda: unique_colours(app.screenshot("launcher", wid)) > 16, expect.PAGE_TIMEOUT,
               "the launcher page to be drawn")
    assert _bar_length(app, wid, "idle") == 0
    app.second(expect.SERVICE_PAGE_LINK)
    service.wait_for_request(lambda r: r.path == expect.SERVICE_PAGE_PATH, expect.PAGE_TIMEOUT)
    # Three looks while the service keeps the page back: the bar is there and grows each time.
    lengths = []
    for look in range(3):
        previous = lengths[-1] if lengths else 0
        lengths.append(wait_until(lambda: (n := _bar_length(app, wid, f"loading-{look}")) > previous and n,
                                  4.0, f"the bar to have moved on (look {look})",
                                  interval=0.5, describe=lambda: f"lengths so far: {lengths}"))
    # All three while the page was still held back.
    assert not service.reports(expect.is_top_load(expect.SERVICE_PAGE_PATH)), lengths
    # The answer comes, the page commits and finishes: the bar goes.
    wait_until(lambda: _bar_length(app, wid, "loaded") == 0, ANSWER_AFTER + expect.PAGE_TIMEOUT,
               "the bar to be gone once the page is there")
