"""A stand-in desktop notification service (org.freedesktop.Notifications) for the test's
session bus, and the test's side of it.

Run as a program (by `NotificationService`), it owns the name, prints "ready" once it does, one
line "notify <json>" per Notify call (with the id it answered) and "close <id>" per
CloseNotification. A test clicks a notification through the extra method Click of the interface
uz.zoq.test.Notifications, which makes the service emit ActionInvoked(id, "default") and then
NotificationClosed(id, 2), as a notification server does when the user clicks one.
"""

from __future__ import annotations

import json
import sys
from pathlib import Path

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from .wait import wait_until  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
TEST_INTERFACE = "uz.zoq.test.Notifications"
CALL_TIMEOUT_MS = 5000

XML = f"""
<node>
  <interface name='{NAME}'>
    <method name='GetCapabilities'><arg type='as' direction='out'/></method>
    <method name='Notify'>
      <arg name='app_name' type='s' direction='in'/>
      <arg name='replaces_id' type='u' direction='in'/>
      <arg name='app_icon' type='s' direction='in'/>
      <arg name='summary' type='s' direction='in'/>
      <arg name='body' type='s' direction='in'/>
      <arg name='actions' type='as' direction='in'/>
      <arg name='hints' type='a{{sv}}' direction='in'/>
      <arg name='expire_timeout' type='i' direction='in'/>
      <arg name='id' type='u' direction='out'/>
    </method>
    <method name='CloseNotification'><arg name='id' type='u' direction='in'/></method>
    <method name='GetServerInformation'>
      <arg type='s' direction='out'/><arg type='s' direction='out'/>
      <arg type='s' direction='out'/><arg type='s' direction='out'/>
    </method>
    <signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>
    <signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>
  </interface>
  <interface name='{TEST_INTERFACE}'>
    <method name='Click'><arg name='id' type='u' direction='in'/></method>
  </interface>
</node>
"""


def serve() -> None:
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    last_id = [0]

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "Notify":
            app_name, replaces_id, app_icon, summary, body, actions, hints, timeout = params.unpack()
            last_id[0] += 1
            record = {"id": last_id[0], "app_name": app_name, "replaces_id": replaces_id, "app_icon": app_icon,
                      "summary": summary, "body": body, "actions": actions, "expire_timeout": timeout}
            print("notify " + json.dumps(record), flush=True)
            invocation.return_value(GLib.Variant("(u)", (last_id[0],)))
        elif method == "CloseNotification":
            print(f"close {params.unpack()[0]}", flush=True)
            invocation.return_value(None)
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "zoq", "1", "1.2")))
        elif method == "Click":
            notification_id = params.unpack()[0]
            conn.emit_signal(None, PATH, NAME, "ActionInvoked", GLib.Variant("(us)", (notification_id, "default")))
            conn.emit_signal(None, PATH, NAME, "NotificationClosed", GLib.Variant("(uu)", (notification_id, 2)))
            invocation.return_value(None)

    for interface in node.interfaces:
        connection.register_object(PATH, interface, on_call, None, None)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(
        connection, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
        lambda *_: print("ready", flush=True), lambda *_: loop.quit(),
    )
    loop.run()


class NotificationService:
    """Starts the stand-in in the session; reads what it was shown; clicks notifications."""

    def __init__(self, session, name: str = "notifications"):
        self.log = Path(session.artifacts) / f"{name}.log"
        self.proc = session.spawn(name, [sys.executable, "-m", "harness.notification_standin"],
                                  cwd=str(Path(__file__).resolve().parent.parent))
        self.bus = Gio.DBusConnection.new_for_address_sync(
            session.bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None,
        )
        wait_until(lambda: "ready" in self._lines(), 10, "the stand-in notification service to own its name")

    def close(self) -> None:
        self.bus.close_sync(None)

    def _lines(self) -> list[str]:
        return self.log.read_text().splitlines() if self.log.exists() else []

    def shown(self) -> list[dict]:
        return [json.loads(line[len("notify "):]) for line in self._lines() if line.startswith("notify ")]

    def closed(self) -> list[int]:
        return [int(line.split()[1]) for line in self._lines() if line.startswith("close ")]

    def wait_for_notification(self, timeout: float = 10.0) -> dict:
        return wait_until(lambda: (self.shown() or [None])[0], timeout, "a notification on the desktop")

    def click(self, notification_id: int) -> None:
        self.bus.call_sync(NAME, PATH, TEST_INTERFACE, "Click", GLib.Variant("(u)", (notification_id,)), None,
                           Gio.DBusCallFlags.NO_AUTO_START, CALL_TIMEOUT_MS, None)


if __name__ == "__main__":
    serve()
