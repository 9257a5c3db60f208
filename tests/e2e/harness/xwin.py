"""X11 helpers: find windows, read their state, send real close requests, click and type.

GTK windows here carry no _NET_WM_PID, so windows are found by title, and windows of one X
client are told apart by their resource-id base (every id a client creates shares it).
"""

from __future__ import annotations

import os
import subprocess
import time
from dataclasses import dataclass

from Xlib import X, Xatom, display, error, protocol

from .wait import wait_until

WITHDRAWN, NORMAL, ICONIC = 0, 1, 3


@dataclass(frozen=True)
class WindowState:
    id: int
    title: str
    viewable: bool
    minimised: bool
    width: int
    height: int
    x: int
    y: int
    active: bool
    focused: bool


class XSession:
    """One connection to the test display, plus the xdotool/import wrappers."""

    def __init__(self, display_name: str, env: dict[str, str]):
        self.display_name = display_name
        self._env = env
        self.dpy = display.Display(display_name)
        self.root = self.dpy.screen().root
        self._atoms: dict[str, int] = {}

    def close(self) -> None:
        self.dpy.close()

    def atom(self, name: str) -> int:
        if name not in self._atoms:
            self._atoms[name] = self.dpy.intern_atom(name)
        return self._atoms[name]

    # -- discovery ------------------------------------------------------------------------
    def _title(self, window) -> str | None:
        try:
            prop = window.get_full_property(self.atom("_NET_WM_NAME"), self.atom("UTF8_STRING"))
            if prop is not None:
                value = prop.value
                return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)
            name = window.get_wm_name()
            if isinstance(name, bytes):
                return name.decode("latin-1")
            return name
        except error.XError:
            return None

    def _walk(self, window):
        try:
            children = window.query_tree().children
        except error.XError:
            return
        for child in children:
            yield child
            yield from self._walk(child)

    def windows_titled(self, title: str, exact: bool = True, viewable_only: bool = False) -> list[int]:
        """Windows whose title is `title` (or contains it), tray icons excepted.

        GTK gives the same title to the client leader (never mapped) and to a status icon's
        embedded window, so callers that mean "the window on screen" ask for viewable ones.
        """
        found = []
        for window in self._walk(self.root):
            name = self._title(window)
            if name is None or not ((name == title) if exact else (title in name)):
                continue
            if self._is_xembed_client(window):
                continue
            if viewable_only and not self._viewable(window):
                continue
            found.append(window.id)
        return found

    def _is_xembed_client(self, window) -> bool:
        try:
            return window.get_full_property(self.atom("_XEMBED_INFO"), X.AnyPropertyType) is not None
        except error.XError:
            return False

    def wait_for_window(self, title: str, timeout: float = 30.0, exact: bool = True, viewable: bool = True) -> int:
        def find():
            found = self.windows_titled(title, exact, viewable_only=viewable)
            return found[0] if found else None

        return wait_until(find, timeout, f"a {'viewable ' if viewable else ''}window titled {title!r}",
                          describe=lambda: "windows: " + repr(self.titles()))

    def titles(self) -> list[tuple[int, str, bool]]:
        out = []
        for window in self._walk(self.root):
            name = self._title(window)
            if name:
                out.append((window.id, name, self._viewable(window)))
        return out

    def managed_windows(self) -> list[int]:
        """The window manager's client list (_NET_CLIENT_LIST): the top-level windows it shows."""
        prop = self.root.get_full_property(self.atom("_NET_CLIENT_LIST"), Xatom.WINDOW)
        return list(prop.value) if prop is not None else []

    def same_client(self, a: int, b: int) -> bool:
        mask = self.dpy.display.info.resource_id_mask
        return (a & ~mask) == (b & ~mask)

    # -- state ----------------------------------------------------------------------------
    def _viewable(self, window) -> bool:
        try:
            return window.get_attributes().map_state == X.IsViewable
        except error.XError:
            return False

    def exists(self, wid: int) -> bool:
        try:
            self.dpy.create_resource_object("window", wid).get_attributes()
            return True
        except error.XError:
            return False

    def state(self, wid: int) -> WindowState:
        window = self.dpy.create_resource_object("window", wid)
        geometry = window.get_geometry()
        origin = window.translate_coords(self.root, 0, 0)
        net_state = window.get_full_property(self.atom("_NET_WM_STATE"), Xatom.ATOM)
        hidden = net_state is not None and self.atom("_NET_WM_STATE_HIDDEN") in net_state.value
        wm_state = window.get_full_property(self.atom("WM_STATE"), self.atom("WM_STATE"))
        iconic = wm_state is not None and len(wm_state.value) > 0 and wm_state.value[0] == ICONIC
        active = self.root.get_full_property(self.atom("_NET_ACTIVE_WINDOW"), Xatom.WINDOW)
        focus = self.dpy.get_input_focus().focus
        focus_id = focus.id if hasattr(focus, "id") else int(focus)
        return WindowState(
            id=wid,
            title=self._title(window) or "",
            viewable=self._viewable(window),
            minimised=hidden or iconic,
            width=geometry.width,
            height=geometry.height,
            # translate_coords gives the root position of the window's origin, negated.
            x=-origin.x,
            y=-origin.y,
            active=active is not None and len(active.value) > 0 and active.value[0] == wid,
            focused=focus_id == wid or self._is_ancestor(wid, focus_id),
        )

    def _is_ancestor(self, wid: int, other: int) -> bool:
        if other in (0, 1):  # None, PointerRoot
            return False
        try:
            window = self.dpy.create_resource_object("window", other)
            while window.id != self.root.id:
                if window.id == wid:
                    return True
                window = window.query_tree().parent
        except error.XError:
            return False
        return False

    def wait_state(self, wid: int, predicate, what: str, timeout: float = 10.0) -> WindowState:
        def check():
            try:
                current = self.state(wid)
            except error.XError as exc:
                raise AssertionError(f"waiting for {what}: window {wid:#x} was destroyed ({exc})") from exc
            return current if predicate(current) else None

        def describe():
            try:
                return f"state: {self.state(wid)}"
            except error.XError as exc:
                return f"window gone: {exc}"

        return wait_until(check, timeout, what, describe=describe)

    def shown(self, wid: int) -> bool:
        """Mapped, viewable and not minimised."""
        try:
            current = self.state(wid)
        except error.XError:
            return False
        return current.viewable and not current.minimised

    def server_time(self) -> int:
        """The X server's current timestamp (for activation tokens), read from a PropertyNotify."""
        window = self.root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
        try:
            window.change_property(self.atom("_E2E_TIME"), Xatom.STRING, 8, b"t")
            self.dpy.flush()
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                if self.dpy.pending_events():
                    event = self.dpy.next_event()
                    if event.type == X.PropertyNotify and event.window.id == window.id:
                        return int(event.time)
                else:
                    time.sleep(0.01)
            raise AssertionError("no PropertyNotify from the X server")
        finally:
            window.destroy()
            self.dpy.flush()

    # -- requests -------------------------------------------------------------------------
    def request_close(self, wid: int) -> None:
        """A real close request: WM_DELETE_WINDOW in a WM_PROTOCOLS client message (ICCCM 4.2.8.1)."""
        window = self.dpy.create_resource_object("window", wid)
        message = protocol.event.ClientMessage(
            window=window,
            client_type=self.atom("WM_PROTOCOLS"),
            data=(32, [self.atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]),
        )
        window.send_event(message, event_mask=X.NoEventMask)
        self.dpy.flush()

    def xdotool(self, *args: str, timeout: float = 10.0) -> str:
        result = subprocess.run(
            ["xdotool", *args], env=self._env, capture_output=True, text=True, timeout=timeout
        )
        if result.returncode != 0:
            raise AssertionError(f"xdotool {' '.join(args)} failed: {result.stderr.strip()}")
        return result.stdout

    def minimise(self, wid: int) -> None:
        self.xdotool("windowminimize", str(wid))

    def activate(self, wid: int) -> None:
        """Asks the window manager to restore and focus the window (_NET_ACTIVE_WINDOW)."""
        self.xdotool("windowactivate", str(wid))

    def move_pointer(self, x: int, y: int) -> None:
        # Without --sync: `mousemove --sync` can hang when the pointer is already there.
        self.xdotool("mousemove", str(x), str(y))
        time.sleep(0.15)

    def click_at(self, x: int, y: int, button: int = 1) -> None:
        self.move_pointer(x, y)
        self.xdotool("click", str(button))

    def press_at(self, x: int, y: int, button: int = 1) -> None:
        self.move_pointer(x, y)
        self.xdotool("mousedown", str(button))

    def release(self, button: int = 1) -> None:
        self.xdotool("mouseup", str(button))

    def click_window_centre(self, wid: int, button: int = 1) -> None:
        current = self.state(wid)
        self.click_at(current.x + current.width // 2, current.y + current.height // 2, button)

    def type_text(self, text: str) -> None:
        self.xdotool("type", "--delay", "30", text)

    def key(self, *keys: str) -> None:
        self.xdotool("key", *keys)

    # -- tray -----------------------------------------------------------------------------
    def tray_icons(self) -> list[int]:
        """Embedded XEmbed clients (windows with _XEMBED_INFO) inside the tray host."""
        owner = self.dpy.get_selection_owner(self.atom("_NET_SYSTEM_TRAY_S0"))
        if owner == X.NONE or owner is None:
            return []
        found = []
        for window in self._walk(self.root):
            try:
                if window.get_full_property(self.atom("_XEMBED_INFO"), X.AnyPropertyType) is not None:
                    found.append(window.id)
            except error.XError:
                continue
        # Only those actually reparented into the tray host's window tree count.
        return [wid for wid in found if self._inside_tray(wid)]

    def _inside_tray(self, wid: int) -> bool:
        try:
            window = self.dpy.create_resource_object("window", wid)
            parent = window.query_tree().parent
            return parent.id != self.root.id and self._viewable(window)
        except error.XError:
            return False

    def tray_icon_of(self, client_window: int) -> int | None:
        """The tray icon created by the same X client as `client_window`."""
        for wid in self.tray_icons():
            if self.same_client(wid, client_window):
                return wid
        return None

    def wait_for_tray_icon(self, client_window: int, timeout: float = 10.0) -> int:
        return wait_until(lambda: self.tray_icon_of(client_window), timeout, "the tray icon of the window's client")

    def tray_has_selection_owner(self) -> bool:
        owner = self.dpy.get_selection_owner(self.atom("_NET_SYSTEM_TRAY_S0"))
        return owner not in (None, X.NONE) and getattr(owner, "id", owner) != 0

    def click_tray_icon(self, icon: int, button: int = 1, press: bool = True, release: bool = True) -> None:
        current = self.state(icon)
        self.move_pointer(current.x + current.width // 2, current.y + current.height // 2)
        if press:
            self.xdotool("mousedown", str(button))
        if release:
            self.xdotool("mouseup", str(button))

    def wm_running(self) -> bool:
        prop = self.root.get_full_property(self.atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW)
        return prop is not None and len(prop.value) > 0

    # -- pictures -------------------------------------------------------------------------
    def screenshot(self, path: str, wid: int | None = None) -> str:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(
            ["import", "-window", "root" if wid is None else str(wid), path],
            env=self._env, check=True, capture_output=True, timeout=30,
        )
        return path


def unique_colours(path: str) -> int:
    out = subprocess.run(["identify", "-format", "%k", path], check=True, capture_output=True, text=True, timeout=30)
    return int(out.stdout.strip())


def colour_pixels(path: str, colour: str, fuzz: str = "8%") -> int:
    """How many pixels of the picture are `colour` (within `fuzz`): text of a given colour shows up."""
    out = subprocess.run(
        ["convert", path, "-alpha", "off", "-fuzz", fuzz, "-fill", "black", "+opaque", colour,
         "-fill", "white", "-opaque", colour, "-colorspace", "Gray", "-format", "%[fx:round(mean*w*h)]", "info:"],
        check=True, capture_output=True, text=True, timeout=30,
    )
    return int(float(out.stdout.strip()))
