"""A per-test desktop session: XDG folders, private session bus, Xvfb, openbox, trayer.

The pytest process is made a child subreaper (prctl PR_SET_CHILD_SUBREAPER), so every process a
test starts stays a descendant of it even after its parent dies; what is left after the
session is stopped is a leak.
"""

from __future__ import annotations

import ctypes
import os
import shutil
import signal
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

from .wait import wait_until
from .xwin import XSession

PR_SET_CHILD_SUBREAPER = 36
APP_ID = "uz.zoq.meet.desktop"


def become_subreaper() -> None:
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


# -- process bookkeeping ----------------------------------------------------------------------
def _stat(pid: int) -> tuple[str, str, int] | None:
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            raw = f.read().decode("utf-8", "replace")
    except OSError:
        return None
    name = raw[raw.index("(") + 1 : raw.rindex(")")]
    fields = raw[raw.rindex(")") + 2 :].split()
    return name, fields[0], int(fields[1])  # name, state, ppid


def descendants(root_pid: int) -> list[int]:
    children: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        info = _stat(int(entry))
        if info is not None:
            children.setdefault(info[2], []).append(int(entry))
    found, todo = [], [root_pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def describe_process(pid: int) -> str:
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            cmd = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
    except OSError:
        cmd = ""
    info = _stat(pid)
    return f"{pid} [{info[0] if info else '?'}] {cmd[:200]}"


def reap_zombies() -> None:
    """Collects exit statuses of orphans that were re-parented to this (subreaper) process."""
    for pid in descendants(os.getpid()):
        info = _stat(pid)
        if info and info[1] == "Z" and info[2] == os.getpid():
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass


def live_descendants(ignore: set[int] = frozenset()) -> list[int]:
    reap_zombies()
    alive = []
    for pid in descendants(os.getpid()):
        info = _stat(pid)
        if info and info[1] != "Z" and pid not in ignore:
            alive.append(pid)
    return alive


def stop_process(proc: subprocess.Popen, grace: float = 5.0) -> int | None:
    if proc.poll() is None:
        try:
            proc.terminate()
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(5)
    return proc.returncode


# -- the session --------------------------------------------------------------------------------
@dataclass
class Folders:
    root: Path
    home: Path
    data: Path
    config: Path
    cache: Path
    runtime: Path
    system_data: Path

    @classmethod
    def make(cls, root: Path) -> "Folders":
        folders = cls(root, root / "home", root / "data", root / "config", root / "cache", root / "runtime",
                      root / "system-data")
        for path in (folders.home, folders.data, folders.config, folders.cache, folders.runtime,
                     folders.system_data):
            path.mkdir(parents=True, exist_ok=True)
        folders.runtime.chmod(0o700)
        folders._mirror_system_data()
        return folders

    def _mirror_system_data(self) -> None:
        # The machine's shared data (icons, schemas, MIME database) without its applications, so
        # that whatever desktop entries the machine has installed (a browser, say) cannot become
        # a handler in a test: only what the test installs under XDG_DATA_HOME counts.
        for base in (Path("/usr/local/share"), Path("/usr/share")):
            if not base.is_dir():
                continue
            for entry in base.iterdir():
                link = self.system_data / entry.name
                if entry.name != "applications" and not link.exists():
                    link.symlink_to(entry)


class DesktopSession:
    """Start with `start()`; `stop()` ends every process it started, in reverse order."""

    def __init__(self, root: Path, artifacts: Path, with_tray: bool = True, with_wm: bool = True):
        self.folders = Folders.make(root)
        self.artifacts = artifacts
        self.with_tray = with_tray
        self.with_wm = with_wm
        self.display = ""
        self.bus_address = ""
        self._procs: list[tuple[str, subprocess.Popen]] = []
        self.x: XSession | None = None
        self._logs: list = []

    # The environment every process of the test gets; nothing is inherited from the harness
    # except PATH and the locale.
    def env(self, **overrides: str | None) -> dict[str, str]:
        env = {
            "PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "HOME": str(self.folders.home),
            "XDG_DATA_HOME": str(self.folders.data),
            "XDG_CONFIG_HOME": str(self.folders.config),
            "XDG_CACHE_HOME": str(self.folders.cache),
            "XDG_RUNTIME_DIR": str(self.folders.runtime),
            "XDG_DATA_DIRS": str(self.folders.system_data),
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
        }
        for key, value in overrides.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def _log(self, name: str):
        self.artifacts.mkdir(parents=True, exist_ok=True)
        handle = open(self.artifacts / f"{name}.log", "ab")
        self._logs.append(handle)
        return handle

    def spawn(self, name: str, argv: list[str], env: dict[str, str] | None = None, **kwargs) -> subprocess.Popen:
        log = self._log(name)
        proc = subprocess.Popen(
            argv, env=env or self.env(), stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, **kwargs
        )
        self._procs.append((name, proc))
        return proc

    def start(self) -> "DesktopSession":
        self._start_bus()
        self._start_xvfb()
        self.x = XSession(self.display, self.env())
        if self.with_wm:
            self.spawn("openbox", ["openbox", "--sm-disable"])
            wait_until(self.x.wm_running, 10, "openbox to manage the display")
        if self.with_tray:
            self.spawn(
                "trayer",
                ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                 "--SetDockType", "true", "--expand", "true", "--transparent", "false"],
            )
            wait_until(self.x.tray_has_selection_owner, 10, "trayer to own the system tray selection")
        return self

    def _start_bus(self) -> None:
        socket = self.folders.runtime / "bus"
        read_fd, write_fd = os.pipe()
        proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address=unix:path={socket}",
             f"--print-address={write_fd}"],
            env=self.env(DISPLAY=None, DBUS_SESSION_BUS_ADDRESS=None),
            pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=self._log("dbus"), stderr=subprocess.STDOUT,
        )
        os.close(write_fd)
        self._procs.append(("dbus-daemon", proc))
        with os.fdopen(read_fd, "rb") as reader:
            line = reader.readline().decode().strip()
        if not line:
            raise AssertionError(f"dbus-daemon printed no address (exit status {proc.poll()})")
        self.bus_address = line

    def _start_xvfb(self) -> None:
        # -displayfd picks a free display number and tells us which; the socket is a path socket
        # under /tmp/.X11-unix and there is no TCP listener.
        read_fd, write_fd = os.pipe()
        proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
            env=self.env(DISPLAY=None), pass_fds=(write_fd,), stdin=subprocess.DEVNULL,
            stdout=self._log("xvfb"), stderr=subprocess.STDOUT,
        )
        os.close(write_fd)
        self._procs.append(("Xvfb", proc))
        with os.fdopen(read_fd, "rb") as reader:
            number = reader.readline().decode().strip()
        if not number:
            raise AssertionError(f"Xvfb did not start (exit status {proc.poll()})")
        self.display = f":{number}"

    def stop(self) -> dict[str, int | None]:
        """Stops the session's own processes (newest first); returns their exit statuses."""
        statuses = {}
        if self.x is not None:
            try:
                self.x.close()
            except Exception:  # noqa: BLE001 - the display may be gone already
                pass
            self.x = None
        for name, proc in reversed(self._procs):
            statuses[name] = stop_process(proc)
        for handle in self._logs:
            handle.close()
        return statuses

    # -- the recording system browser -----------------------------------------------------------
    def install_recording_browser(self) -> "RecordingBrowser":
        return RecordingBrowser(self)

    # -- the app, installed as a package would install it ---------------------------------------
    def install_app(self, app: str, icon: Path | None) -> None:
        applications = self.folders.data / "applications"
        applications.mkdir(parents=True, exist_ok=True)
        (applications / "zoq-meet.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=ZOQ Meet\n"
            f"Exec={app} %u\nIcon={APP_ID}\nTerminal=false\n"
            "MimeType=x-scheme-handler/zoqmeet;\nCategories=Network;VideoConference;\n"
        )
        _set_default_handler(self.folders.config, "x-scheme-handler/zoqmeet", "zoq-meet.desktop")
        if icon is not None:
            target = self.folders.data / "icons" / "hicolor" / "256x256" / "apps" / f"{APP_ID}.png"
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(icon, target)


def _set_default_handler(config: Path, mime: str, desktop_file: str) -> None:
    path = config / "mimeapps.list"
    lines = path.read_text().splitlines() if path.exists() else ["[Default Applications]"]
    lines = [line for line in lines if not line.startswith(mime + "=")]
    lines.append(f"{mime}={desktop_file}")
    path.write_text("\n".join(lines) + "\n")


class RecordingBrowser:
    """The default handler of https and http URLs; it only appends each URL to a file."""

    def __init__(self, session: DesktopSession):
        self.log = session.folders.root / "browser-opened.txt"
        # The activation variables it was started with, one "NAME=value" line each.
        self.environment_log = session.folders.root / "browser-environment.txt"
        script = session.folders.root / "record-url"
        script.write_text(f'#!/bin/sh\nprintf \'%s\\n\' "$1" >> {self.log}\n'
                          f'env | grep -E \'^(XDG_ACTIVATION_TOKEN|DESKTOP_STARTUP_ID)=\' >> {self.environment_log} || true\n')
        script.chmod(0o755)
        applications = session.folders.data / "applications"
        applications.mkdir(parents=True, exist_ok=True)
        (applications / "e2e-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Recording browser\n"
            f"Exec={script} %u\nTerminal=false\nNoDisplay=true\n"
            "MimeType=x-scheme-handler/https;x-scheme-handler/http;text/html;\n"
        )
        for mime in ("x-scheme-handler/https", "x-scheme-handler/http"):
            _set_default_handler(session.folders.config, mime, "e2e-browser.desktop")

    def environment(self) -> list[str]:
        return self.environment_log.read_text().splitlines() if self.environment_log.exists() else []

    def opened(self) -> list[str]:
        if not self.log.exists():
            return []
        return self.log.read_text().splitlines()

    def wait_for(self, url: str, timeout: float = 10.0) -> str:
        return wait_until(lambda: url if url in self.opened() else None, timeout,
                          f"the system browser to be given {url}", describe=lambda: f"opened: {self.opened()}")


# -- the app ------------------------------------------------------------------------------------
class AppProcess:
    """One started instance of the app binary, its output collected in files."""

    def __init__(self, session: DesktopSession, app: str, args: list[str | bytes], env: dict[str, str], name: str):
        self.name = name
        self.argv = [app, *args]
        self._out = session.artifacts / f"{name}.stdout"
        self._err = session.artifacts / f"{name}.stderr"
        session.artifacts.mkdir(parents=True, exist_ok=True)
        self.started = time.monotonic()
        with open(self._out, "wb") as out, open(self._err, "wb") as err:
            self.proc = subprocess.Popen(self.argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        self.ended: float | None = None

    @property
    def pid(self) -> int:
        return self.proc.pid

    def running(self) -> bool:
        return self.proc.poll() is None

    def wait(self, timeout: float) -> int:
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired as exc:
            raise AssertionError(f"{self.name} still running after {timeout:.1f}s") from exc
        if self.ended is None:
            self.ended = time.monotonic()
        return code

    @property
    def duration(self) -> float:
        return (self.ended or time.monotonic()) - self.started

    @property
    def returncode(self) -> int | None:
        return self.proc.poll()

    def stdout(self) -> bytes:
        return self._out.read_bytes()

    def stderr(self) -> bytes:
        return self._err.read_bytes()

    def stop(self) -> int | None:
        return stop_process(self.proc)


def kill_all(pids: list[int]) -> None:
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    reap_zombies()
