"""The status icon as a StatusNotifierItem, read as a desktop's host reads it from a watcher of the test's own
(sni_watcher.py) on the private session bus, beside trayer's XEmbed tray: the item registers, its exported menu
is the menu model's, its clicks come back as menu events, the dialog gate and new menus change its layout and icon,
and the XEmbed icon stands in once the watcher is gone. vortaclient itself through the watcher: its menu and icon
as its state goes from no service to offline, connected and signed in, and on a desktop without a notification
service the wrong password's notification in the toolkit's own window."""

import base64
import subprocess
import time

import pytest

from conftest import SOURCE_DIR
from desktop_session import DesktopSession, desktop, wait_until  # noqa: F401  (the fixture)
from sni_watcher import Watcher
from test_desktop import ABOUT, ICON, ITEMS, Harness, about_boxes, item, notify_barrier

APP_NAME = "VORTA Vizid Client"
ICONS = SOURCE_DIR / "resources" / "icons"


def exported(items):
    """The menu as a dbusmenu host shows the `taskbar_menu` request's items."""
    out = []
    for it in items:
        if it["item_type"] == -1:
            out.append(("-", True, None, []))
        elif it["sub_menu"] is not None:
            out.append((it["title"], it["enabled"], None, exported(it["sub_menu"])))
        else:
            out.append((it["title"], it["enabled"], it["checked"] if it["item_type"] != 0 else None, []))
    return out


def disabled(menu):
    return [(label, label == "-", checked, disabled(children)) for label, _, checked, children in menu]


def as_shown(entries):
    return [(e.label, e.enabled, e.checked, as_shown(e.children)) for e in entries]


def png_size(path):
    data = path.read_bytes()
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def docked(desktop, program):
    panel = desktop.window(lambda w: w.name == "panel")
    return desktop.window(lambda w: w.name == program and w.width > 10 and panel.x <= w.x < panel.x + panel.width
                          and w.y < panel.y + panel.height)


@pytest.fixture
def watcher(desktop):
    w = Watcher(desktop.bus_address, desktop.env())
    yield w
    w.stop()


def test_the_item_exports_the_menu_and_its_clicks_come_back(desktop, watcher):
    # Its end is checked too; the toolkit's font cache is never freed.
    harness = Harness(desktop, ASAN_OPTIONS="detect_leaks=0")
    try:
        assert harness.event() == {"name": "init", "params": {"dark_mode": False}}
        harness.send("taskbar_menu", {"menu": {"icon": ICON, "items": ITEMS, "tooltip": f"{APP_NAME}\nConnected"}})
        item_ = watcher.item()
        assert item_.service.startswith(f"org.kde.StatusNotifierItem-{harness.process.pid}-")
        wait_until(lambda: as_shown(item_.layout()) == exported(ITEMS), "the menu")  # registered maybe before it
        revision, root = item_.revision_and_layout()
        # The items keep the menu model's ids, so a click reaches the item the host showed.
        assert [e.id for e in root.children if e.label not in ("-", "Language")] == [100, 200, 101]
        assert [e.id for e in root.children[4].children] == [201]
        assert item_.group_properties([101, 200], ["enabled", "toggle-state"]) == {
            101: {"enabled": False}, 200: {"toggle-state": 1}}
        assert len(item_.group_properties([])) == 1 + 5 + 1, "every item and the root"
        assert item_.prop("Title") == APP_NAME
        assert item_.prop("ToolTip")[2:] == (APP_NAME, "Connected")
        assert (item_.prop("ItemIsMenu"), item_.prop("Status"), item_.prop("Category")) == (
            True, "Active", "ApplicationStatus")
        [(width, height, pixels)] = item_.prop("IconPixmap")
        assert (width, height) == png_size(ICONS / "connected_black.png")
        assert len(pixels) == width * height * 4 and any(pixels[0::4]), "ARGB with some opaque pixels"
        # Taken by the watcher, the item is the only status icon: the XEmbed icon never showed.
        assert not docked(desktop, "desktop_harness")
        desktop.screenshot("sni-harness-no-xembed-icon")

        item_.click(100)
        assert harness.event() == {"name": "menu", "params": {"item_id": 100}}
        item_.click(201)  # in the Language submenu
        assert harness.event() == {"name": "menu", "params": {"item_id": 201}}
        for disabled_or_plain in (101, root.children[1].id, root.children[4].id):
            item_.click(disabled_or_plain)
        with pytest.raises(Exception, match="InvalidArgs"):
            item_.click(999)

        # While a dialog is up every item is disabled, and nothing can be chosen.
        harness.send("dialog", {"name": "about", "model": ABOUT})
        box = wait_until(lambda: about_boxes(desktop), "the about box")[0]
        wait_until(lambda: as_shown(item_.layout()) == disabled(exported(ITEMS)), "the disabled layout")
        assert item_.revision_and_layout()[0] > revision
        item_.click(100)
        notify_barrier(desktop, harness, "clicked with a dialog up")
        harness.no_event()
        subprocess.run(["xdotool", "windowfocus", "--sync", str(int(box.wid, 16)), "key", "Escape"], env=desktop.env(),
                       check=True, timeout=30)
        wait_until(lambda: as_shown(item_.layout()) == exported(ITEMS), "the enabled layout again")
        item_.click(100)
        assert harness.event() == {"name": "menu", "params": {"item_id": 100}}
        # The same menu again: nothing for a host to fetch anew.
        same = item_.revision_and_layout()[0]
        harness.send("taskbar_menu", {"menu": {"icon": ICON, "items": ITEMS, "tooltip": f"{APP_NAME}\nConnected"}})
        notify_barrier(desktop, harness, "the same menu")
        assert item_.revision_and_layout()[0] == same

        # A new menu: its items, icon and tooltip, the underscore a character of its own.
        offline = base64.b64encode((ICONS / "offline_white.png").read_bytes()).decode()
        new_items = [item(108, "Support_me"), item(106, "About", enabled=False)]
        harness.send("taskbar_menu", {"menu": {"icon": offline, "items": new_items,
                                               "tooltip": f"{APP_NAME}\nThe service is offline"}})
        wait_until(lambda: as_shown(item_.layout()) == exported(new_items), "the new layout")
        assert item_.prop("ToolTip")[2:] == (APP_NAME, "The service is offline")
        [(_, _, offline_pixels)] = item_.prop("IconPixmap")
        assert offline_pixels != pixels
        item_.click(108)
        assert harness.event() == {"name": "menu", "params": {"item_id": 108}}

        # A malformed item: the menu keeps the items before it, as the XEmbed icon's does.
        broken = [item(105, "Local"), dict(item(107, "Exit"), enabled="yes"), item(106, "About")]
        harness.send("taskbar_menu", {"menu": {"icon": ICON, "items": broken, "tooltip": APP_NAME}})
        wait_until(lambda: as_shown(item_.layout()) == exported(broken[:1]), "the menu up to the malformed item")
        assert item_.prop("ToolTip")[2:] == (APP_NAME, "")

        # Without a watcher, the XEmbed icon shows the same menu.
        watcher.stop()
        desktop.tray_icon("desktop_harness")
        desktop.screenshot("sni-harness-xembed-icon-after-the-watcher")
        harness.raw("quit")
        assert harness.event() == {"name": "exit", "params": None}
        assert harness.event() == {"name": "harness-ended", "params": None}
        assert harness.process.wait(timeout=30) == 0
    finally:
        harness.stop()


LANGUAGES = [("Default", True)] + [(name, False) for name in (
    "English", "Danish", "German", "French", "Spanish", "Italian", "Dutch", "Russian", "Czech", "Slovak", "Polish")]


def vortaclient_menu(sync, login, logout, storage):
    """The tray menu of vortaclient in English for manual sign-in, as the menu model builds it."""
    menu = [("Configuration...", True, None, []), sync, ("-", True, None, []), ("Login...", login, None, []),
            ("Logout", logout, None, [])]
    if storage:
        menu += [("Store and deliver locally", True, True, []), ("Store and deliver via gateway", True, False, [])]
    return menu + [("-", True, None, []),
                   ("Language", True, None, [(name, True, checked, []) for name, checked in LANGUAGES]),
                   ("Collect support information", True, None, []), ("About", True, None, [])]


def test_vortaclient_through_the_watcher_offline_a_wrong_password_signed_in_and_its_commands():
    """On a desktop without a notification service: the wrong password's notification in the toolkit's window."""
    from app_fixture import AppUser, FakeService, service_config
    from test_app import TOKEN, write_config
    from test_dialogs import LOGIN_TITLE, click, dialog_window, gone, keys, type_text

    desktop = DesktopSession(notifications=False)
    watcher = Watcher(desktop.bus_address, desktop.env())
    user = AppUser()
    service = FakeService(user.root)  # no service configuration yet: the client service cannot be reached
    try:
        write_config(user, server_address="print.example", account_domain="acme", auth_type=2, prompt_type=0)
        app = subprocess.Popen(user.command("--log=trace"), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=user.environment(service.path, **desktop.env()))
        try:
            item_ = watcher.item()

            def state(menu, tooltip, icon):
                wait_until(lambda: as_shown(item_.layout()) == menu, f"the menu for {tooltip!r}", timeout=30)
                assert item_.prop("ToolTip")[2:] == (APP_NAME, tooltip)
                [(width, height, pixels)] = item_.prop("IconPixmap")
                assert (width, height) == png_size(ICONS / icon)
                return pixels

            def sign_in(password):
                item_.click(102)  # Login...: the dialog, the menu disabled meanwhile
                window = dialog_window(desktop, LOGIN_TITLE)
                wait_until(lambda: as_shown(item_.layout()) == disabled(vortaclient_menu(
                    ("Synchronize printers now", False, None, []), True, False, True)), "the menu disabled")
                for dy, text in ((46, "jane"), (83, password)):
                    click(desktop, window, -105, dy)
                    keys(desktop, window, "ctrl+a")
                    type_text(desktop, window, text)
                click(desktop, window, -60, -23)  # OK
                gone(desktop, LOGIN_TITLE)

            no_service = state(vortaclient_menu(("No connection to the client service!", False, None, []),
                                                False, False, False),
                               "No connection to the client service!", "noservice_black.png")
            assert item_.prop("Title") == APP_NAME
            assert not docked(desktop, "vortaclient"), "the item is the only status icon"
            desktop.screenshot("sni-vortaclient-no-service")

            offline_config = service_config()
            offline_config[5] = False
            service.answer("GetServiceConfig", offline_config)
            offline = state(vortaclient_menu(("Synchronize printers now", False, None, []), False, False, True),
                            "No active connection to the server!", "offline_black.png")
            assert offline != no_service

            service.answer("GetServiceConfig", service_config())
            idle = state(vortaclient_menu(("Synchronize printers now", False, None, []), True, False, True),
                         "Connected to the server", "connected_black.png")
            assert idle != offline

            service.answer("Authenticate", failure=401)
            sign_in("wrong")
            notice = wait_until(lambda: desktop.window(lambda w: w.name == "Notice"), "the notification window")
            time.sleep(0.5)  # mapped before drawn; only the screenshot needs the drawing
            desktop.screenshot("sni-vortaclient-wrong-password-without-a-notification-service")
            assert notice.x > 512 and notice.y < 200, vars(notice)

            service.answer("Authenticate", [1, 12, 7, "jane", TOKEN])
            for name in ("SyncSession", "SyncDriver", "DeletePrinters"):
                service.answer(name, None)
            service.answer("SyncPrinters", [])
            sign_in("s3cret")
            wait_until(lambda: as_shown(item_.layout()) == vortaclient_menu(
                ("Synchronize printers now", True, None, []), True, True, True), "the signed-in menu")
            wait_until(lambda: "Login succeeded: jane" in user.log(), "the sign-in in the app's log")

            item_.click(106)  # About
            wait_until(lambda: 'UI event: UiEvent { name: "menu", params: {"item_id":106} }' in user.log(),
                       "the About command in the app's log")
            wait_until(lambda: about_boxes(desktop), "the about box")
            desktop.screenshot("sni-vortaclient-about")
        finally:
            app.kill()
            app.wait(timeout=30)
    finally:
        service.close()
        user.remove()
        watcher.stop()
        desktop.close()
