"""Media and graphics on the service's pages: a video plays and a WebGL canvas draws in the app's
window, whatever compositing the app chose for the machine."""

from __future__ import annotations

import subprocess
from pathlib import Path

import pytest

from harness import expect, pages
from harness.wait import wait_until
from harness.xwin import colour_pixels, unique_colours

VIDEO_PATH = "/media/test.webm"
VIDEO_SIZE = (320, 240)
# Where pages.video() puts the video: the bottom right corner of the 940 x 620 viewport.
VIDEO_CROP = f"{VIDEO_SIZE[0]}x{VIDEO_SIZE[1]}+{expect.INNER_SIZE[0] - VIDEO_SIZE[0]}+{expect.INNER_SIZE[1] - VIDEO_SIZE[1]}"
MEDIA_TIMEOUT = 40.0  # a fresh profile builds GStreamer's plugin registry on first use


@pytest.fixture(scope="session")
def test_video(run_dir) -> bytes:
    """Five seconds of a moving ball, VP8 in WebM, made with GStreamer (the engine's own media stack)."""
    path = run_dir / "test.webm"
    if not path.exists():
        subprocess.run(
            ["gst-launch-1.0", "-q", "videotestsrc", "pattern=ball", "num-buffers=120", "!",
             f"video/x-raw,width={VIDEO_SIZE[0]},height={VIDEO_SIZE[1]},framerate=24/1", "!",
             "vp8enc", "deadline=1", "!", "webmmux", "!", "filesink", f"location={path}"],
            check=True, capture_output=True, timeout=60,
        )
    return path.read_bytes()


def _crop(app, wid: int, name: str, geometry: str) -> Path:
    shot = Path(app.screenshot(name, wid))
    crop = shot.with_name(f"{name}-crop.png")
    subprocess.run(["convert", str(shot), "-crop", geometry, "+repage", str(crop)], check=True, timeout=30)
    return crop


def _video_area(app, wid: int, name: str) -> Path:
    return _crop(app, wid, name, VIDEO_CROP)


def _differing_pixels(a: Path, b: Path) -> int:
    # compare prints the count on stderr and exits 1 when the pictures differ.
    out = subprocess.run(["compare", "-metric", "AE", str(a), str(b), "null:"], capture_output=True, text=True,
                         timeout=30)
    return int(float(out.stderr.split()[0]))


def test_a_video_on_a_service_page_plays(app, session, service, test_video):
    service.set_media(VIDEO_PATH, test_video, "video/webm")
    service.set_extra(expect.SERVICE_PAGE_PATH, pages.video(VIDEO_PATH))
    app.start(expect.SERVICE_PAGE_LINK)
    wid = app.window(expect.WINDOW_TIMEOUT)
    service.wait_for_report(expect.is_top_load(expect.SERVICE_PAGE_PATH), expect.PAGE_TIMEOUT)

    def video_report(kind: str):
        def match(report: dict) -> bool:
            return report.get("kind") in (kind, "video-error")
        match.__name__ = kind
        return match

    playing = service.wait_for_report(video_report("video-playing"), MEDIA_TIMEOUT)
    assert playing["kind"] == "video-playing", f"the video failed: {playing}"
    progress = service.wait_for_report(video_report("video-progress"), MEDIA_TIMEOUT)
    assert progress["kind"] == "video-progress", f"the video failed: {progress}"
    assert service.reports(lambda r: r.get("kind") == "video-error") == []

    # Played, not merely loaded: its clock moved on over the page's 1.5 s wait and frames came out.
    assert (progress["videoWidth"], progress["videoHeight"]) == VIDEO_SIZE
    assert not progress["paused"]
    assert progress["currentTime"] - playing["currentTime"] >= 0.5, (playing, progress)
    assert progress["frames"] > playing["frames"], (playing, progress)

    # And painted: the ball moves in the window itself.
    first = _video_area(app, wid, "video-1")
    assert unique_colours(str(first)) > 2, f"nothing drawn where the video is: see {first}"
    wait_until(lambda: _differing_pixels(first, _video_area(app, wid, "video-2")) > 100,
               expect.PAGE_TIMEOUT, "the video's pictures to change in the window", interval=0.2)


def test_a_webgl_canvas_on_a_service_page_draws(app, session, service):
    size = 200
    service.set_extra(expect.SERVICE_PAGE_PATH, pages.webgl(size))
    app.start(expect.SERVICE_PAGE_LINK)
    wid = app.window(expect.WINDOW_TIMEOUT)
    report = service.wait_for_report(lambda r: r.get("kind") == "webgl", expect.PAGE_TIMEOUT)
    assert report["context"] and report["webgl2"], report
    assert report["pixel"] == [255, 0, 0, 255]
    # On screen too, not only in the canvas's own buffer.
    centre = f"1x1+{size // 2}+{expect.INNER_SIZE[1] - size // 2}"
    wait_until(lambda: colour_pixels(str(_crop(app, wid, "webgl", centre)), "#ff0000", "2%") == 1,
               expect.PAGE_TIMEOUT, "the canvas to show red in the window")
