"""A per-test Wayland session: sway headless (pixman renderer) beside the private session bus.

sway refuses to run as root, so it runs as nobody with a runtime folder of its own; the programs
of the test (as root) reach its socket through a link in the session's own runtime folder.
Windows, focus and urgency come from `swaymsg -t get_tree`, screenshots from grim, typing from
wtype (sway's headless seat has no keyboard until wtype brings a virtual one). The session has no
tray host unless a test starts the StatusNotifierWatcher stand-in (harness.sni_watcher).
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

from .session import DesktopSession
from .wait import wait_until

NOBODY = 65534
SOCKET = "wayland-1"


@dataclass(frozen=True)
class View:
    """One toplevel window as sway sees it."""

    id: int
    app_id: str
    title: str
    pid: int
    focused: bool
    urgent: bool
    visible: bool
    width: int
    height: int


class SwaySession(DesktopSession):
    """Start with `start()`; `stop()` ends sway and the bus."""

    def __init__(self, root: Path, artifacts: Path, activation: str = "urgent"):
        """activation: sway's focus_on_window_activation ("urgent", its default, or "focus")."""
        super().__init__(root, artifacts, with_tray=False, with_wm=False)
        self.activation = activation
        self.wayland_display = ""
        self._sway_dir: Path | None = None
        self.swaysock = ""

    def env(self, **overrides: str | None) -> dict[str, str]:
        wayland = {"DISPLAY": None, "WAYLAND_DISPLAY": self.wayland_display, "GDK_BACKEND": "wayland"}
        return super().env(**{**wayland, **overrides})

    def start(self) -> "SwaySession":
        self._start_bus()
        self._start_sway()
        return self

    def _start_sway(self) -> None:
        # Outside the test's folders, which nobody cannot enter.
        self._sway_dir = Path(tempfile.mkdtemp(prefix="e2e-sway."))
        os.chown(self._sway_dir, NOBODY, NOBODY)
        config = self._sway_dir / "config"
        config.write_text(
            "output HEADLESS-1 resolution 1280x800\n"
            "xwayland disable\n"
            f"focus_on_window_activation {self.activation}\n"
        )
        config.chmod(0o644)
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self._sway_dir),
            "XDG_RUNTIME_DIR": str(self._sway_dir),
            "WLR_BACKENDS": "headless",
            "WLR_LIBINPUT_NO_DEVICES": "1",
            "WLR_RENDERER": "pixman",
        }
        self.spawn("sway", ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                            "sway", "-c", str(config)], env=env)
        socket = self._sway_dir / SOCKET
        wait_until(socket.exists, 20, "sway to open its Wayland socket")
        link = self.folders.runtime / SOCKET
        link.symlink_to(socket)
        self.wayland_display = SOCKET
        self.swaysock = str(wait_until(lambda: next(self._sway_dir.glob("sway-ipc.*.sock"), None), 20,
                                       "sway to open its IPC socket"))
        wait_until(lambda: self._swaymsg("-t", "get_outputs", check=False).returncode == 0, 20,
                   "sway to answer on its IPC socket")

    def stop(self) -> dict[str, int | None]:
        statuses = super().stop()
        if self._sway_dir is not None:
            shutil.rmtree(self._sway_dir, ignore_errors=True)
            self._sway_dir = None
        return statuses

    # -- sway's view of the windows -----------------------------------------------------------
    def _swaymsg(self, *args: str, check: bool = True) -> subprocess.CompletedProcess:
        return subprocess.run(["swaymsg", "-s", self.swaysock, *args], capture_output=True, text=True,
                              check=check, timeout=10)

    def command(self, text: str) -> None:
        self._swaymsg(text)

    def views(self) -> list[View]:
        tree = json.loads(self._swaymsg("-t", "get_tree").stdout)
        found: list[View] = []

        def walk(node: dict) -> None:
            if node.get("pid") and node.get("type") in ("con", "floating_con"):
                rect = node.get("window_rect") or node.get("rect") or {}
                found.append(View(node["id"], node.get("app_id") or "", node.get("name") or "", node["pid"],
                                  bool(node.get("focused")), bool(node.get("urgent")), bool(node.get("visible")),
                                  rect.get("width", 0), rect.get("height", 0)))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(tree)
        return found

    def view(self, app_id: str) -> View | None:
        return next((v for v in self.views() if v.app_id == app_id), None)

    def wait_for_view(self, app_id: str, timeout: float, what: str = "", condition=lambda v: True) -> View:
        def found():
            view = self.view(app_id)
            return view if view is not None and condition(view) else None

        return wait_until(found, timeout, what or f"a window with app id {app_id}",
                          describe=lambda: f"views: {self.views()}")

    def focus(self, app_id: str) -> None:
        self.command(f'[app_id="{app_id}"] focus')

    def request_close(self, app_id: str) -> None:
        """The compositor's close request (xdg_toplevel.close), as a title bar button sends it."""
        self.command(f'[app_id="{app_id}"] kill')

    def type(self, text: str) -> None:
        """Types into the focused window."""
        self.keys(text)

    def keys(self, *wtype_args: str) -> None:
        """Sends wtype's arguments (text, `-k NAME` for a key) to the focused window. The virtual
        keyboard needs a moment before and after the keys, or sway drops them with the keyboard."""
        subprocess.run(["wtype", "-s", "300", *wtype_args, "-s", "300"], env=self.env(), check=True, timeout=30)

    def screenshot(self, path: str) -> str:
        subprocess.run(["grim", path], env=self.env(), check=True, timeout=20)
        return path
