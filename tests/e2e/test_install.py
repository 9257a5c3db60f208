"""The Debian package, unpacked into a throwaway root (the machine itself is not changed): its
desktop files validate, the desktop finds it as the zoqmeet: handler, and links opened through the
desktop start the installed program and then reach it while it runs."""

from __future__ import annotations

import os
import struct
import subprocess
from pathlib import Path

import pytest

from harness import expect
from harness.session import descendants
from harness.wait import stays, wait_until

pytestmark = pytest.mark.install

APP_ID = "uz.zoq.meet.desktop"
DESKTOP_FILE = "zoq-meet.desktop"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
OTHER_LINK = "zoqmeet://open"


@pytest.fixture(scope="module")
def deb(request) -> Path:
    folder = request.config.getoption("--deb-dir")
    if not folder:
        pytest.skip("no --deb-dir given (the install tests run from CTest after cpack)")
    debs = sorted(Path(folder).glob("zoq-meet_*.deb"))
    assert len(debs) == 1, f"expected one zoq-meet .deb in {folder}, found {debs}"
    return debs[0]


def _trigger_interest(path: str) -> str:
    """The package whose dpkg trigger watches `path` on this machine."""
    for line in Path("/var/lib/dpkg/triggers/File").read_text().splitlines():
        watched, _, package = line.partition(" ")
        if watched == path:
            return package.split("/")[0]
    raise AssertionError(f"no dpkg trigger watches {path}")


def _run_desktop_database_trigger(usr: Path) -> None:
    """What desktop-file-utils' trigger runs when a package adds or removes a desktop file."""
    assert _trigger_interest("/usr/share/applications") == "desktop-file-utils"
    subprocess.run(["update-desktop-database", "-q", str(usr / "share" / "applications")], check=True)


@pytest.fixture
def root(deb, tmp_path) -> Path:
    """The package unpacked into its own root, as dpkg and its triggers would leave it."""
    target = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", str(deb), str(target)], check=True)
    _run_desktop_database_trigger(target / "usr")
    return target


def _desktop_env(session, root: Path) -> dict[str, str]:
    return session.env(
        PATH=f"{root / 'usr' / 'bin'}:{os.environ.get('PATH', '/usr/bin:/bin')}",
        XDG_DATA_DIRS=f"{root / 'usr' / 'share'}:/usr/share",
    )


def _png_size(path: Path) -> tuple[int, int]:
    header = path.read_bytes()[:24]
    assert header[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG"
    return struct.unpack(">II", header[16:24])


def test_package_files_are_in_place_and_validate(root):
    usr = root / "usr"
    assert (usr / "bin" / "zoq-meet").stat().st_mode & 0o111
    assert (usr / "lib" / "zoq-meet" / "libzoq-meet.so").is_file()
    assert (usr / "lib" / "zoq-meet" / "web-extensions" / "libshell-web-extension.so").is_file()

    desktop = usr / "share" / "applications" / DESKTOP_FILE
    subprocess.run(["desktop-file-validate", str(desktop)], check=True)
    entry = dict(line.split("=", 1) for line in desktop.read_text().splitlines() if "=" in line)
    assert entry["Exec"] == "zoq-meet %u"
    assert entry["MimeType"] == "x-scheme-handler/zoqmeet;"
    assert entry["Icon"] == APP_ID

    # The metadata file on its own, then the whole tree (its launchable and icon must exist).
    subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic",
                    str(usr / "share" / "metainfo" / f"{APP_ID}.metainfo.xml")], check=True)
    subprocess.run(["appstreamcli", "validate-tree", "--no-net", str(root)], check=True)

    for size in ICON_SIZES:
        icon = usr / "share" / "icons" / "hicolor" / f"{size}x{size}" / "apps" / f"{APP_ID}.png"
        assert _png_size(icon) == (size, size)
    assert (usr / "share" / "icons" / "hicolor" / "scalable" / "apps" / f"{APP_ID}.svg").is_file()


def test_desktop_names_the_package_as_the_zoqmeet_handler_until_it_is_removed(session, root, deb):
    env = _desktop_env(session, root)

    def handlers() -> str:
        return subprocess.run(["gio", "mime", "x-scheme-handler/zoqmeet"], env=env, check=True,
                              capture_output=True, text=True).stdout

    shown = handlers()
    assert f"Default application for “x-scheme-handler/zoqmeet”: {DESKTOP_FILE}" in shown, shown
    assert f"Registered applications:\n\t{DESKTOP_FILE}\n" in shown, shown

    # Removal: the package's files go, the trigger runs again, and the handler is gone.
    listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(deb)], check=True, capture_output=True).stdout
    names = subprocess.run(["tar", "-t"], input=listing, check=True, capture_output=True).stdout.decode().split()
    for name in names:
        path = root / name
        if path.is_file():
            path.unlink()
    _run_desktop_database_trigger(root / "usr")
    assert DESKTOP_FILE not in handlers()


def _installed_program(root: Path) -> list[int]:
    program = str(root / "usr" / "bin" / "zoq-meet")
    found = []
    for pid in descendants(os.getpid()):
        try:
            if os.readlink(f"/proc/{pid}/exe") == program:
                found.append(pid)
        except OSError:
            pass
    return found


def _gio_open(env: dict[str, str], link: str) -> None:
    subprocess.run(["gio", "open", link], env=env, check=True, timeout=expect.SECOND_START_LIMIT + 5)


def test_links_opened_by_the_desktop_reach_the_installed_program(session, service, root):
    env = _desktop_env(session, root)
    _gio_open(env, expect.SERVICE_PAGE_LINK)
    try:
        wid = session.x.wait_for_window(expect.TITLE, expect.WINDOW_TIMEOUT)
        service.wait_for_request(lambda r: r.path == expect.SERVICE_PAGE_PATH, expect.PAGE_TIMEOUT)
        report = service.wait_for_report(expect.is_top_load(expect.SERVICE_PAGE_PATH), expect.PAGE_TIMEOUT)
        assert expect.zoq_desktop_of(report) == expect.ZOQ_DESKTOP
        [program] = wait_until(lambda: _installed_program(root), 5, "the installed program to run")
        # The icon comes from the package's hicolor folder: the tray icon exists.
        session.x.wait_for_tray_icon(wid)

        # Another link, opened while the program runs: the second start hands it over and ends;
        # the running instance keeps its page and brings its window back.
        session.x.minimise(wid)
        session.x.wait_state(wid, lambda s: s.minimised, "the window to be minimised")
        _gio_open(env, OTHER_LINK)
        session.x.wait_state(wid, lambda s: s.viewable and not s.minimised, "the window to be shown")
        wait_until(lambda: _installed_program(root) == [program], 5, "the second start to end")
        stays(lambda: _installed_program(root) == [program], expect.QUIET_PERIOD, "one program process")
        assert [r.path for r in service.page_requests()] == [expect.SERVICE_PAGE_PATH]
    finally:
        for pid in _installed_program(root):
            os.kill(pid, 15)
        wait_until(lambda: not _installed_program(root), 10, "the installed program to end")
