"""Folders the engine cannot use never leave a blank window or an engine crash. Where only the
app's own profile folders are unusable, the app warns in one line and runs without keeping
anything; where the user's data or cache folder itself is (a file, a full disk), the engine's
sandbox cannot start, and the app ends with its own one-line message."""

from __future__ import annotations

import stat
import subprocess
from pathlib import Path

import pytest

from harness import expect
from harness.session import APP_ID
from harness.wait import stays, wait_until
from harness.xwin import colour_pixels, unique_colours

BUTTON_BLUE = "#1456dd"
WARNING = b"ZOQ Meet: profile unavailable, nothing is kept after this run: "


def _runs_without_a_profile(app, session, service, proc) -> None:
    wid = app.window(expect.WINDOW_TIMEOUT)
    wait_until(lambda: colour_pixels(app.screenshot("launcher", wid), BUTTON_BLUE) > 2000, expect.PAGE_TIMEOUT,
               "the launcher page to be drawn")
    app.second(expect.SERVICE_PAGE_LINK)
    service.wait_for_report(expect.is_top_load(expect.SERVICE_PAGE_PATH), expect.PAGE_TIMEOUT)
    assert proc.running()
    lines = proc.stderr().splitlines()
    warnings = [line for line in lines if line.startswith(WARNING)]
    assert len(warnings) == 1, lines
    session.x.request_close(wid)  # a service page is shown: the app ends, normally
    assert proc.wait(expect.EXIT_TIMEOUT) == 0


def _ends_with_one_line(app, session, proc, *expected: bytes) -> None:
    # The line is shown in a window too, for a user with no terminal; the end waits for it.
    message = session.x.wait_for_window(expect.TITLE, expect.WINDOW_TIMEOUT)
    wait_until(lambda: unique_colours(app.screenshot("message", message)) > 16, expect.PAGE_TIMEOUT,
               "the message to be drawn")
    stays(proc.running, 1.0, "the app waiting while its message is shown")
    session.x.request_close(message)
    assert proc.wait(expect.EXIT_TIMEOUT) == -6  # SIGABRT: the abnormal end of a fatal failure
    lines = proc.stderr().splitlines()
    assert len(lines) == 1, lines
    assert lines[0].startswith(expect.FATAL_PREFIX.encode() + b"the web engine cannot use "), lines
    for text in expected:
        assert text in lines[0], lines


def test_own_profile_folders_that_are_files(app, session, service):
    for base in (session.folders.data, session.folders.cache):
        (base / APP_ID).write_text("not a folder\n")
    proc = app.start()
    _runs_without_a_profile(app, session, service, proc)


@pytest.mark.parametrize("which", ["XDG_DATA_HOME", "XDG_CACHE_HOME"])
def test_data_or_cache_folder_that_is_a_file(app, session, which):
    not_a_folder = session.folders.root / "not-a-folder"
    not_a_folder.write_text("not a folder\n")
    proc = app.start(**{which: str(not_a_folder)})
    _ends_with_one_line(app, session, proc, str(not_a_folder).encode(), b"not a folder")


@pytest.fixture
def full_data_and_cache_folders(app, session):
    """A tiny tmpfs over the data and cache folders (the app installed first), filled up."""
    app.install()
    mounts: list[Path] = []
    for folder in (session.folders.data, session.folders.cache):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(folder)], check=True)
        mounts.append(folder)
        subprocess.run(["dd", "if=/dev/zero", f"of={folder / 'filler'}", "bs=4k"], capture_output=True)
    yield mounts
    for folder in mounts:
        subprocess.run(["umount", "-l", str(folder)], check=False)


def test_full_disk_under_the_data_and_cache_folders(app, session, full_data_and_cache_folders):
    proc = app.start()
    _ends_with_one_line(app, session, proc, b"no space left")


@pytest.fixture
def full_profile_folders(session):
    """A tiny tmpfs over the app's own data and cache folders only, filled up."""
    mounts: list[Path] = []
    for base in (session.folders.data, session.folders.cache):
        folder = base / APP_ID
        folder.mkdir(parents=True, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(folder)], check=True)
        mounts.append(folder)
        subprocess.run(["dd", "if=/dev/zero", f"of={folder / 'filler'}", "bs=4k"], capture_output=True)
    yield mounts
    for folder in mounts:
        subprocess.run(["umount", "-l", str(folder)], check=False)


def test_full_disk_under_the_profile_folders(app, session, service, full_profile_folders):
    proc = app.start()
    _runs_without_a_profile(app, session, service, proc)


# A page of the service that leaves a cookie which outlives the run, as a session's does.
SETS_A_COOKIE = ("<script>document.cookie = 'session=e2e; max-age=3600; path=/; secure';"
                 "__e2eReport('cookie-set');</script>")


def test_a_fresh_profile_is_the_users_alone_and_a_wider_one_is_tightened(app, session, service):
    """The profile holds the service's session: other local users may read none of it."""
    profile = session.folders.data / APP_ID
    service.set_extra(expect.SERVICE_PAGE_PATH, SETS_A_COOKIE)
    proc = app.start(expect.SERVICE_PAGE_LINK)
    wid = app.window(expect.WINDOW_TIMEOUT)
    service.wait_for_report(lambda r: r.get("kind") == "cookie-set", expect.PAGE_TIMEOUT)
    cookies = profile / "cookies.sqlite"
    wait_until(cookies.exists, expect.PAGE_TIMEOUT, "the engine's cookie file")
    modes = {path.name: stat.S_IMODE(path.stat().st_mode) for path in (profile, cookies)}
    assert modes == {APP_ID: 0o700, "cookies.sqlite": 0o600}, {k: oct(v) for k, v in modes.items()}
    session.x.request_close(wid)
    assert proc.wait(expect.EXIT_TIMEOUT) == 0

    # Left wider by an earlier version: tightened at the next start.
    profile.chmod(0o755)
    cookies.chmod(0o644)
    proc = app.start(expect.SERVICE_PAGE_LINK)
    app.window(expect.WINDOW_TIMEOUT)
    assert stat.S_IMODE(profile.stat().st_mode) == 0o700
    assert stat.S_IMODE(cookies.stat().st_mode) == 0o600
    assert proc.running()
