"""Fixtures of the end-to-end tests. Run them through tests/e2e/run, which provides the network
namespace, the test CA, /etc/hosts and the CA bundle the stand-in service needs."""

from __future__ import annotations

import os
import re
import signal
import subprocess
import time
from pathlib import Path

import pytest

from harness.service import StandInService
from harness.session import (
    AppProcess,
    DesktopSession,
    become_subreaper,
    describe_process,
    kill_all,
    live_descendants,
)
from harness.wait import wait_until
from harness.wayland import SwaySession

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
ARTIFACTS = HERE / "artifacts"
DEFAULT_APP = "/work/main/build/app/zoq-meet"
TITLE = "ZOQ Meet"
TEST_TIME_LIMIT = 240


def pytest_addoption(parser):
    parser.addoption("--app", default=DEFAULT_APP, help="path of the zoq-meet binary under test")
    parser.addoption("--deb-dir", default=None, help="folder holding the zoq-meet .deb (install tests)")


def pytest_configure(config):
    become_subreaper()


@pytest.fixture(scope="session")
def run_dir() -> Path:
    path = os.environ.get("ZOQ_E2E_RUN_DIR")
    if not path or not os.environ.get("ZOQ_E2E_CERT"):
        pytest.exit("run the end-to-end tests through tests/e2e/run (it sets up the network namespace)", 2)
    return Path(path)


def _safe_name(nodeid: str) -> str:
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", nodeid.split("::", 1)[-1])[:120]


@pytest.fixture(autouse=True)
def no_leaks(request):
    """Fails the test if any process it started is still alive once its session has stopped.

    Set up first, so it is torn down last, after the app and the session fixtures.
    """
    before = set(live_descendants())

    def on_alarm(signum, frame):
        raise TimeoutError(f"test ran longer than {TEST_TIME_LIMIT}s")

    previous = signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(TEST_TIME_LIMIT)
    yield
    signal.alarm(0)
    signal.signal(signal.SIGALRM, previous)
    try:
        wait_until(lambda: not live_descendants(before), 8, "every process of the test to end")
    except AssertionError:
        left = live_descendants(before)
        described = [describe_process(pid) for pid in left]
        kill_all(left)
        pytest.fail("processes left behind by the test:\n  " + "\n  ".join(described), pytrace=False)


@pytest.fixture
def artifacts(request) -> Path:
    path = ARTIFACTS / _safe_name(request.node.nodeid)
    path.mkdir(parents=True, exist_ok=True)
    for old in path.iterdir():
        if old.is_file():
            old.unlink()
    return path


@pytest.fixture
def service(run_dir) -> StandInService:
    server = StandInService(os.environ["ZOQ_E2E_CERT"], os.environ["ZOQ_E2E_KEY"]).start()
    yield server
    server.stop()


def _make_session(request, run_dir: Path, artifacts: Path, with_tray: bool) -> DesktopSession:
    root = run_dir / f"t{time.monotonic_ns()}"
    session = DesktopSession(root, artifacts, with_tray=with_tray).start()
    request.addfinalizer(session.stop)
    return session


@pytest.fixture
def session(request, run_dir, artifacts) -> DesktopSession:
    """Display, window manager, tray host and private session bus; all stopped after the test."""
    with_tray = request.node.get_closest_marker("no_tray") is None
    return _make_session(request, run_dir, artifacts, with_tray)


@pytest.fixture
def sway(request, run_dir, artifacts) -> SwaySession:
    """A Wayland session (sway headless) with a private session bus; sway's
    focus_on_window_activation is the test's parameter when it has one ("urgent" otherwise)."""
    root = run_dir / f"t{time.monotonic_ns()}"
    session = SwaySession(root, artifacts, getattr(request, "param", "urgent")).start()
    request.addfinalizer(session.stop)
    return session


@pytest.fixture
def browser(session):
    return session.install_recording_browser()


@pytest.fixture
def app_path(request) -> str:
    path = request.config.getoption("--app")
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        pytest.skip(f"the app binary {path} does not exist (build zoq-meet or pass --app)")
    return path


@pytest.fixture(scope="session")
def app_icon(run_dir) -> Path:
    icon = REPO / "assets" / "desktop" / "icon.png"
    if icon.is_file():
        return icon
    # Until the project's icon exists: any 256x256 PNG stands in for it.
    stand_in = run_dir / "stand-in-icon.png"
    if not stand_in.exists():
        subprocess.run(["convert", "-size", "256x256", "xc:#1d5d9b", str(stand_in)], check=True)
    return stand_in


class AppDriver:
    """Starts the app binary in the test's session and finds its window."""

    def __init__(self, session: DesktopSession, path: str, icon: Path):
        self.session = session
        self.path = path
        self.icon = icon
        self.instances: list[AppProcess] = []
        self.installed = False

    def install(self, icon: bool = True) -> None:
        self.session.install_app(self.path, self.icon if icon else None)
        self.installed = True

    def start(self, *args: str | bytes, icon: bool = True, **env: str | None) -> AppProcess:
        """The first instance; installs the app (with or without its icon) on first use."""
        if not self.installed:
            self.install(icon)
        proc = AppProcess(self.session, self.path, list(args), self.session.env(**env), f"app{len(self.instances)}")
        self.instances.append(proc)
        return proc

    def second(self, *args: str | bytes, token: bool = True, timeout: float = 5.0, **env: str | None) -> AppProcess:
        """A second start with `args` and an activation token; waits (bounded) for it to end."""
        if token:
            env.setdefault("DESKTOP_STARTUP_ID", f"e2e-second-start_TIME{self.session.x.server_time()}")
        proc = self.start(*args, **env)
        proc.wait(timeout)
        return proc

    def window(self, timeout: float = 15.0) -> int:
        return self.session.x.wait_for_window(TITLE, timeout)

    def screenshot(self, name: str, wid: int | None = None) -> str:
        return self.session.x.screenshot(str(self.session.artifacts / f"{name}.png"), wid)


@pytest.fixture
def app(session, app_path, app_icon, browser) -> AppDriver:
    driver = AppDriver(session, app_path, app_icon)
    yield driver
    for proc in driver.instances:
        proc.stop()
