"""The desktop UI in a real X session (Xvfb) with a system tray (trayer) and a notification daemon
(python3-dbusmock): the status icon appears, its menu opens and its commands come back as events, notifications
are raised by flag, dialogs pass the one-at-a-time gate, and vortaclient itself shows its icon and menu in the
language of its configuration. Screenshots are kept in <build>/test-artifacts/desktop/."""

import base64
import json
import plistlib
import queue
import subprocess
import threading
import time

import pytest

from app_fixture import AppUser, FakeService
from conftest import SOURCE_DIR, program
from desktop_session import desktop, wait_until  # noqa: F401  (the fixture)

ICON = base64.b64encode((SOURCE_DIR / "resources" / "icons" / "connected_black.png").read_bytes()).decode()


def item(id, title, item_type=0, enabled=True, checked=False, sub_menu=None):
    return {"checked": checked, "enabled": enabled, "id": id, "item_type": item_type, "sub_menu": sub_menu,
            "title": title}


SEPARATOR = item(0, "", -1)
ITEMS = [item(100, "Configuration..."), SEPARATOR, item(200, "Default", 2, checked=True),
         item(101, "Synchronize printers now", enabled=False),
         item(0, "Language", sub_menu=[item(201, "English", 2)])]


class Harness:
    """The desktop UI alone: requests written as lines, events read as lines."""

    def __init__(self, desktop, **env):
        self.process = subprocess.Popen([str(program("desktop_harness"))], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                        env=desktop.env(**env))
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.events.put(json.loads(line))

    def raw(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()

    def send(self, name, params):
        self.raw(json.dumps({"name": name, "params": params}))

    def event(self, timeout=60):
        return self.events.get(timeout=timeout)

    def no_event(self):
        assert self.events.empty(), self.events.get()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=30)


@pytest.fixture
def harness(desktop):
    h = Harness(desktop)
    assert h.event() == {"name": "init", "params": {"dark_mode": False}}
    yield h
    h.stop()


def notify_barrier(desktop, harness, text):
    """A notification sent now and seen by the daemon: everything the UI got before it has been handled."""
    harness.send("notify", {"title": "barrier", "message": text, "flags": 2048})
    wait_until(lambda: text in desktop.notified(), f"the notification {text!r}")


def open_menu(desktop, icon, name):
    icon = desktop.tray_icon(name)  # the tray may have moved it
    desktop.click(*icon.centre)
    try:
        menu = wait_until(lambda: desktop.popup(name, icon), "the open menu", timeout=20)
    except AssertionError:
        desktop.screenshot("menu-did-not-open")
        raise
    time.sleep(0.5)  # the menu maps before GTK has drawn it; only the screenshot needs the drawing
    return menu


def test_the_status_icon_appears_and_its_menu_sends_commands(desktop, harness):
    harness.send("taskbar_menu", {"menu": {"icon": ICON, "items": ITEMS, "tooltip": "VORTA Vizid Client\nConnected"}})
    icon = desktop.tray_icon("desktop_harness")
    desktop.screenshot("harness-tray-icon")
    open_menu(desktop, icon, "desktop_harness")
    desktop.screenshot("harness-tray-menu")
    desktop.keys("Down", "Return")  # the first item that can be chosen: 100
    assert harness.event() == {"name": "menu", "params": {"item_id": 100}}

    # A list with a number among its items changes nothing; a new list replaces the old one.
    harness.send("taskbar_menu", {"menu": {"icon": ICON, "items": [item(105, "Local"), 7], "tooltip": "x"}})
    harness.send("taskbar_menu", {"menu": {"icon": "not base64!", "items": [item(108, "Support")], "tooltip": "t"}})
    notify_barrier(desktop, harness, "menus applied")
    open_menu(desktop, icon, "desktop_harness")
    desktop.screenshot("harness-tray-menu-replaced")
    desktop.keys("Down", "Return")
    assert harness.event() == {"name": "menu", "params": {"item_id": 108}}


def test_notifications_by_flag_and_malformed_requests_dropped(desktop, harness):
    harness.raw("")
    harness.raw("not json")
    harness.send("notify", None)
    harness.send("notify", {})
    harness.send("notify", {"title": "VORTA Vizid Client", "message": 5, "flags": 512})
    harness.send("no_such_request", {})
    harness.send("test_result", {"success": True, "message": "m", "title": "t"})
    for flags, icon in ((512, "dialog-error"), (256, "dialog-warning"), (2048, "dialog-information")):
        harness.send("notify", {"title": "VORTA Vizid Client", "message": f"Printer error {flags}", "flags": flags})
        line = wait_until(lambda: next((l for l in desktop.notified().splitlines() if f"Printer error {flags}" in l),
                                       None), f"notification {flags}")
        assert '"VORTA Vizid Client"' in line and f'"{icon}"' in line, line
    notified = desktop.notified()
    assert notified.count(" Notify ") == 3, notified
    assert not desktop.window(lambda w: w.name == "Notice"), "the service showed them: no window of the toolkit's"
    harness.no_event()


ABOUT = {"name": "VORTA Vizid Client", "version": "3.36.0-release", "description": "ID: 3f2504e0-4f89-11d3-9a0c",
         "title": "About", "icon": ICON}


def about_boxes(desktop):
    return [w for w in desktop.windows() if w.name == "About"]


def test_one_dialog_at_a_time_and_the_menu_disabled_meanwhile(desktop, harness):
    harness.send("taskbar_menu", {"menu": {"icon": ICON, "items": ITEMS, "tooltip": "t"}})
    icon = desktop.tray_icon("desktop_harness")
    broken = dict(ABOUT)
    del broken["version"]
    harness.send("dialog", {"name": "about", "model": broken})  # shows nothing, leaves the gate open
    harness.send("dialog", {"name": "about", "model": ABOUT})
    harness.send("dialog", {"name": "about", "model": ABOUT})  # ignored while the first is up
    box = wait_until(lambda: about_boxes(desktop), "the about box")[0]
    notify_barrier(desktop, harness, "dialogs requested")
    assert len(about_boxes(desktop)) == 1
    desktop.screenshot("harness-about-box")

    open_menu(desktop, icon, "desktop_harness")
    desktop.screenshot("harness-tray-menu-while-dialog")
    desktop.keys("Down", "Return", "Escape")  # nothing can be chosen
    notify_barrier(desktop, harness, "menu tried")
    harness.no_event()

    subprocess.run(["xdotool", "windowfocus", "--sync", str(int(box.wid, 16)), "key", "Escape"], env=desktop.env(),
                   check=True, timeout=30)
    wait_until(lambda: not about_boxes(desktop), "the about box to close")
    open_menu(desktop, icon, "desktop_harness")
    desktop.keys("Down", "Return")
    assert harness.event() == {"name": "menu", "params": {"item_id": 100}}


@pytest.mark.parametrize("theme, dark", [("Adwaita", False), ("Adwaita:dark", True)])
def test_the_first_event_carries_the_themes_darkness(desktop, theme, dark):
    h = Harness(desktop, GTK_THEME=theme)
    try:
        assert h.event() == {"name": "init", "params": {"dark_mode": dark}}
    finally:
        h.stop()


def test_quit_ends_the_ui_after_its_exit_event(desktop, harness):
    harness.send("init_resources", {"logindialog.xrc": "<?xml version=\"1.0\"?><resource/>", "bad.xrc": "<"})
    harness.raw("quit")
    assert harness.event() == {"name": "exit", "params": None}
    assert harness.event() == {"name": "harness-ended", "params": None}
    assert harness.process.wait(timeout=30) == 0


def test_vortaclient_shows_its_icon_and_menu_in_the_configured_language(desktop):
    user = AppUser()
    service = FakeService(user.root)
    try:
        user.app_dir.mkdir(parents=True)
        (user.app_dir / "vortaclient.plist").write_bytes(plistlib.dumps({"locale": "de"}))
        subprocess.run(["chown", "-R", f"{user.uid}:{user.uid}", str(user.home)], check=True)
        app = subprocess.Popen(user.command("--log=trace"), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=user.environment(service.path, **desktop.env()))
        try:
            icon = desktop.tray_icon("vortaclient")
            desktop.screenshot("vortaclient-tray-icon")
            open_menu(desktop, icon, "vortaclient")
            desktop.screenshot("vortaclient-tray-menu-de")
            desktop.keys("Up", "Return")  # the last item: About
            wait_until(lambda: 'UI event: UiEvent { name: "menu", params: {"item_id":106} }' in user.log(),
                       "the About command in the app's log")
            log = user.log()
            assert "Running wxWidgets UI loop" in log
            assert "UI bridge connected: wxWidgets, UI config: UiConfigModel { dark_mode: false }" in log
            assert "Supported Languages: [de-DE, en-US]" in log
        finally:
            app.kill()
            app.wait(timeout=30)
    finally:
        service.close()
        user.remove()
