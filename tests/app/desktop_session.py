"""A private X session for the desktop UI's tests: Xvfb on a display of its own, a session bus every user may
use, python3-dbusmock's notification daemon on it (recording every Notify; ``DesktopSession(notifications=False)``
gives a desktop without one), and trayer as the system tray. Screenshots go to <build>/test-artifacts/desktop/ for a
person to look at."""

import ctypes
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from conftest import BUILD_DIR

ARTIFACTS = BUILD_DIR / "test-artifacts" / "desktop"
# The toolkit's own leaks, for the sanitized programs that end in the session.
LSAN_SUPPRESSIONS = Path(__file__).parent / "toolkit.lsan.supp"
TOOLS = ["Xvfb", "trayer", "dbus-daemon", "xdotool", "xwininfo", "import"]

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={path}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def wait_until(check, what, timeout=60, every=0.2):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        assert time.monotonic() < deadline, f"timed out waiting for {what}"
        time.sleep(every)


class Window:
    def __init__(self, wid, name, width, height, x, y):
        self.wid, self.name, self.width, self.height, self.x, self.y = wid, name, width, height, x, y

    @property
    def centre(self):
        return self.x + self.width // 2, self.y + self.height // 2


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


def close_box(desktop, window):
    """What a window manager's close box sends: WM_DELETE_WINDOW (the web view keeps Escape to itself, and the
    session has no window manager)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(desktop.display.encode())
    assert display, "no display"
    try:
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = int(window.wid, 16)
        event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(display, event.window, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


class DesktopSession:
    # The screen Xvfb gives when a test names none.
    DEFAULT_SCREEN = "1024x768"

    def __init__(self, notifications=True, screen=DEFAULT_SCREEN):
        missing = [t for t in TOOLS if shutil.which(t) is None]
        if missing:
            pytest.fail(f"the desktop test tools are missing: {missing} (scripts/debian-packages)")
        self.root = Path(tempfile.mkdtemp(prefix="vorta-desktop-", dir="/tmp"))
        self.root.chmod(0o755)
        self.processes = []
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        read_fd, write_fd = os.pipe()
        self._start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{screen}x24", "-ac", "-nolisten", "tcp",
                     "-noreset"], pass_fds=(write_fd,))
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            self.display = ":" + pipe.readline().strip()
        bus = self.root / "bus"
        (self.root / "bus.conf").write_text(BUS_CONFIG.format(path=bus))
        self._start(["dbus-daemon", "--nofork", f"--config-file={self.root / 'bus.conf'}"])
        wait_until(bus.exists, "the session bus")
        bus.chmod(0o777)
        self.bus_address = f"unix:path={bus}"
        self.notifications = self.root / "notifications.log"
        if notifications:
            self._start(["/usr/bin/python3", "-m", "dbusmock", "--session", "-t", "notification_daemon",
                         "-l", str(self.notifications)], env=self.env())
            wait_until(lambda: self._has_name("org.freedesktop.Notifications"), "the notification daemon")
        self._start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                     "--transparent", "false", "--tint", "0xdddddd", "--SetDockType", "true"], env=self.env())
        self.tray = wait_until(lambda: self.window(lambda w: w.name == "panel"), "the tray")

    def env(self, **extra):
        env = {"PATH": "/usr/bin:/bin", "DISPLAY": self.display, "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
               "NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11", "LSAN_OPTIONS": f"suppressions={LSAN_SUPPRESSIONS}"}
        env.update(extra)
        return env

    def _start(self, command, **kwargs):
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)
        self.processes.append(process)
        return process

    def _has_name(self, name):
        done = subprocess.run(["dbus-send", "--print-reply", f"--bus={self.bus_address}", "--dest=org.freedesktop.DBus",
                               "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
                              capture_output=True, text=True, timeout=30)
        return "boolean true" in done.stdout

    def screen(self):
        """The root window: the whole screen. The session runs no window manager, so no panel takes a part of it
        and the work area is the screen."""
        done = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True, timeout=30, env=self.env())
        size = dict(re.findall(r"^\s*(Width|Height): (\d+)$", done.stdout, re.M))
        return Window("root", "", int(size["Width"]), int(size["Height"]), 0, 0)

    def windows(self):
        """Every window of the screen with its absolute geometry."""
        done = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=30,
                              env=self.env())
        out = []
        for line in done.stdout.splitlines():
            m = re.match(r'\s*(0x[0-9a-f]+) (?:"([^"]*)"|\(has no name\)).*?(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)',
                         line)
            if m:
                out.append(Window(m.group(1), m.group(2) or "", int(m.group(3)), int(m.group(4)), int(m.group(5)),
                                  int(m.group(6))))
        return out

    def window(self, match):
        for w in self.windows():
            if match(w):
                return w
        return None

    def tray_icon(self, program):
        """The program's window docked inside the tray panel."""
        def docked():
            panel = self.window(lambda w: w.name == "panel")
            return panel and self.window(lambda w: w.name == program and w.width > 10 and panel.x <= w.x < panel.x + panel.width
                               and w.y < panel.y + panel.height)
        return wait_until(docked, f"{program}'s tray icon")

    def popup(self, program, tray_icon):
        """A window of the program, outside the tray, larger than the toolkit's hidden ones: an open menu."""
        return self.window(lambda w: w.name == program and w.width > 40 and w.height > 20 and w.wid != tray_icon.wid)

    def click(self, x, y, button=1):
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", str(button)], env=self.env(), check=True,
                       timeout=30)

    def keys(self, *keys):
        for key in keys:
            subprocess.run(["xdotool", "key", key], env=self.env(), check=True, timeout=30)
            time.sleep(0.2)

    def screenshot(self, name):
        path = ARTIFACTS / f"{name}.png"
        subprocess.run(["import", "-window", "root", str(path)], env=self.env(), check=True, timeout=60)
        return path

    def notified(self):
        return self.notifications.read_text() if self.notifications.exists() else ""

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.root, ignore_errors=True)


@pytest.fixture
def desktop():
    session = DesktopSession()
    yield session
    session.close()
