"""A private D-Bus daemon with a fake systemd-logind (python3-dbusmock's logind template), one per test.

``FakeLogind`` starts dbus-daemon(1) on a socket in a fresh temporary folder; the fake logind is started
by the bus itself (D-Bus activation) on the first message for "org.freedesktop.login1", so nobody waits for
either to come up. Point the program under test at ``address`` (the power monitor takes it as its bus
address; programs that use the system bus read DBUS_SYSTEM_BUS_ADDRESS from ``env``), then drive it::

    from fake_logind import fake_logind  # noqa: F401 (a fixture)

    def test_sleep(fake_logind):
        ...
        fake_logind.prepare_for_sleep(True)      # logind's PrepareForSleep signal
        assert fake_logind.inhibitors() == []    # (what, who, why, mode, uid, pid) of each held inhibitor

``FakeLogind(with_logind=False)`` gives a bus without logind.
"""

import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

import dbus
import pytest

from conftest import Peer, start_private_bus, stop_process, write_private_bus_config

LOGIND = "org.freedesktop.login1"
MANAGER_PATH = "/org/freedesktop/login1"
MANAGER = "org.freedesktop.login1.Manager"
MOCK = "org.freedesktop.DBus.Mock"


class FakeLogind(Peer):
    def __init__(self, with_logind=True, log=None):
        """``log``: a file for the bus's own messages, which otherwise go to standard error."""
        self._with_logind = with_logind
        self._log = log
        self._dir = None
        self._daemon = None
        self._connection = None
        self.address = None
        self.env = None

    def start(self):
        self._dir = Path(tempfile.mkdtemp(prefix="vorta-dbus-"))
        self._dir.chmod(0o755)  # programs of other users (an app under a user id of its own) reach the bus too
        services = self._dir / "services"
        services.mkdir()
        self.address = f"unix:path={self._dir / 'bus'}"
        if self._with_logind:
            (services / f"{LOGIND}.service").write_text(
                f"[D-BUS Service]\nName={LOGIND}\n"
                f"Exec={sys.executable} -m dbusmock --system --template logind\n")
        config = self._dir / "bus.conf"
        write_private_bus_config(config, self.address, services)
        # Activated services inherit the daemon's environment: the fake logind finds this bus as the system bus.
        self.env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        # The fake logind, which the bus starts, joins the bus's session.
        self._daemon = start_private_bus(config, self.env, stderr=open(self._log, "ab") if self._log else None)
        return self

    def stop(self):
        if self._connection is not None:
            self._connection.close()
            self._connection = None
        if self._daemon is not None:
            stop_process(self._daemon)
            self._daemon = None
        if self._dir is not None:
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None

    def _manager(self):
        if self._connection is None:
            self._connection = dbus.bus.BusConnection(self.address)
        return self._connection.get_object(LOGIND, MANAGER_PATH)

    def prepare_for_sleep(self, start):
        """Emits PrepareForSleep(start) as logind does before a sleep (True) and after the wake (False)."""
        self._manager().EmitSignal(MANAGER, "PrepareForSleep", "b", [dbus.Boolean(start)], dbus_interface=MOCK)

    def answer_inhibit_late(self, seconds):
        """From now on logind takes `seconds` to answer Inhibit (and then refuses): the caller waits meanwhile."""
        code = (f"time.sleep({seconds}); raise dbus.exceptions.DBusException('late', "
                "name='org.freedesktop.DBus.Error.Failed')")
        self._manager().AddMethod(MANAGER, "Inhibit", "ssss", "h", code, dbus_interface=MOCK)

    def inhibitors(self):
        """The inhibitors held now, as (what, who, why, mode) tuples."""
        held = self._manager().ListInhibitors(dbus_interface=MANAGER)
        return [tuple(str(v) for v in inhibitor[:4]) for inhibitor in held]

    def wait_for_inhibitors(self, expected, timeout=10):
        """The inhibitors once they are the ones expected, or as they stand at the deadline: logind learns of a
        released inhibitor when its descriptor closes, a moment after the holder says it let go."""
        deadline = time.monotonic() + timeout
        while True:
            held = self.inhibitors()
            if held == expected or time.monotonic() > deadline:
                return held
            time.sleep(0.02)


def add_session(address, uid, session_type, session_class, seat="seat0", name="c1"):
    """A session `name` of `uid`, made the active one of its seat (python3-dbusmock's AddSession does), or with
    ``seat=None`` one without a seat, as a remote desktop's or VNC's (logind counts those always active)."""
    bus = dbus.bus.BusConnection(address)
    try:
        manager = bus.get_object(LOGIND, MANAGER_PATH)
        # The template puts every session on a seat: a seatless one is made on a seat of its own, then taken
        # off it.
        on_seat = seat or f"seatof{name}"
        path = manager.AddSession(name, on_seat, dbus.UInt32(uid), f"user{uid}", True, dbus_interface=MOCK)
        session = bus.get_object(LOGIND, path)
        properties = "org.freedesktop.DBus.Properties"
        interface = "org.freedesktop.login1.Session"
        session.Set(interface, "Type", session_type, dbus_interface=properties)
        session.Set(interface, "Class", session_class, dbus_interface=properties)
        if seat is None:
            session.Set(interface, "Seat", dbus.Struct(("", dbus.ObjectPath("/")), signature="so"),
                        dbus_interface=properties)
            session.Set(interface, "Remote", True, dbus_interface=properties)
            manager.RemoveObject(f"/org/freedesktop/login1/seat/{on_seat}", dbus_interface=MOCK)
    finally:
        bus.close()


@pytest.fixture
def fake_logind():
    with FakeLogind() as logind:
        yield logind
