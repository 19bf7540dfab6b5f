"""A StatusNotifierWatcher of the tests' own, and the host's side of the StatusNotifierItem protocol.

Run as a program on a session bus (``DBUS_SESSION_BUS_ADDRESS``), it owns ``org.kde.StatusNotifierWatcher`` and
prints one line "registered <sender> <service>" for each item that registers, as a desktop's watcher would take it.
``Watcher`` starts that program and then reads the registered item as a host does (python3-dbus)::

    watcher = Watcher(desktop.bus_address, desktop.env())
    item = watcher.item()                # waits for the first registration
    item.layout()                        # the menu: [Entry(id, label, enabled, checked, children)]
    item.click(100)                      # dbusmenu's Event "clicked"
    item.prop("ToolTip")
    watcher.stop()                       # the watcher leaves the bus
"""

import queue
import subprocess
import sys
import threading
from dataclasses import dataclass, field
from pathlib import Path

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


@dataclass
class Entry:
    """An item of the exported menu: "-" for a separator's label, checked None for an item without a check."""
    id: int
    label: str
    enabled: bool = True
    checked: object = None
    children: list = field(default_factory=list)


def plain(value):
    import dbus
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Struct, tuple)):
        return tuple(plain(v) for v in value)
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, dbus.Byte):
        return int(value)
    if isinstance(value, (int, dbus.Int32, dbus.UInt32)):
        return int(value)
    return value


def entry(node):
    id, props, children = node
    if props.get("type") == "separator":
        return Entry(id, "-")
    toggle = props.get("toggle-state") if props.get("toggle-type") == "checkmark" else None
    return Entry(id, props.get("label", "").replace("__", "_"), props.get("enabled", True),
                 None if toggle is None else toggle == 1, [entry(c) for c in children])


class Item:
    def __init__(self, bus, sender, service):
        self.bus = bus
        self.name, self.path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        self.service = service

    def _call(self, path, interface, method, signature, *args):
        return self.bus.call_blocking(self.name, path, interface, method, signature, args, timeout=30)

    def prop(self, name):
        return plain(self._call(self.path, "org.freedesktop.DBus.Properties", "Get", "ss", ITEM, name))

    def menu_path(self):
        return self.prop("Menu")

    def revision_and_layout(self):
        import dbus
        revision, root = self._call(self.menu_path(), MENU, "GetLayout", "iias", 0, -1, dbus.Array([], "s"))
        return int(revision), entry(plain(root))

    def layout(self):
        return self.revision_and_layout()[1].children

    def group_properties(self, ids, names=()):
        import dbus
        found = self._call(self.menu_path(), MENU, "GetGroupProperties", "aias", dbus.Array(ids, "i"),
                           dbus.Array(names, "s"))
        return dict(plain(found))

    def click(self, id):
        import dbus
        self._call(self.menu_path(), MENU, "Event", "isvu", id, "clicked", dbus.Int32(0, variant_level=1), 0)


class Watcher:
    def __init__(self, address, env):
        self.address = address
        self.process = subprocess.Popen([sys.executable, str(Path(__file__)), address], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, env=env)
        self.registrations = queue.Queue()
        assert self.process.stdout.readline().strip() == "ready"
        threading.Thread(target=self._read, daemon=True).start()
        import dbus
        self.bus = dbus.bus.BusConnection(address)

    def _read(self):
        for line in self.process.stdout:
            words = line.split()
            if words[:1] == ["registered"]:
                self.registrations.put((words[1], words[2]))

    def item(self, timeout=60):
        sender, service = self.registrations.get(timeout=timeout)
        return Item(self.bus, sender, service)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)


def serve(address):
    import dbus
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)

    class StatusNotifierWatcher(dbus.service.Object):
        @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
        def RegisterStatusNotifierItem(self, service, sender=None):
            print("registered", sender, service, flush=True)
            self.StatusNotifierItemRegistered(service)

        @dbus.service.method(WATCHER, in_signature="s")
        def RegisterStatusNotifierHost(self, service):
            pass

        @dbus.service.signal(WATCHER, signature="s")
        def StatusNotifierItemRegistered(self, service):
            pass

    watcher = StatusNotifierWatcher(bus, "/StatusNotifierWatcher")
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del watcher, name


if __name__ == "__main__":
    serve(sys.argv[1])
