"""Fixtures of the installer tests: one Wine prefix on one virtual display for the whole session,
brought back to "nothing installed" before each test."""

from __future__ import annotations

import json
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
sys.path.insert(0, str(HERE.parent.parent / "e2e"))

from harness.session import become_subreaper, describe_process, kill_all, live_descendants  # noqa: E402
from harness.wait import wait_until  # noqa: E402
from winharness import StandInEngine, WineDesktop  # noqa: E402
from installation import Installation  # noqa: E402


def pytest_addoption(parser):
    parser.addoption("--installer", help="zoq-meet-setup-<version>.exe under test")
    parser.addoption("--portable", help="the portable zip under test")
    parser.addoption("--recipe", help="installer.json: how the build ran makensis")
    parser.addoption("--standin", help="the stand-in engine (WebView2Loader.dll built for the tests)")


def pytest_configure(config):
    become_subreaper()


def option_path(config, name: str) -> Path:
    value = config.getoption(name)
    if not value or not Path(value).is_file():
        pytest.skip(f"--{name} is missing")
    return Path(value).resolve()


@pytest.fixture(scope="session")
def recipe(pytestconfig) -> dict:
    return json.loads(option_path(pytestconfig, "recipe").read_text())


@pytest.fixture(scope="session")
def installer(pytestconfig) -> Path:
    return option_path(pytestconfig, "installer")


@pytest.fixture(scope="session")
def standin(pytestconfig) -> Path:
    return option_path(pytestconfig, "standin")


@pytest.fixture(scope="session")
def session_root():
    path = Path(tempfile.mkdtemp(prefix="zoq-installer-"))
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture(scope="session")
def desktop(session_root):
    before = set(live_descendants())
    desktop = WineDesktop(session_root).start()
    yield desktop
    desktop.stop()
    try:
        wait_until(lambda: not live_descendants(before), 15, "every process of the session to end")
    except AssertionError:
        left = live_descendants(before)
        described = [describe_process(pid) for pid in left]
        kill_all(left)
        pytest.fail("processes left behind by the installer tests:\n  " + "\n  ".join(described),
                    pytrace=False)


@pytest.fixture(scope="session")
def installation(desktop) -> Installation:
    return Installation(desktop)


@pytest.fixture
def clean(installation):
    """Nothing installed, no profile, no engine keys: before the test and after it."""
    installation.reset()
    yield installation
    installation.stop_programs()
    installation.reset()


@pytest.fixture
def engine():
    engine = StandInEngine()
    yield engine
    engine.close()


@pytest.fixture(scope="session")
def build_variant(recipe, session_root):
    """Builds the same installer script with some definitions changed (a lower version, other
    files); returns the installer's path."""
    made: dict[tuple, Path] = {}

    def build(**changes: str | Path) -> Path:
        key = tuple(sorted((k, str(v)) for k, v in changes.items()))
        if key in made:
            return made[key]
        defines = {**recipe["defines"], **{k: str(v) for k, v in changes.items()}}
        out = session_root / "variants" / f"zoq-meet-variant-{len(made)}.exe"
        out.parent.mkdir(exist_ok=True)
        command = [recipe["makensis"], *recipe["options"],
                   *[f"-D{k}={v}" for k, v in defines.items()], f"-DOUTFILE={out}", recipe["script"]]
        result = subprocess.run(command, capture_output=True, timeout=120)
        assert result.returncode == 0, result.stdout.decode()[-3000:] + result.stderr.decode()[-3000:]
        made[key] = out
        return out

    return build
