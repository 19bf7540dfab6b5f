"""The model dialogs in a real X session (Xvfb), through the desktop UI alone (desktop_harness): each dialog is
opened on the layouts vortaclient renders, filled with xdotool, and its result or its events checked; the
screenshots in <build>/test-artifacts/desktop/ show each dialog as it was filled. The about box shows the
sign-in pages' logo, and the sign-in and support dialogs' group titles sit inside their frames in every
language, each read off its screenshot. Where the dialogs lie on the screen: test_dialog_placement.py."""

import json
import signal
import subprocess
import time

import pytest

from app_fixture import App, AppUser, FakeService, service_config
from conftest import SOURCE_DIR
from desktop_session import Window, desktop, wait_until  # noqa: F401  (the fixture)
from test_desktop import ABOUT, Harness, notify_barrier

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


# The tray menu's languages, menu ids 201 to 211 in this order.
LANGUAGES = ["en", "da", "de", "fr", "es", "it", "nl", "ru", "cs", "sk", "pl"]


@pytest.fixture(scope="module")
def rendered():
    """What vortaclient sends the desktop UI: its about box's model, and the dialog layouts it renders after
    each language choice of its tray menu."""
    user = AppUser()
    service = FakeService(user.root)
    service.answer("GetServiceConfig", service_config())
    app = App(user, service)
    try:
        app.send("init", {"dark_mode": False})
        app.request("init_resources")
        app.send("menu", {"item_id": 106})
        about = app.request("dialog")
        layouts, models = {}, {}
        for index, language in enumerate(LANGUAGES):
            app.send("menu", {"item_id": 201 + index})
            layouts[language] = app.request("init_resources")
            models[language] = {}
            for item in (100, 106):  # the configuration dialog and the about box, in that language
                app.send("menu", {"item_id": item})
                dialog = app.request("dialog")
                models[language][dialog["name"]] = dialog["model"]
    finally:
        app.stop()
        service.close()
        user.remove()
    return {"about": about, "layouts": layouts, "models": models}


def test_the_about_box_shows_the_sign_in_pages_logo(desktop, ui, rendered):
    about = rendered["about"]
    assert about["name"] == "about"
    ui.send("dialog", about)
    window = dialog_window(desktop, about["model"]["title"])
    # Where it lies once GTK has sized it and it has been centred at that size.
    window = stable_geometry(desktop, lambda: desktop.window(lambda w: w.wid == window.wid), "the about box")
    settle()
    shot = desktop.screenshot("dialog-about")
    image = pixels(shot, window)
    # The logo's orange ring and its grey upright and arrow (resources/web/make_logo.py), whole and at its
    # size: their pixels span what the picture's opaque pixels span.
    orange = [(x, y) for y, row in enumerate(image) for x, p in enumerate(row) if p == (242, 140, 40)]
    grey = [(x, y) for y, row in enumerate(image) for x, p in enumerate(row) if p == (74, 78, 84)]
    assert len(orange) > 1000 and len(grey) > 1000, (len(orange), len(grey), str(shot))
    xs = [x for x, _ in orange + grey]
    ys = [y for _, y in orange + grey]
    opaque = subprocess.run(["convert", str(SOURCE_DIR / "resources" / "icons" / "about_logo.png"), "-alpha",
                             "extract", "-threshold", "99%", "-format", "%w %h %@", "info:"],
                            capture_output=True, text=True, check=True, timeout=60).stdout.split()
    assert opaque[:2] == ["200", "100"]
    assert f"{max(xs) - min(xs) + 1}x{max(ys) - min(ys) + 1}" == opaque[2].split("+")[0], (opaque, str(shot))
    keys(desktop, window, "Escape")
    gone(desktop, about["model"]["title"])


def shown_window(desktop, harness):
    """The harness's one shown window (its dialog), found by its process: a title in another script is not
    always matched as it stands."""
    done = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(harness.process.pid)],
                          capture_output=True, text=True, env=desktop.env(), timeout=30)
    windows = []
    for wid in done.stdout.split():
        shape = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], capture_output=True, text=True,
                               env=desktop.env(), timeout=30).stdout
        values = dict(line.split("=", 1) for line in shape.split())
        if int(values.get("WIDTH", 0)) > 50:
            windows.append(Window(hex(int(wid)), "", int(values["WIDTH"]), int(values["HEIGHT"]), int(values["X"]),
                                  int(values["Y"])))
    return max(windows, key=lambda w: w.width * w.height) if windows else None


def pixels(path, window):
    """The window's part of a screenshot: (width, height, rows of (r, g, b))."""
    done = subprocess.run(["convert", str(path), "-crop", f"{window.width}x{window.height}+{window.x}+{window.y}",
                           "+repage", "-depth", "8", "rgb:-"], capture_output=True, check=True, timeout=60)
    data = done.stdout
    assert len(data) == window.width * window.height * 3
    return [[tuple(data[(y * window.width + x) * 3:(y * window.width + x) * 3 + 3]) for x in range(window.width)]
            for y in range(window.height)]


def frame_and_title(image):
    """The group box's frame sides (left, right) and its title's dark pixels' extent (first, last) on the
    frame's top line. The frame's sides are the tallest runs of the theme's border grey; the title is the text that
    crosses the top line."""
    height, width = len(image), len(image[0])

    def border(p):
        return all(150 <= c <= 225 for c in p) and max(p) - min(p) <= 24

    def dark(p):
        return sum(p) / 3 < 110

    runs = []
    for x in range(width):
        best = length = 0
        top = start = 0
        for y in range(height):
            if border(image[y][x]):
                if length == 0:
                    start = y
                length += 1
                if length > best:
                    best, top = length, start
            else:
                length = 0
        runs.append((best, top))
    tallest = max(best for best, _ in runs)
    sides = [x for x, (best, _) in enumerate(runs) if best >= tallest * 0.9]
    left, right = sides[0], sides[-1]
    top = runs[left][1]
    band = range(max(0, top - 10), min(height, top + 10))
    text = [x for y in band for x in range(width) if dark(image[y][x])]
    assert text, "no title on the frame's top line"
    return left, right, min(text), max(text)


def test_the_group_titles_sit_inside_their_frames(desktop, ui, rendered):
    """The sign-in and support dialogs in each language (one desktop UI, the layouts replaced language by
    language): the title of the group box starts clear of the frame's left side and ends before its right side.
    A screenshot of each is kept."""
    dialogs = [
        ("login", {"user_name": "", "password": "", "remember_login": False, "remember_login_visible": True}),
        ("support", {name: True for name in ITEMS} | {"out_file": ""}),
    ]
    outside = []
    for language in LANGUAGES:
        ui.send("init_resources", rendered["layouts"][language])
        for name, model in dialogs:
            ui.send("dialog", {"name": name, "model": model})
            window = wait_until(lambda: shown_window(desktop, ui), f"the {name} dialog in {language}")
            settle()
            shot = desktop.screenshot(f"dialog-{name}-{language}")
            left, right, first, last = frame_and_title(pixels(shot, window))
            if not (left + 3 <= first and last <= right - 4):
                outside.append((name, language, (left, right), (first, last), str(shot)))
            keys(desktop, window, "Escape")
            wait_until(lambda: not shown_window(desktop, ui), f"the {name} dialog in {language} to close")
    assert outside == [], "frame (left, right) and title (first, last) pixels"


# The UI ends this many seconds after it is told to quit, whatever dialog is open: the bound the tests wait for.
QUIT_BOUND = 2


def quits_within_the_bound(ui):
    """Quit, and the UI gone within QUIT_BOUND seconds, with no dialog's result on its way out."""
    ui.raw("quit")
    assert ui.process.wait(timeout=QUIT_BOUND) == 0
    assert ui.event() == {"name": "exit", "params": None}
    assert ui.event() == {"name": "harness-ended", "params": None}


def open_support_file_chooser(desktop, ui):
    ui.send("dialog", {"name": "support", "model": {name: True for name in ITEMS} | {"out_file": ""}})
    click(desktop, dialog_window(desktop, SUPPORT_TITLE), -60, -23)  # OK
    dialog_window(desktop, "ZIP file")


def open_message_box(desktop, ui):
    ui.send("dialog", {"name": "service", "model": SERVICE})
    ui.send("register_step", {"success": False, "message": "No account with this domain name!", "title": TITLE})
    dialog_window(desktop, TITLE)


# Each dialog as the tests above open it, up when quit comes: its own loop runs inside the main loop.
OPEN_DIALOG = {
    "about": lambda desktop, ui: (ui.send("dialog", {"name": "about", "model": ABOUT}),
                                  dialog_window(desktop, "About")),
    "login": lambda desktop, ui: (ui.send("dialog", {"name": "login", "model": {
        "user_name": "", "password": "", "remember_login": True, "remember_login_visible": True}}),
        dialog_window(desktop, LOGIN_TITLE)),
    "support": lambda desktop, ui: (ui.send("dialog", {"name": "support", "model": {name: False for name in ITEMS}
                                                        | {"out_file": ""}}), dialog_window(desktop, SUPPORT_TITLE)),
    "support file chooser": open_support_file_chooser,
    "service setup message box": open_message_box,
}


@pytest.mark.parametrize("dialog", list(OPEN_DIALOG))
def test_quit_ends_the_ui_whatever_dialog_is_open(desktop, ui, dialog):
    OPEN_DIALOG[dialog](desktop, ui)
    quits_within_the_bound(ui)


@pytest.mark.parametrize("stop", [signal.SIGTERM, signal.SIGINT])
def test_vortaclient_ends_on_a_signal_with_its_login_dialog_open(desktop, stop):
    """The whole road: the signal ends the app task, which ends the UI, its login dialog still open."""
    from test_app import write_config
    user = AppUser()
    service = FakeService(user.root)
    service.answer("GetServiceConfig", service_config())
    try:
        # A manual sign-in with the login dialog prompted at the start, no session yet.
        write_config(user, server_address="print.example", account_domain="acme", auth_type=2, prompt_type=2)
        app = subprocess.Popen(user.command("--log=debug"), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=user.environment(service.path, **desktop.env()))
        try:
            dialog_window(desktop, LOGIN_TITLE)
            app.send_signal(stop)
            try:
                code = app.wait(timeout=QUIT_BOUND)
            except subprocess.TimeoutExpired:
                pytest.fail(f"vortaclient still ran {QUIT_BOUND} s after {stop.name}; its log ends:\n"
                            + "\n".join(user.log().splitlines()[-20:]))
            assert code == 0
            log = user.log()
            assert "Platform event received: Terminate" in log
            assert "<<< ZEP client app stopped" in log
        finally:
            if app.poll() is None:
                app.kill()
            app.wait(timeout=30)
    finally:
        service.close()
        user.remove()


def stable_geometry(desktop, find, what):
    """The window `find` returns, once two looks in a row agree on its geometry: GTK may move or size a
    window again after mapping it."""
    last = None

    def settled():
        nonlocal last
        window = find()
        shape = window and (window.x, window.y, window.width, window.height)
        agreed = shape is not None and shape == last
        last = shape
        return window if agreed else None

    return wait_until(settled, what, every=0.25)
