"""The model dialogs in a real X session (Xvfb), through the desktop UI alone (desktop_harness): each dialog is
opened on the layouts vortaclient renders, filled with xdotool, and its result or its events checked; the
screenshots in <build>/test-artifacts/desktop/ show each dialog as it was filled."""

import json
import subprocess
import time

import pytest

from app_fixture import App, AppUser, FakeService, service_config
from desktop_session import desktop, wait_until  # noqa: F401  (the fixture)
from test_desktop import Harness, notify_barrier

TITLE = "VORTA Vizid Client"
AUTH_LABELS = ["Session user", "Session user + domain", "Manual login to VORTA Vizid server",
               "Session user principal name", "Microsoft Azure login (deprecated)", "OpenID Connect login"]
PROMPT_LABELS = ["Do not prompt", "Informational popup", "Show login dialog"]


@pytest.fixture(scope="module")
def layouts():
    """The four dialog layouts as vortaclient renders them in English (its init_resources request)."""
    user = AppUser()
    service = FakeService(user.root)
    service.answer("GetServiceConfig", service_config())
    app = App(user, service)
    try:
        app.send("init", {"dark_mode": False})
        files = app.request("init_resources")
    finally:
        app.stop()
        service.close()
        user.remove()
    assert sorted(files) == ["configdialog.xrc", "logindialog.xrc", "servicedialog.xrc", "supportdialog.xrc"]
    return files


@pytest.fixture
def ui(desktop, layouts):
    h = Harness(desktop)
    assert h.event() == {"name": "init", "params": {"dark_mode": False}}
    h.send("init_resources", layouts)
    yield h
    h.stop()


def dialog_window(desktop, title):
    return wait_until(lambda: desktop.window(lambda w: w.name == title and w.width > 50), f"the window {title!r}")


def gone(desktop, title):
    wait_until(lambda: not desktop.window(lambda w: w.name == title and w.width > 50), f"{title!r} to close")


def xdotool(desktop, *args):
    subprocess.run(["xdotool", *args], env=desktop.env(), check=True, timeout=30)


def focus(desktop, window):
    xdotool(desktop, "windowfocus", "--sync", str(int(window.wid, 16)))
    time.sleep(0.3)


def keys(desktop, window, *names):
    focus(desktop, window)
    for name in names:
        xdotool(desktop, "key", "--clearmodifiers", name)
        time.sleep(0.15)


def type_text(desktop, window, text):
    focus(desktop, window)
    xdotool(desktop, "type", "--delay", "30", text)
    time.sleep(0.2)


def click(desktop, window, dx, dy, times=1):
    """A click at an offset from the window's left or top edge, or from its right or bottom edge when
    negative: the layouts put their fields in a right-hand column and their buttons at the bottom."""
    window = desktop.window(lambda w: w.wid == window.wid) or window
    x = window.x + dx if dx >= 0 else window.x + window.width + dx
    y = window.y + dy if dy >= 0 else window.y + window.height + dy
    xdotool(desktop, "mousemove", "--sync", str(x), str(y), "click", "--repeat", str(times), "--delay", "80", "1")
    time.sleep(0.3)


def settle():
    time.sleep(0.8)  # only for the screenshots: GTK draws after mapping


CONFIG = {"server_address": "", "account_domain": "", "auth_type": 2, "auth_type_selection": AUTH_LABELS,
          "prompt_type": 1, "prompt_type_selection": PROMPT_LABELS, "sync_interval": 60,
          "direct_offline_print": False, "ps_to_pdf": True, "ps_to_pdf_visible": True, "connection_enabled": True}


def test_configuration_dialog_test_flow_and_result(desktop, ui):
    ui.send("dialog", {"name": "config", "model": CONFIG})
    window = dialog_window(desktop, "VORTA Vizid client configuration")
    settle()
    desktop.screenshot("dialog-config-opened")
    click(desktop, window, -150, 46)  # server address
    type_text(desktop, window, "print.example")
    click(desktop, window, -57, 123)  # Test: still disabled
    click(desktop, window, -150, 83)  # account domain
    type_text(desktop, window, "acme")
    click(desktop, window, -57, 123)  # Test
    assert ui.event() == {"name": "test", "params": {"server_address": "print.example", "account_domain": "acme"}}
    click(desktop, window, -57, 123)  # disabled until the answer
    ui.send("test_result", {"success": False, "message": "No account with this domain name!", "title": TITLE})
    box = dialog_window(desktop, TITLE)
    settle()
    desktop.screenshot("dialog-config-test-result")
    keys(desktop, box, "Return")
    gone(desktop, TITLE)
    click(desktop, window, -110, 329, times=3)  # the interval's text, selected
    type_text(desktop, window, "15")
    click(desktop, window, 28, 367)  # direct offline printing
    settle()
    desktop.screenshot("dialog-config-filled")
    click(desktop, window, -60, -33)  # OK
    event = ui.event()
    assert event["name"] == "dialog" and event["params"]["name"] == "config", event
    assert event["params"]["model"] == {
        "server_address": "print.example", "account_domain": "acme", "auth_type": 2, "auth_type_selection": [],
        "prompt_type": 1, "prompt_type_selection": [], "sync_interval": 15, "direct_offline_print": True,
        "ps_to_pdf": True, "ps_to_pdf_visible": True}
    gone(desktop, "VORTA Vizid client configuration")
    ui.no_event()
