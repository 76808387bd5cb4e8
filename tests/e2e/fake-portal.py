#!/usr/bin/python3
"""A desktop portal's Settings interface on the session bus, as
xdg-desktop-portal offers it: org.freedesktop.portal.Desktop at
/org/freedesktop/portal/desktop with org.freedesktop.portal.Settings
(version 2: ReadAll, Read, ReadOne and the SettingChanged signal).

It serves one setting, org.freedesktop.appearance color-scheme (uint32:
0 no preference, 1 prefer dark, 2 prefer light), like a desktop whose user
flips the style in its settings. Commands come on standard input, one a line:

    color-scheme N     set the value and emit SettingChanged, as the portal does
    quit               release the name and end

It prints "ready" once it owns the name, and "changed N" after each change.

    fake-portal.py [INITIAL]     INITIAL: the color-scheme at start (default 0)
"""
import sys
import threading

from gi.repository import Gio, GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
OBJECT_PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Settings"
NAMESPACE = "org.freedesktop.appearance"
KEY = "color-scheme"

INTROSPECTION = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{sa{sv}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""


class Portal:
    def __init__(self, scheme):
        self.scheme = scheme
        self.connection = None
        self.loop = GLib.MainLoop()

    def value(self):
        return GLib.Variant("u", self.scheme)

    def on_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "ReadAll":
            (namespaces,) = params.unpack()
            wanted = not namespaces or any(
                n == NAMESPACE or (n.endswith("*") and NAMESPACE.startswith(n[:-1])) for n in namespaces
            )
            found = {NAMESPACE: {KEY: self.value()}} if wanted else {}
            invocation.return_value(GLib.Variant("(a{sa{sv}})", (found,)))
            return
        if method in ("Read", "ReadOne"):
            namespace, key = params.unpack()
            if (namespace, key) != (NAMESPACE, KEY):
                invocation.return_dbus_error(
                    "org.freedesktop.portal.Error.NotFound", "Requested setting not found"
                )
                return
            # Read, the first version's call, wraps the value in one more variant.
            value = self.value() if method == "ReadOne" else GLib.Variant("v", self.value())
            invocation.return_value(GLib.Variant.new_tuple(GLib.Variant("v", value)))
            return
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_get_property(self, connection, sender, path, interface, name):
        return GLib.Variant("u", 2) if name == "version" else None

    def set_scheme(self, scheme):
        self.scheme = scheme
        self.connection.emit_signal(
            None, OBJECT_PATH, INTERFACE, "SettingChanged", GLib.Variant("(ssv)", (NAMESPACE, KEY, self.value()))
        )
        self.connection.flush_sync(None)
        print(f"changed {scheme}", flush=True)

    def read_commands(self):
        for line in sys.stdin:
            words = line.split()
            if words[:1] == ["color-scheme"] and len(words) == 2:
                GLib.idle_add(self.set_scheme, int(words[1]))
            elif words[:1] == ["quit"]:
                break
        GLib.idle_add(self.loop.quit)

    def run(self):
        self.connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
        self.connection.register_object(OBJECT_PATH, node.interfaces[0], self.on_call, self.on_get_property, None)
        Gio.bus_own_name_on_connection(
            self.connection,
            BUS_NAME,
            Gio.BusNameOwnerFlags.NONE,
            lambda *_: print("ready", flush=True),
            lambda *_: (print("name lost", flush=True), self.loop.quit()),
        )
        threading.Thread(target=self.read_commands, daemon=True).start()
        self.loop.run()


if __name__ == "__main__":
    Portal(int(sys.argv[1]) if len(sys.argv) > 1 else 0).run()
