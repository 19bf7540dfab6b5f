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


def test_configuration_dialog_greyed_fields_cancel_and_service_setup(desktop, ui):
    model = dict(CONFIG, server_address="print.example", account_domain="acme", connection_enabled=False,
                 ps_to_pdf_visible=False)
    ui.send("dialog", {"name": "config", "model": model})
    window = dialog_window(desktop, "VORTA Vizid client configuration")
    settle()
    desktop.screenshot("dialog-config-greyed")
    click(desktop, window, -57, 123)  # Test works with the greyed fields
    assert ui.event() == {"name": "test", "params": {"server_address": "print.example", "account_domain": "acme"}}
    click(desktop, window, -151, -33)  # Cancel: no result
    gone(desktop, "VORTA Vizid client configuration")
    notify_barrier(desktop, ui, "config cancelled")
    ui.no_event()

    ui.send("dialog", {"name": "config", "model": model})
    window = dialog_window(desktop, "VORTA Vizid client configuration")
    click(desktop, window, 82, -33)  # Service setup: the dialog closes without a result, then "service"
    assert ui.event() == {"name": "service", "params": None}
    gone(desktop, "VORTA Vizid client configuration")
    ui.send("dialog", {"name": "config", "model": model})  # the gate is open again
    window = dialog_window(desktop, "VORTA Vizid client configuration")
    click(desktop, window, -60, -33)  # OK
    event = ui.event()
    assert event["params"]["model"]["ps_to_pdf_visible"] is False and event["params"]["model"]["ps_to_pdf"] is True


LOGIN_TITLE = "VORTA Vizid server login"


@pytest.mark.parametrize("visible", [True, False])
def test_login_dialog_ok_waits_for_both_fields(desktop, ui, visible):
    ui.send("dialog", {"name": "login", "model": {"user_name": "ignored", "password": "ignored", "remember_login": True,
                                                  "remember_login_visible": visible}})
    window = dialog_window(desktop, LOGIN_TITLE)
    settle()
    desktop.screenshot(f"dialog-login-opened-{visible}")
    click(desktop, window, -60, -23)  # OK is disabled
    click(desktop, window, -105, 46)
    type_text(desktop, window, "jane")
    click(desktop, window, -60, -23)  # still disabled
    click(desktop, window, -105, 83)
    type_text(desktop, window, "s3cret")
    if visible:
        click(desktop, window, 27, 136)  # remember me: off
    settle()
    desktop.screenshot(f"dialog-login-filled-{visible}")
    notify_barrier(desktop, ui, f"login filled {visible}")
    ui.no_event()
    click(desktop, window, -60, -23)
    assert ui.event() == {"name": "dialog", "params": {"name": "login", "model": {
        "user_name": "jane", "password": "s3cret", "remember_login": False, "remember_login_visible": visible}}}
    gone(desktop, LOGIN_TITLE)


SUPPORT_TITLE = "Collect support information"
ITEMS = ["app_version", "os_version", "os_user", "zep_user", "client_config", "log_files"]


def support_box(desktop, window, index):
    click(desktop, window, 28, 43 + 32 * index)


def test_support_dialog_ok_needs_an_item_and_a_file(desktop, ui, tmp_path):
    nothing = {name: False for name in ITEMS} | {"out_file": ""}
    ui.send("dialog", {"name": "support", "model": nothing})
    window = dialog_window(desktop, SUPPORT_TITLE)
    settle()
    desktop.screenshot("dialog-support-nothing-ticked")
    click(desktop, window, -60, -23)  # OK starts disabled: nothing to collect
    notify_barrier(desktop, ui, "support nothing")
    assert not desktop.window(lambda w: w.name == "ZIP file")
    ui.no_event()
    support_box(desktop, window, 2)  # os_user
    click(desktop, window, -60, -23)
    files = dialog_window(desktop, "ZIP file")
    settle()
    desktop.screenshot("dialog-support-file-chooser")
    keys(desktop, files, "Escape")  # no file: still an OK with an empty out_file
    assert ui.event() == {"name": "dialog", "params": {"name": "support", "model": {
        "app_version": False, "os_version": False, "os_user": True, "zep_user": False, "client_config": False,
        "log_files": False, "out_file": ""}}}
    gone(desktop, SUPPORT_TITLE)

    everything = {name: True for name in ITEMS} | {"out_file": ""}
    ui.send("dialog", {"name": "support", "model": everything})
    window = dialog_window(desktop, SUPPORT_TITLE)
    for index in range(6):
        support_box(desktop, window, index)
    click(desktop, window, -60, -23)  # every box unticked: disabled again
    notify_barrier(desktop, ui, "support all unticked")
    ui.no_event()
    for index in (0, 5):
        support_box(desktop, window, index)
    click(desktop, window, -60, -23)
    files = dialog_window(desktop, "ZIP file")
    target = tmp_path / "package.zip"
    keys(desktop, files, "ctrl+a")
    type_text(desktop, files, str(target))
    keys(desktop, files, "Return")
    event = ui.event()
    assert event["params"]["model"] == {"app_version": True, "os_version": False, "os_user": False, "zep_user": False,
                                        "client_config": False, "log_files": True, "out_file": str(target)}


SERVICE_TITLE = "Service configuration"
SERVICE = {"server_address": "", "account_domain": "", "auth_type": 0, "auth_type_selection": AUTH_LABELS,
           "api_key": None, "local_storage": False, "use_system_certificate": False, "certificate_subject": None,
           "certificate_visible": True, "max_steps": 3}


def step(ui, success, message):
    ui.send("register_step", {"success": success, "message": message, "title": TITLE})


def test_service_dialog_registration_and_the_busy_lock(desktop, ui):
    ui.send("dialog", {"name": "service", "model": SERVICE})
    window = dialog_window(desktop, SERVICE_TITLE)
    settle()
    click(desktop, window, -85, -33)  # Register is disabled until both fields hold text
    click(desktop, window, -151, 28)
    type_text(desktop, window, "print.example")
    click(desktop, window, -151, 65)
    type_text(desktop, window, "acme")
    click(desktop, window, -151, 146)
    type_text(desktop, window, "key-1")
    click(desktop, window, 27, 180)  # local storage
    click(desktop, window, 27, 212)  # system certificate: the subject field is enabled
    click(desktop, window, -151, 247)
    type_text(desktop, window, "CN=Print")
    settle()
    desktop.screenshot("dialog-service-filled")
    click(desktop, window, -85, -33)  # Register
    event = ui.event()
    assert event == {"name": "register", "params": {"model": {
        "server_address": "print.example", "account_domain": "acme", "auth_type": 0, "auth_type_selection": [],
        "api_key": "key-1", "local_storage": True, "use_system_certificate": True, "certificate_subject": "CN=Print",
        "certificate_visible": True, "max_steps": 3}}}

    # Busy: neither Escape, Close nor Register does anything.
    keys(desktop, window, "Escape")
    click(desktop, window, -207, -33)
    click(desktop, window, -85, -33)
    step(ui, True, "Checking server connectivity")
    step(ui, True, "Registering PC client")
    notify_barrier(desktop, ui, "two steps")
    settle()
    desktop.screenshot("dialog-service-busy")
    assert desktop.window(lambda w: w.wid == window.wid), "still open while busy"
    ui.no_event()
    step(ui, True, "Service registration and setup succeeded!")
    box = dialog_window(desktop, TITLE)
    settle()
    desktop.screenshot("dialog-service-succeeded")
    keys(desktop, box, "Return")
    gone(desktop, TITLE)

    # Idle again: a second registration that fails at its first step.
    click(desktop, window, -85, -33)
    assert ui.event()["name"] == "register"
    step(ui, False, "No account with this domain name!")
    box = dialog_window(desktop, TITLE)
    settle()
    desktop.screenshot("dialog-service-failed")
    keys(desktop, box, "Return")
    gone(desktop, TITLE)
    click(desktop, window, -207, -33)  # Close: the dialog and then the UI end
    gone(desktop, SERVICE_TITLE)
    assert ui.event() == {"name": "exit", "params": None}
    assert ui.event() == {"name": "harness-ended", "params": None}


def test_vortaclient_writes_the_support_package_chosen_in_its_dialogs(desktop):
    """The whole road: the tray menu's support item, the support dialog, the file chooser, the app core's
    package with the fake service's log; the archive read back with zipfile."""
    import plistlib
    import zipfile
    from test_desktop import open_menu
    user = AppUser()
    service = FakeService(user.root)
    service.answer("GetServiceConfig", service_config())
    service.answer("GetLogs", list(b"service log\n"))
    try:
        user.app_dir.mkdir(parents=True)
        (user.app_dir / "vortaclient.plist").write_bytes(plistlib.dumps({"server_address": "print.example"}))
        subprocess.run(["chown", "-R", f"{user.uid}:{user.uid}", str(user.home)], check=True)
        app = subprocess.Popen(user.command("--log=trace"), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=user.environment(service.path, **desktop.env()))
        try:
            icon = desktop.tray_icon("vortaclient")
            open_menu(desktop, icon, "vortaclient")
            desktop.keys("Up", "Up", "Return")  # Support...
            window = dialog_window(desktop, SUPPORT_TITLE)
            settle()
            desktop.screenshot("vortaclient-support-dialog")
            click(desktop, window, -60, -23)  # OK, every item ticked
            files = dialog_window(desktop, "ZIP file")
            target = user.home / "support.zip"
            keys(desktop, files, "ctrl+a")
            type_text(desktop, files, str(target))
            keys(desktop, files, "Return")
            wait_until(lambda: f'Zip archive created: "{target}"' in user.log(), "the package in the app's log")
            with zipfile.ZipFile(target) as archive:
                assert sorted(archive.namelist()) == ["info.json", "service.log"]
                assert archive.read("service.log") == b"service log\n"
                info = json.loads(archive.read("info.json"))
            assert list(info) == ["app_version", "os_version", "os_user", "zep_user", "client_config", "log_files"]
            assert info["client_config"]["server_address"] == "print.example"
            assert info["log_files"] == "service.log"
            service.wait_for("GetLogs")
        finally:
            app.kill()
            app.wait(timeout=30)
    finally:
        service.close()
        user.remove()
