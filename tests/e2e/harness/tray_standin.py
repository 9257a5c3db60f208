"""A tiny GTK program with a window and an XEmbed tray icon, used to prove the tray helpers.

It prints one line per button event on the icon ("press 1", "release 3") and per close request.
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def say(text: str) -> None:
    print(text, flush=True)


def main() -> None:
    window = Gtk.Window(title=sys.argv[1] if len(sys.argv) > 1 else "Tray stand-in")
    window.set_default_size(300, 200)
    window.connect("delete-event", lambda *_: (say("close"), window.hide(), True)[-1])
    icon = Gtk.StatusIcon.new_from_icon_name("dialog-information")
    icon.connect("button-press-event", lambda _i, event: (say(f"press {event.button}"), False)[-1])
    icon.connect("button-release-event", lambda _i, event: (say(f"release {event.button}"), False)[-1])
    icon.connect("notify::embedded", lambda i, _p: say(f"embedded {i.get_embedded()}"))
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
