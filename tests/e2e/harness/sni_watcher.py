"""A stand-in StatusNotifierWatcher (the host side of the D-Bus tray protocol) and a client that
plays the tray host towards the items registered with it.

Run as a program inside a test's session (by `StatusNotifierHost`), it owns
org.kde.StatusNotifierWatcher on the session bus, prints "ready" once it does, and one line
"registered <sender> <service>" per RegisterStatusNotifierItem call. With --refuse it answers every
registration with an error, with --ignore it never answers one (a hung watcher).
"""

from __future__ import annotations

import sys
from pathlib import Path

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from .wait import wait_until  # noqa: E402  (unused when run as a program)

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
# Properties of a com.canonical.dbusmenu item that a server may leave out, with their values then.
MENU_ITEM_DEFAULTS = {"type": "standard", "enabled": True, "visible": True}
MENU_INTERFACE = "com.canonical.dbusmenu"
CALL_TIMEOUT_MS = 5000

WATCHER_XML = """
<node>
  <interface name='org.kde.StatusNotifierWatcher'>
    <method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>
    <method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>
    <property name='RegisteredStatusNotifierItems' type='as' access='read'/>
    <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>
    <property name='ProtocolVersion' type='i' access='read'/>
    <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>
    <signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>
    <signal name='StatusNotifierHostRegistered'/>
  </interface>
</node>
"""


# -- the watcher program ------------------------------------------------------------------------
def serve(answer: str) -> None:
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    interface = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
    items: list[str] = []
    unanswered = []  # kept, so that the calls are never answered

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            print(f"registered {sender} {service}", flush=True)
            if answer == "refuse":
                invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "refused by the test")
                return
            if answer == "ignore":
                unanswered.append(invocation)
                return
            items.append(service)
            invocation.return_value(None)
            conn.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (service,)))
        else:
            invocation.return_value(None)

    def on_get(conn, sender, path, iface, name):
        return {
            "RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0),
        }[name]

    connection.register_object(WATCHER_PATH, interface, on_call, on_get, None)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(
        connection, WATCHER_NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
        lambda *_: print("ready", flush=True), lambda *_: loop.quit(),
    )
    loop.run()


# -- the test's side ----------------------------------------------------------------------------
class StatusNotifierHost:
    """Starts the watcher in the session and calls the items registered with it."""

    def __init__(self, session, answer: str = "accept", name: str = "sni-watcher"):
        """answer: "accept", "refuse" (an error) or "ignore" (no reply) to registrations."""
        self.session = session
        self.log = Path(session.artifacts) / f"{name}.log"
        self.proc = session.spawn(
            name, [sys.executable, "-m", "harness.sni_watcher", f"--{answer}"],
            cwd=str(Path(__file__).resolve().parent.parent),
        )
        self.bus = Gio.DBusConnection.new_for_address_sync(
            session.bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None,
        )
        wait_until(lambda: self.name_has_owner(WATCHER_NAME), 10, "the stand-in watcher to own its name")

    def close(self) -> None:
        """Closes the test's connection; the watcher itself ends with the session."""
        self.bus.close_sync(None)

    def call(self, name: str, path: str, interface: str, method: str, args: GLib.Variant | None = None):
        reply = self.bus.call_sync(name, path, interface, method, args, None, Gio.DBusCallFlags.NO_AUTO_START,
                                   CALL_TIMEOUT_MS, None)
        return reply.unpack() if reply is not None else None

    def name_has_owner(self, name: str) -> bool:
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         GLib.Variant("(s)", (name,)))[0]

    def pid_of(self, name: str) -> int:
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)))[0]

    def registrations(self) -> list[tuple[str, str]]:
        """(sender, service) of every RegisterStatusNotifierItem call, in order."""
        if not self.log.exists():
            return []
        found = []
        for line in self.log.read_text().splitlines():
            if line.startswith("registered "):
                _, sender, service = line.split(" ", 2)
                found.append((sender, service))
        return found

    def wait_for_registration(self, timeout: float = 10.0) -> tuple[str, str]:
        return wait_until(lambda: (self.registrations() or [None])[0], timeout,
                          "a StatusNotifierItem to register with the watcher")

    def item(self, service: str) -> "Item":
        return Item(self, service)


class Item:
    """One registered StatusNotifierItem, called as a tray host would call it."""

    def __init__(self, host: StatusNotifierHost, service: str):
        self.host = host
        # The service is a bus name (the item lives at /StatusNotifierItem) or an object path
        # on the sender's connection.
        self.name, self.path = (service, "/StatusNotifierItem") if not service.startswith("/") else (None, service)

    def _call(self, path: str, interface: str, method: str, args: GLib.Variant | None = None):
        return self.host.call(self.name, path, interface, method, args)

    def prop(self, name: str):
        return self._call(self.path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (ITEM_INTERFACE, name)))[0]

    def activate(self, method: str = "Activate") -> None:
        self._call(self.path, ITEM_INTERFACE, method, GLib.Variant("(ii)", (10, 10)))

    def provide_activation_token(self, token: str) -> None:
        self._call(self.path, ITEM_INTERFACE, "ProvideXdgActivationToken", GLib.Variant("(s)", (token,)))

    def scroll(self, delta: int, orientation: str = "vertical") -> None:
        self._call(self.path, ITEM_INTERFACE, "Scroll", GLib.Variant("(is)", (delta, orientation)))

    @property
    def menu_path(self) -> str:
        return self.prop("Menu")

    def menu_prop(self, name: str):
        return self._call(self.menu_path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (MENU_INTERFACE, name)))[0]

    def menu_layout(self) -> tuple[int, tuple]:
        return self._call(self.menu_path, MENU_INTERFACE, "GetLayout", GLib.Variant("(iias)", (0, -1, [])))

    def menu_items(self) -> list[tuple[int, dict]]:
        """(id, properties) of the root's children, in order; a property the menu leaves out has
        the protocol's default value, as a tray host reads it."""
        _revision, (_root, _props, children) = self.menu_layout()
        return [(child[0], {**MENU_ITEM_DEFAULTS, **child[1]}) for child in children]

    def menu_about_to_show(self, item_id: int) -> bool:
        return self._call(self.menu_path, MENU_INTERFACE, "AboutToShow", GLib.Variant("(i)", (item_id,)))[0]

    def menu_event(self, item_id: int, event: str = "clicked") -> None:
        self._call(self.menu_path, MENU_INTERFACE, "Event",
                   GLib.Variant("(isvu)", (item_id, event, GLib.Variant("i", 0), 0)))


if __name__ == "__main__":
    serve(sys.argv[1].removeprefix("--") if len(sys.argv) > 1 else "accept")
