"""The Windows executable under Wine on a virtual display, and the stand-in engine's line to the
test. Every test gets its own X display (Xvfb, openbox, trayer) and its own Wine prefix; the
prefix's wineserver and every process of the test are ended afterwards."""

from __future__ import annotations

import json
import os
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path
from typing import Callable

from harness.wait import wait_until
from harness.xwin import XSession

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
# One run of the window inspector; a run that overruns it is ended and the inspector asked again.
INSPECTOR_RUN_SECONDS = 30


def z_path(path: Path | str) -> str:
    """A Linux path as Wine's Windows programs see it (drive Z: is the root)."""
    return "Z:" + str(path).replace("/", "\\")


def end_programs(programs: list[subprocess.Popen]) -> None:
    """Kills the programs still running, also those a test paused (SIGSTOP) to play a hung one."""
    for proc in programs:
        if proc.poll() is None:
            try:
                os.kill(proc.pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
            proc.kill()
            proc.wait(10)


class StandInEngine:
    """The test's end of the stand-in engine's TCP line: reports come in, requests go out."""

    def __init__(self):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.events: list[dict] = []
        self.replies: dict[int, dict] = {}
        self.lock = threading.Condition()
        self.connection: socket.socket | None = None
        self.next_id = 0
        self.closed = False
        threading.Thread(target=self._accept, daemon=True).start()

    @property
    def address(self) -> str:
        return f"127.0.0.1:{self.port}"

    def _accept(self):
        while not self.closed:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            with self.lock:
                self.connection = connection
                self.lock.notify_all()
            threading.Thread(target=self._read, args=(connection,), daemon=True).start()

    def _read(self, connection: socket.socket):
        buffer = b""
        while True:
            try:
                chunk = connection.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            buffer += chunk
            while b"\n" in buffer:
                line, buffer = buffer.split(b"\n", 1)
                message = json.loads(line)
                with self.lock:
                    if "reply" in message:
                        self.replies[message["reply"]] = message
                    else:
                        self.events.append(message)
                    self.lock.notify_all()

    def request(self, op: str, timeout: float = 30.0, **fields) -> dict:
        deadline = time.monotonic() + timeout
        with self.lock:
            # Waits on the condition, which lets the accepting thread take the lock meanwhile.
            if not self.lock.wait_for(lambda: self.connection is not None, timeout):
                raise AssertionError(f"the stand-in engine did not connect within {timeout:.0f} s")
            self.next_id += 1
            ident = self.next_id
            connection = self.connection
        connection.sendall((json.dumps({"id": ident, "op": op, **fields}) + "\n").encode())
        with self.lock:
            while ident not in self.replies:
                left = deadline - time.monotonic()
                if left <= 0:
                    recent = [e for e in self.events[-5:]]
                    raise AssertionError(f"the stand-in engine did not answer {op} {fields}; "
                                         f"its latest reports: {recent}")
                self.lock.wait(left)
            return self.replies.pop(ident)

    def wait_event(self, name: str, predicate=lambda e: True, timeout: float = 90.0, after: int = 0) -> dict:
        def find():
            with self.lock:
                for event in self.events[after:]:
                    if event["event"] == name and predicate(event):
                        return event
            return None

        return wait_until(find, timeout, f"the stand-in engine's report {name!r}",
                          describe=lambda: f"reports: {[e['event'] for e in self.events]}")

    def named(self, name: str) -> list[dict]:
        with self.lock:
            return [e for e in self.events if e["event"] == name]

    def mark(self) -> int:
        with self.lock:
            return len(self.events)

    def close(self):
        self.closed = True
        self.server.close()
        if self.connection:
            self.connection.close()


def _wine_env(root: Path, **extra: str) -> dict[str, str]:
    """The environment of a Wine program whose home is `root` and prefix `root/prefix`."""
    env = {
        "PATH": "/usr/bin:/bin",
        "HOME": str(root),
        "WINEPREFIX": str(root / "prefix"),
        "WINEDEBUG": "-all",
        # Wine turns the command line into UTF-16 with the locale's character set: without a
        # UTF-8 locale a non-ASCII argument arrives garbled ("café" as "cafC)").
        "LANG": "C.UTF-8",
        # Nothing here needs Mono or Gecko; Wine would offer to install them.
        "WINEDLLOVERRIDES": "mscoree=;mshtml=",
    }
    env.update(extra)
    return env


def make_prefix(root: Path) -> None:
    """A fresh Wine prefix in `root/prefix` (home `root`), its wineserver ended afterwards."""
    env = _wine_env(root)
    # Wine's own set-up of a fresh prefix failed now and then on a busy machine (status 53);
    # it is Wine's, not the program's, so a second attempt with a fresh wineserver is fair.
    failure = ""
    for attempt in (1, 2):
        try:
            made = subprocess.run([WINE, "wineboot", "--init"], env=env, capture_output=True, timeout=300)
            failure = f"status {made.returncode}: {made.stderr[-2000:]!r}"
        except subprocess.TimeoutExpired:
            made, failure = None, "no end within 300 s"
        made_it = made is not None and made.returncode == 0
        if not made_it:
            subprocess.run([WINESERVER, "-k"], env=env, capture_output=True, timeout=60)
        # The registry is complete on disk once the wineserver has ended.
        subprocess.run([WINESERVER, "-w"], env=env, capture_output=True, timeout=60)
        if made_it:
            return
    raise AssertionError(f"wineboot --init failed ({failure})")


def copy_prefix(template: Path, root: Path) -> None:
    """A copy of the prefix made by make_prefix(template) in `root/prefix`, home `root`. Wine links
    the user's folders (Desktop, Documents, ...) to the home folder: the copy's links are pointed
    at its own home."""
    subprocess.run(["cp", "-a", str(template / "prefix"), str(root / "prefix")], check=True, timeout=300)
    for link in (root / "prefix" / "drive_c" / "users").rglob("*"):
        if link.is_symlink() and Path(os.readlink(link)) == template:
            link.unlink()
            link.symlink_to(root)


class WineDesktop:
    """Xvfb, a window manager and a tray host on a display of their own, and a Wine prefix: a copy
    of `template` (see make_prefix) when given, which saves Wine's first-run set-up, else made
    afresh."""

    def __init__(self, root: Path, with_tray: bool = True, template: Path | None = None):
        self.root = root
        self.prefix = root / "prefix"
        self.template = template
        self.processes: list[subprocess.Popen] = []
        self.with_tray = with_tray
        self.display = ""
        self.x: XSession | None = None

    def env(self, **extra: str) -> dict[str, str]:
        return _wine_env(self.root, DISPLAY=self.display, **extra)

    def start(self) -> "WineDesktop":
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                                 "-nolisten", "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.processes.append(xvfb)
        with os.fdopen(read_end) as f:
            self.display = ":" + f.readline().strip()
        self.processes.append(subprocess.Popen(["openbox"], env=self.env(), stderr=subprocess.DEVNULL))
        if self.with_tray:
            self.processes.append(subprocess.Popen(
                ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                 "--heighttype", "pixel", "--height", "32"], env=self.env(), stderr=subprocess.DEVNULL))
        self.x = XSession(self.display, self.env())
        wait_until(self.x.wm_running, 30, "openbox to run")
        self._make_prefix()
        return self

    def _make_prefix(self) -> None:
        if self.template is not None:
            copy_prefix(self.template, self.root)
        else:
            make_prefix(self.root)

    def wine(self, *args: str, timeout: float = 120, **env: str) -> subprocess.CompletedProcess:
        return subprocess.run([WINE, *args], env=self.env(**env), capture_output=True, timeout=timeout)

    def registry_add(self, key: str, value: str | None, data: str) -> None:
        command = ["reg", "add", key] + (["/ve"] if value is None else ["/v", value]) + ["/d", data, "/f"]
        result = self.wine(*command)
        assert result.returncode == 0, result.stderr

    def press_key_in_window(self, title: str, key: str, timeout: float = 10) -> None:
        """Sends a key to the window titled `title`. Wine may replace a new window's X window, so
        a failed send is tried again on the current one."""
        failures = []

        def release_keys() -> None:
            # A key that closes its window loses its sent release with the window, and Wine, which
            # keeps key states for the whole session, then takes the key for held: the next
            # program's first dialog in this session was seen to end at once as if it had been
            # pressed again. A real release, to whichever window has the focus, clears that.
            try:
                self.x.xdotool("keyup", key)
            except AssertionError as failure:
                failures.append(str(failure))

        def press():
            try:
                window = self.x.wait_for_window(title, timeout)
                self.x.xdotool("windowfocus", str(window))
                self.x.xdotool("key", "--window", str(window), key)
                release_keys()
                return True
            except AssertionError as failure:
                failures.append(str(failure))
                # The key may have landed before Wine dropped the X window: then it is gone.
                return not self.x.windows_titled(title, viewable_only=True)

        wait_until(press, timeout, f"a key press in the window {title!r}",
                   describe=lambda: "\n".join(failures[-3:]))

    def stop(self) -> None:
        if self.x:
            self.x.close()
        subprocess.run([WINESERVER, "-k"], env=self.env(), capture_output=True, timeout=30)
        subprocess.run([WINESERVER, "-w"], env=self.env(), capture_output=True, timeout=30)
        for proc in reversed(self.processes):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(5)


class WinApp:
    """The executable, copied into the test's folder beside the loader DLL the test chooses."""

    def __init__(self, desktop: WineDesktop, exe: Path, loader: Path | None, driver: Path,
                 engine: StandInEngine | None):
        self.desktop = desktop
        self.folder = desktop.root / "app"
        self.folder.mkdir(exist_ok=True)
        self.exe = self.folder / "zoq-meet.exe"
        self.exe.write_bytes(exe.read_bytes())
        if loader:
            (self.folder / "WebView2Loader.dll").write_bytes(loader.read_bytes())
        self.driver = driver
        self.engine = engine
        self.instances: list[subprocess.Popen] = []
        # The stand-in engine's choices for this test (which runtime it plays).
        self.extra_env: dict[str, str] = {}

    def env(self) -> dict[str, str]:
        extra = {"ZOQ_WIN_STANDIN_CONTROL": self.engine.address} if self.engine else {}
        return self.desktop.env(**extra, **self.extra_env)

    def start(self, *args: str, cwd: Path | None = None) -> subprocess.Popen:
        proc = subprocess.Popen([WINE, str(self.exe), *args], env=self.env(), cwd=cwd or self.folder,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.instances.append(proc)
        return proc

    def windows(self, timeout: float = 60) -> list[dict]:
        """The session's top-level windows, as the inspector reports them. The inspector is a Wine
        program of its own: on a loaded machine a run may overrun its bound or end without an
        answer, so it is asked again until it answers; a missing answer is never taken for "no
        windows". Fails after `timeout` seconds without one."""
        failures: list[str] = []

        def ask() -> tuple[list[dict]] | None:
            try:
                out = subprocess.run([WINE, str(self.driver)], env=self.desktop.env(), capture_output=True,
                                     timeout=INSPECTOR_RUN_SECONDS)
            except subprocess.TimeoutExpired:
                failures.append(f"no answer within {INSPECTOR_RUN_SECONDS} s")
                return None
            text = out.stdout.decode("utf-8", "replace")
            if out.returncode != 0:
                failures.append(f"status {out.returncode}: {out.stderr[-500:]!r}")
                return None
            try:
                answer = json.loads(text)
            except json.JSONDecodeError:
                failures.append(f"not a complete answer: {text[-500:]!r}")
                return None
            return (answer,)  # in a tuple: an empty list is an answer too

        (answer,) = wait_until(ask, timeout, "an answer from the window inspector", interval=0.5,
                               describe=lambda: "\n".join(failures[-3:]))
        return answer

    def window(self, title: str = "ZOQ Meet", cls: str = "ShellWebViewWindow") -> dict | None:
        """The main window as the inspector reports it now; None when the session has no such
        window."""
        for window in self.windows():
            if window["title"] == title and window["class"] == cls:
                return window
        return None

    def wait_window(self, what: str, predicate: Callable[[dict], bool] = lambda window: True,
                    timeout: float = 30, title: str = "ZOQ Meet", cls: str = "ShellWebViewWindow") -> dict:
        """Polls until the main window exists and `predicate` holds for it; returns it. A window
        not (yet) reported is asked for again, never looked into."""
        seen: list[dict | None] = [None]

        def check() -> dict | None:
            seen[0] = self.window(title, cls)
            return seen[0] if seen[0] is not None and predicate(seen[0]) else None

        return wait_until(check, timeout, what, interval=0.2, describe=lambda: f"last seen: {seen[0]}")

    def stop(self) -> None:
        end_programs(self.instances)
