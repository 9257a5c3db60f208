"""Fixtures of the Windows tests: zoq-meet.exe under Wine on Xvfb with the stand-in engine."""

from __future__ import annotations

import fcntl
import os
import shutil
import sys
import tempfile
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
# The end-to-end harness's X and waiting helpers, used as they are.
sys.path.insert(0, str(HERE.parent / "e2e"))

from harness.session import become_subreaper, describe_process, kill_all, live_descendants  # noqa: E402
from harness.wait import wait_until  # noqa: E402
from winharness import StandInEngine, WinApp, WineDesktop, make_prefix  # noqa: E402


def pytest_addoption(parser):
    parser.addoption("--exe", help="zoq-meet.exe under test")
    parser.addoption("--standin", help="the stand-in engine (WebView2Loader.dll built for the tests)")
    parser.addoption("--loader", help="the SDK's real WebView2Loader.dll")
    parser.addoption("--driver", help="win_driver.exe")
    parser.addoption("--recorder", help="url_recorder.exe")


# Where the run's template Wine prefix is made (see prefix_template); set by the process that
# starts the run, inherited by its workers when the tests run several at a time.
TEMPLATE_FOLDER = "ZOQ_WIN_TEST_PREFIX_TEMPLATE"


def pytest_configure(config):
    # Every process a test starts (Wine's own included) stays a descendant of pytest, so that one
    # left behind is seen.
    become_subreaper()
    if not hasattr(config, "workerinput"):
        os.environ[TEMPLATE_FOLDER] = tempfile.mkdtemp(prefix="zoq-win-template-")


def pytest_unconfigure(config):
    if not hasattr(config, "workerinput"):
        shutil.rmtree(os.environ.pop(TEMPLATE_FOLDER), ignore_errors=True)


@pytest.fixture(autouse=True)
def no_leaks():
    """Fails the test if any process it started outlives it (set up first, torn down last)."""
    before = set(live_descendants())
    yield
    try:
        wait_until(lambda: not live_descendants(before), 30, "every process of the test to end")
    except AssertionError:
        left = live_descendants(before)
        described = [describe_process(pid) for pid in left]
        kill_all(left)
        pytest.fail("processes left behind by the test:\n  " + "\n  ".join(described), pytrace=False)


def _option(request, name: str) -> Path:
    value = request.config.getoption(name)
    if not value or not Path(value).is_file():
        pytest.skip(f"--{name} is missing")
    return Path(value).resolve()


@pytest.fixture
def root():
    path = Path(tempfile.mkdtemp(prefix="zoq-win-"))
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture(scope="session")
def prefix_template() -> Path:
    """A fresh Wine prefix made once per run, by the first test process that needs it while the
    others wait; each test gets a copy of its own, which costs far less than Wine's first-run
    set-up of a prefix."""
    folder = Path(os.environ[TEMPLATE_FOLDER])
    with open(folder / "lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (folder / "ready").exists():
            make_prefix(folder)
            (folder / "ready").touch()
    return folder


@pytest.fixture
def desktop(request, root, prefix_template):
    desktop = WineDesktop(root, template=prefix_template).start()
    yield desktop
    desktop.stop()


@pytest.fixture
def engine():
    engine = StandInEngine()
    yield engine
    engine.close()


@pytest.fixture
def browser_log(request, desktop) -> Path:
    """The prefix's http and https handler: the recorder, which appends each address to a file."""
    recorder = _option(request, "recorder")
    log = desktop.root / "browser.log"
    # Per user, as an installation would register it, and machine-wide too, so that Wine's own
    # browser (winebrowser, which hands addresses to the Linux desktop) is never the one started.
    for hive in ("HKCU", "HKLM"):
        for scheme in ("http", "https"):
            desktop.registry_add(rf"{hive}\Software\Classes\{scheme}\shell\open\command", None,
                                 f'"{desktop_path(recorder)}" "{desktop_path(log)}" "%1"')
    return log


def desktop_path(path: Path) -> str:
    return "Z:" + str(path).replace("/", "\\")


@pytest.fixture
def app(request, desktop, engine, browser_log):
    app = WinApp(desktop, _option(request, "exe"), _option(request, "standin"), _option(request, "driver"), engine)
    yield app
    app.stop()
