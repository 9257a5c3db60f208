"""Downloads: a page never writes a file, whoever starts it and however it is named.

The launcher saves nothing itself: every download a page starts, with or without a click, from
the page or from a frame, is cancelled before a destination is chosen. The user's existing files
stay as they were."""

from __future__ import annotations

import hashlib
import json
import os
from pathlib import Path

import pytest

from harness import expect
from harness.wait import stays, wait_until

ATTACHMENT = {"Content-Type": "application/octet-stream", "Content-Disposition": 'attachment; filename="notes.txt"'}
# Names an attacker would pick: a launcher entry, a dotfile-like name, a traversal, existing files.
NAMES = ["evil.desktop", "profile", "../../escaped.sh", "notes.txt", "thesis.pdf"]
COVER = "position:fixed;left:0;top:0;width:100vw;height:100vh;display:block;background:#2f7d4f;color:#fff;"


def _js(value) -> str:
    return json.dumps(value).replace("</", "<\\/")


def _place_files(service) -> None:
    for host in ("meet.zoq.uz", "other.test"):
        service.set_file(f"//{host}/files/plain", b"#!/bin/sh\necho owned\n", {"Content-Type": "text/plain"})
        service.set_file(f"//{host}/files/attachment", b"replaced contents\n", ATTACHMENT)


# Every way a script can start a download without the user: the download attribute on a link to
# its own origin, a blob, a data: URL, twenty in a row, and a navigation to an attachment.
UNPROMPTED = """<script>
(function () {
  function save(href, name) {
    var a = document.createElement('a'); a.href = href; a.download = name;
    document.body.appendChild(a); a.click();
  }
  var names = NAMES;
  names.forEach(function (name) { save('/files/plain', name); });
  names.forEach(function (name) { save(URL.createObjectURL(new Blob(['blob ' + name])), name); });
  save('data:application/octet-stream,data', 'data.bin');
  for (var i = 0; i < 20; i++) save(URL.createObjectURL(new Blob(['n' + i])), 'flood' + i + '.sh');
  setTimeout(function () { location.href = '/files/attachment'; }, 300);
  setTimeout(function () { __e2eReport('tried'); }, 800);
})();
</script>""".replace("NAMES", _js(NAMES))


def _home_snapshot(home: Path) -> dict[str, str]:
    found = {}
    for folder, _, files in os.walk(home):
        for name in files:
            path = Path(folder) / name
            found[str(path.relative_to(home))] = hashlib.sha256(path.read_bytes()).hexdigest()
    return found


@pytest.fixture
def home(session) -> Path:
    """The user's folders: a download folder named in user-dirs.dirs, and files worth keeping."""
    home = session.folders.home
    downloads = home / "Downloads"
    downloads.mkdir()
    (session.folders.config / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    for folder in (home, downloads):
        (folder / "notes.txt").write_text("my notes\n")
        (folder / "thesis.pdf").write_bytes(b"%PDF-1.4 my thesis\n")
    return home


def _nothing_written(home: Path, before: dict[str, str]) -> None:
    stays(lambda: _home_snapshot(home) == before, expect.QUIET_PERIOD, "the home folder unchanged")


def test_a_page_cannot_download_without_the_user(app, session, service, home):
    _place_files(service)
    service.set_extra(expect.SERVICE_PAGE_PATH, UNPROMPTED)
    before = _home_snapshot(home)
    app.start(expect.SERVICE_PAGE_LINK)
    service.wait_for_report(lambda r: r["kind"] == "tried" and r["label"] == "top", expect.PAGE_TIMEOUT)
    _nothing_written(home, before)
    # The attachment was asked for and refused; the service page is still shown.
    assert service.requests(lambda r: r.path == "/files/attachment")
    assert app.instances[0].running()


def test_a_foreign_frame_cannot_download(app, session, service, home):
    _place_files(service)
    service.set_extra("//other.test/frame", UNPROMPTED)
    service.set_extra(expect.SERVICE_PAGE_PATH, '<iframe name="other" src="https://other.test/frame"></iframe>')
    before = _home_snapshot(home)
    app.start(expect.SERVICE_PAGE_LINK)
    service.wait_for_report(lambda r: r["kind"] == "tried" and r["label"] == "other", expect.PAGE_TIMEOUT)
    _nothing_written(home, before)
    assert app.instances[0].running()


CLICKED = {
    "download-attribute": '<a style="{cover}" href="/files/plain" download="evil.desktop" {click}>save</a>',
    "attachment": '<a style="{cover}" href="/files/attachment" {click}>save</a>',
    "blob": ('<a id="blob" style="{cover}" download="notes.txt" {click}>save</a>'
             "<script>document.getElementById('blob').href = URL.createObjectURL(new Blob(['blob']));</script>"),
}


@pytest.mark.parametrize("kind", CLICKED.keys())
def test_a_click_on_a_download_link_writes_nothing(app, session, service, home, kind):
    _place_files(service)
    link = CLICKED[kind].format(cover=COVER, click="onclick=\"__e2eReport('clicked')\"")
    service.set_extra(expect.SERVICE_PAGE_PATH, link)
    before = _home_snapshot(home)
    app.start(expect.SERVICE_PAGE_LINK)
    wid = app.window(expect.WINDOW_TIMEOUT)
    service.wait_for_report(expect.is_top_load(expect.SERVICE_PAGE_PATH), expect.PAGE_TIMEOUT)
    session.x.click_window_centre(wid)
    service.wait_for_report(lambda r: r["kind"] == "clicked", expect.PAGE_TIMEOUT)
    # The click did start a download, and it was refused (the log names it).
    wait_until(lambda: b"download refused" in app.instances[0].stderr(), expect.PAGE_TIMEOUT,
               "the download to be refused")
    _nothing_written(home, before)
    assert app.instances[0].running()
