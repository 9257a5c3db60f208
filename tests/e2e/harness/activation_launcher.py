"""A stand-in application launcher for Wayland sessions: a GTK window that, on each key press it
receives, asks the compositor for an activation token the way a launcher does (GTK's launch
context: an xdg_activation_v1 request with the serial of that key press and its own focused
surface) and prints "token <token>". Run as `python3 -m harness.activation_launcher`.
"""

from __future__ import annotations

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402

APP_ID = "e2e-launcher"


def main() -> None:
    GLib.set_prgname(APP_ID)
    window = Gtk.Window(title="Launcher stand-in")
    window.set_default_size(300, 200)

    def on_key(_window, _event) -> bool:
        context = Gdk.Display.get_default().get_app_launch_context()
        target = Gio.AppInfo.create_from_commandline("true", "target", Gio.AppInfoCreateFlags.NONE)
        print(f"token {context.get_startup_notify_id(target, [])}", flush=True)
        return True

    window.connect("key-press-event", on_key)
    window.connect("destroy", lambda *_: Gtk.main_quit())
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
