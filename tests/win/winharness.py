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

from harness.wait import wait_until
from harness.xwin import XSession

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"


def z_path(path: Path | str) -> str:
    """A Linux path as Wine's Windows programs see it (drive Z: is the root)."""
    return "Z:" + str(path).replace("/", "\\")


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

    def request(self, op: str, timeout: float = 10.0, **fields) -> dict:
        with self.lock:
            wait_until(lambda: self.connection is not None, timeout, "the stand-in engine to connect")
            self.next_id += 1
            ident = self.next_id
            connection = self.connection
        connection.sendall((json.dumps({"id": ident, "op": op, **fields}) + "\n").encode())
        deadline = time.monotonic() + timeout
        with self.lock:
            while ident not in self.replies:
                left = deadline - time.monotonic()
                if left <= 0:
                    recent = [e for e in self.events[-5:]]
                    raise AssertionError(f"the stand-in engine did not answer {op} {fields}; "
                                         f"its latest reports: {recent}")
                self.lock.wait(left)
            return self.replies.pop(ident)

    def wait_event(self, name: str, predicate=lambda e: True, timeout: float = 15.0, after: int = 0) -> dict:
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


class WineDesktop:
    """Xvfb, a window manager and a tray host on a display of their own, and a Wine prefix."""

    def __init__(self, root: Path, with_tray: bool = True):
        self.root = root
        self.prefix = root / "prefix"
        self.processes: list[subprocess.Popen] = []
        self.with_tray = with_tray
        self.display = ""
        self.x: XSession | None = None

    def env(self, **extra: str) -> dict[str, str]:
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": str(self.root),
            "DISPLAY": self.display,
            "WINEPREFIX": str(self.prefix),
            "WINEDEBUG": "-all",
            # Wine turns the command line into UTF-16 with the locale's character set: without a
            # UTF-8 locale a non-ASCII argument arrives garbled ("café" as "cafC)").
            "LANG": "C.UTF-8",
            # Nothing here needs Mono or Gecko; Wine would offer to install them.
            "WINEDLLOVERRIDES": "mscoree=;mshtml=",
        }
        env.update(extra)
        return env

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
        wait_until(self.x.wm_running, 10, "openbox to run")
        self._make_prefix()
        return self

    def _make_prefix(self) -> None:
        # Wine's own set-up of a fresh prefix failed now and then on a busy machine (status 53);
        # it is Wine's, not the program's, so a second attempt with a fresh wineserver is fair.
        for attempt in (1, 2):
            made = subprocess.run([WINE, "wineboot", "--init"], env=self.env(), capture_output=True,
                                  timeout=120)
            if made.returncode == 0:
                return
            subprocess.run([WINESERVER, "-k"], env=self.env(), capture_output=True, timeout=30)
            subprocess.run([WINESERVER, "-w"], env=self.env(), capture_output=True, timeout=30)
        raise AssertionError(f"wineboot --init failed ({made.returncode}): {made.stderr[-2000:]!r}")

    def wine(self, *args: str, timeout: float = 30, **env: str) -> subprocess.CompletedProcess:
        return subprocess.run([WINE, *args], env=self.env(**env), capture_output=True, timeout=timeout)

    def registry_add(self, key: str, value: str | None, data: str) -> None:
        command = ["reg", "add", key] + (["/ve"] if value is None else ["/v", value]) + ["/d", data, "/f"]
        result = self.wine(*command)
        assert result.returncode == 0, result.stderr

    def press_key_in_window(self, title: str, key: str, timeout: float = 10) -> None:
        """Sends a key to the window titled `title`. Wine may replace a new window's X window, so
        a failed send is tried again on the current one."""
        failures = []

        def press():
            try:
                window = self.x.wait_for_window(title, timeout)
                self.x.xdotool("windowfocus", str(window))
                self.x.xdotool("key", "--window", str(window), key)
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

    def windows(self) -> list[dict]:
        """The session's top-level windows; empty when the inspector could not answer in time
        (a loaded machine), so that callers polling for a window simply ask again."""
        try:
            out = subprocess.run([WINE, str(self.driver)], env=self.desktop.env(), capture_output=True,
                                 timeout=15)
        except subprocess.TimeoutExpired:
            return []
        return json.loads(out.stdout.decode("utf-8", "replace") or "[]")

    def window(self, title: str = "ZOQ Meet", cls: str = "ShellWebViewWindow") -> dict | None:
        for window in self.windows():
            if window["title"] == title and window["class"] == cls:
                return window
        return None

    def stop(self) -> None:
        for proc in self.instances:
            if proc.poll() is None:
                try:
                    os.kill(proc.pid, signal.SIGCONT)
                except ProcessLookupError:
                    pass
                proc.kill()
                proc.wait(10)
