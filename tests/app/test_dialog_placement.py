"""Where the app's dialogs lie, in a real X session (Xvfb), through the desktop UI alone (desktop_harness): every
dialog, in every language and on two screens, lies inside the screen, centred on it or on the dialog it belongs
to, and a text wider than the screen wraps; the screenshots in <build>/test-artifacts/desktop/ show each. A file
of its own, apart from test_dialogs.py, so that the two long runs go side by side."""

import subprocess

import pytest

from desktop_session import DesktopSession, close_box, desktop, wait_until  # noqa: F401  (the fixture)
from test_desktop import Harness
from test_dialogs import (ITEMS, LANGUAGES, SERVICE, TITLE, keys, layouts, rendered,  # noqa: F401
                          stable_geometry, step, ui)


# The session's default screen, and a laptop's of 800 pixels' height.
SCREENS = [DesktopSession.DEFAULT_SCREEN, "1280x800"]
CENTRE_SLACK = 3  # pixels: halves round either way


def harness_windows(desktop, harness):
    """The harness's shown windows, larger than its hidden helpers, by X window id."""
    done = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(harness.process.pid)],
                          capture_output=True, text=True, env=desktop.env(), timeout=30)
    ids = {hex(int(wid)) for wid in done.stdout.split()}
    return {w.wid: w for w in desktop.windows() if w.wid in ids and w.width > 50 and w.height > 30}


def placement_faults(window, screen, centre_of):
    """What is wrong with where the window lies: outside the screen, or off the centre of `centre_of`."""
    faults = []
    if window.x < 0 or window.y < 0 or window.x + window.width > screen.width or \
            window.y + window.height > screen.height:
        faults.append(f"{window.width}x{window.height}+{window.x}+{window.y} is not inside the screen "
                      f"{screen.width}x{screen.height}")
    (cx, cy), (tx, ty) = window.centre, centre_of.centre
    if abs(cx - tx) > CENTRE_SLACK or abs(cy - ty) > CENTRE_SLACK:
        faults.append(f"its centre {cx},{cy} is not the centre {tx},{ty} of {centre_of.width}x{centre_of.height}"
                      f"+{centre_of.x}+{centre_of.y}")
    return faults


class Placement:
    """Opens the dialogs of one desktop UI in turn and records each one's faults of placement."""

    def __init__(self, desktop, harness, tag):
        self.desktop, self.harness, self.tag = desktop, harness, tag
        self.screen = desktop.screen()
        self.faults = []

    def top(self, name):
        """The dialog that has just opened on its own: it must lie centred on the screen."""
        window = stable_geometry(self.desktop, lambda: self._only(), f"the {name} dialog ({self.tag})")
        self._check(name, window, self.screen)
        return window

    def over(self, name, parent):
        """The dialog that has just opened over `parent`: it must lie centred on that dialog, as the toolkit
        puts a modal dialog that has a parent, and inside the screen."""
        def child():
            others = [w for wid, w in harness_windows(self.desktop, self.harness).items() if wid != parent.wid]
            return others[0] if len(others) == 1 else None
        window = stable_geometry(self.desktop, child, f"the {name} dialog over its parent ({self.tag})")
        self._check(name, window, parent)
        return window

    def closed(self, name, still=()):
        wait_until(lambda: set(harness_windows(self.desktop, self.harness)) == set(still),
                   f"the {name} dialog to close ({self.tag})")

    def _only(self):
        shown = list(harness_windows(self.desktop, self.harness).values())
        return shown[0] if len(shown) == 1 else None

    def _check(self, name, window, centre_of):
        shot = self.desktop.screenshot(f"placement-{self.tag}-{name}")
        self.faults += [f"{self.tag} {name}: {fault} ({shot.name})"
                        for fault in placement_faults(window, self.screen, centre_of)]


@pytest.mark.parametrize("screen", SCREENS)
def test_every_dialog_lies_inside_the_screen_and_centred_in_every_language(screen, rendered):
    """One desktop UI per language, its dialogs opened in turn: each model dialog, the about box and the web
    sign-in dialog centred on the screen; the message boxes and the support dialog's file chooser centred on
    the dialog they belong to; none of them larger than the screen. A screenshot of each is kept."""
    desktop = DesktopSession(screen)
    faults = []
    try:
        for language in LANGUAGES:
            ui = Harness(desktop)
            try:
                assert ui.event() == {"name": "init", "params": {"dark_mode": False}}
                ui.send("init_resources", rendered["layouts"][language])
                place = Placement(desktop, ui, f"{screen}-{language}")
                models = rendered["models"][language]

                ui.send("dialog", {"name": "config", "model": models["config"]})
                config = place.top("config")
                ui.send("test_result", {"success": False, "message": "No account with this domain name!",
                                        "title": TITLE})
                box = place.over("config-test-result", config)
                keys(desktop, box, "Return")
                place.closed("config-test-result", still=[config.wid])
                keys(desktop, config, "Escape")
                place.closed("config")

                ui.send("dialog", {"name": "login", "model": {"user_name": "", "password": "", "remember_login": False,
                                                              "remember_login_visible": True}})
                keys(desktop, place.top("login"), "Escape")
                place.closed("login")

                ui.send("dialog", {"name": "support", "model": {name: True for name in ITEMS} | {"out_file": ""}})
                support = place.top("support")
                keys(desktop, support, "Return")  # OK: the file chooser
                files = place.over("support-file-chooser", support)
                keys(desktop, files, "Escape")
                assert ui.event()["params"]["name"] == "support"
                place.closed("support")

                ui.send("dialog", {"name": "about", "model": models["about"]})
                keys(desktop, place.top("about"), "Escape")
                place.closed("about")

                ui.send("dialog", {"name": "web", "model": {"title": TITLE, "url": "about:blank"}})
                close_box(desktop, place.top("web"))
                place.closed("web")

                # Last: the service dialog's end is the end of this UI.
                ui.send("dialog", {"name": "service", "model": SERVICE})
                service = place.top("service")
                step(ui, False, "No account with this domain name!")
                box = place.over("service-step-failed", service)
                keys(desktop, box, "Return")
                place.closed("service-step-failed", still=[service.wid])
                keys(desktop, service, "Escape")
                assert ui.event() == {"name": "exit", "params": None}
                faults += place.faults
            finally:
                ui.stop()
    finally:
        desktop.close()
    assert faults == [], "\n".join(faults)


def test_a_text_longer_than_the_screen_is_wide_wraps(desktop, ui, layouts):
    """The support dialog with a sentence after its items far wider than the screen: the dialog wraps it onto
    more lines than its own text takes, stays inside the screen, and is centred on it."""
    import re
    long_text = " ".join(["Every support package holds what was ticked above."] * 12)
    files = dict(layouts)
    files["supportdialog.xrc"], count = re.subn(r'(name="label_support_after">.*?<label>)[^<]*(</label>)',
                                                rf"\g<1>{long_text}\g<2>", layouts["supportdialog.xrc"],
                                                flags=re.S)
    assert count == 1
    place = Placement(desktop, ui, "long-text")
    heights = []
    for layout in (layouts, files):
        ui.send("init_resources", layout)
        ui.send("dialog", {"name": "support", "model": {name: True for name in ITEMS} | {"out_file": ""}})
        window = place.top(f"support-{len(heights)}")
        heights.append(window.height)
        keys(desktop, window, "Escape")
        place.closed("support")
    assert place.faults == [], place.faults
    assert heights[1] > heights[0] + 30, heights
