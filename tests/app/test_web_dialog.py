"""The web sign-in dialog in a real X session: WebKitGTK through the toolkit's web view, on pages of a loopback
server of the test and on the service's own callback pages. Only the configured callback address is read; its
token becomes the dialog's result, an empty text area cancels, a page without one shows "Invalid token
returned!"."""

import json
import threading

import pytest

from conftest import StubPages
from desktop_session import close_box, desktop, wait_until  # noqa: F401  (the fixture)
from test_desktop import Harness, notify_barrier
from test_dialogs import dialog_window, gone, settle

TITLE = "Microsoft Azure login (deprecated)"
# WebKitGTK in Xvfb without a GPU, and without its bubblewrap sandbox, which cannot run as root in a container.
WEBKIT_ENV = {"WEBKIT_DISABLE_COMPOSITING_MODE": "1", "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
              "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1", "LIBGL_ALWAYS_SOFTWARE": "1"}


def token_page(text):
    return ('<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><script></script>'
            f'<form><p><textarea style="display:none" id="zeptoken">{text}</textarea></p></form></body></html>')


class Pages(StubPages):
    """A loopback server: /login links on to /oidc/callback?code=…, whose page the test sets."""

    def __init__(self):
        self.callback_page = token_page("")
        super().__init__()

    def page(self, path):
        if path.startswith("/login"):
            return "text/html; charset=utf-8", ('<html><body><p>Provider login</p><script>setTimeout(function(){'
                                                'location.href="/oidc/callback?code=abc&state=s"},300)</script>'
                                                '</body></html>')
        if path.startswith("/oidc/callback") or path.startswith("/elsewhere/callback"):
            return "text/html; charset=utf-8", self.callback_page
        return None


@pytest.fixture
def pages():
    p = Pages()
    yield p
    p.close()


class WebHarness(Harness):
    """The harness with its standard error kept: WebKit's complaints, if any, beside the screenshots."""

    def __init__(self, desktop):
        import subprocess
        import queue
        from conftest import program
        from desktop_session import ARTIFACTS
        self.stderr = open(ARTIFACTS / "web-harness-stderr.txt", "a")
        self.process = subprocess.Popen([str(program("desktop_harness"))], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self.stderr, text=True,
                                        env=desktop.env(**WEBKIT_ENV))
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()


@pytest.fixture
def ui(desktop):
    h = WebHarness(desktop)
    assert h.event() == {"name": "init", "params": {"dark_mode": False}}
    yield h
    h.stop()


def open_web(ui, pages, callback=None):
    ui.send("dialog", {"name": "web", "model": {"title": TITLE, "url": pages.base + "/login",
                                                 "callback_url": callback or pages.base + "/oidc/callback"}})


def test_the_callback_pages_token_is_the_result(desktop, ui, pages):
    token = {"access_token": "a-1", "id_token": "i-1", "refresh_token": "r-1", "expires_in": 3600}
    pages.callback_page = token_page(json.dumps(token))
    open_web(ui, pages)
    dialog_window(desktop, TITLE)
    assert ui.event(timeout=120) == {"name": "dialog", "params": {"name": "web", "model": token}}
    gone(desktop, TITLE)
    assert any(v.startswith("/oidc/callback?code=abc") for v in pages.visits)


@pytest.mark.parametrize("page, shot", [(token_page(""), None), (token_page("{"), None)])
def test_an_empty_or_broken_token_cancels(desktop, ui, pages, page, shot):
    pages.callback_page = page
    open_web(ui, pages)
    dialog_window(desktop, TITLE)
    wait_until(lambda: any(v.startswith("/oidc/callback") for v in pages.visits), "the callback", timeout=120)
    gone(desktop, TITLE)
    notify_barrier(desktop, ui, "web cancelled")
    ui.no_event()


def test_a_callback_without_token_shows_the_invalid_token_page(desktop, ui, pages):
    pages.callback_page = "<html><body><p>No token here</p></body></html>"
    open_web(ui, pages)
    window = dialog_window(desktop, TITLE)
    wait_until(lambda: any(v.startswith("/oidc/callback") for v in pages.visits), "the callback", timeout=120)
    settle()
    settle()
    desktop.screenshot("web-invalid-token")
    assert desktop.window(lambda w: w.wid == window.wid), "the dialog stays open"
    close_box(desktop, window)
    gone(desktop, TITLE)
    notify_barrier(desktop, ui, "web closed")
    ui.no_event()


def test_a_token_page_at_another_address_is_ignored(desktop, ui, pages):
    pages.callback_page = token_page(json.dumps({"access_token": "planted"}))
    # The service's callback is elsewhere: the page the provider sends us to is not it.
    open_web(ui, pages, callback=pages.base + "/elsewhere/callback")
    window = dialog_window(desktop, TITLE)
    wait_until(lambda: any(v.startswith("/oidc/callback") for v in pages.visits), "the callback", timeout=120)
    settle()
    settle()
    desktop.screenshot("web-foreign-callback-ignored")
    notify_barrier(desktop, ui, "foreign page")
    ui.no_event()
    assert desktop.window(lambda w: w.wid == window.wid)
    close_box(desktop, window)
    gone(desktop, TITLE)
    notify_barrier(desktop, ui, "web closed")
    ui.no_event()


@pytest.fixture
def service(tmp_path):
    """The service with its built-in Microsoft registration at a scripted provider of the test."""
    import sys
    from pathlib import Path
    sys.path.insert(0, str(Path(__file__).parents[1] / "web"))
    sys.path.insert(0, str(Path(__file__).parents[1] / "signin"))
    from peers import ScriptedProvider, microsoft_settings
    from web_service import start_service
    with ScriptedProvider() as microsoft:
        microsoft_settings(tmp_path / "data", microsoft.discover_url, "built-in-microsoft")
        running = start_service(tmp_path)
        running.microsoft = microsoft
        yield running
        running.kill()


def test_the_services_own_callback_pages(desktop, ui, service):
    """The service's real callback: a cancelled sign-in's page (its empty text area) cancels the dialog; a code
    the built-in registration redeems brings the token page, whose token is the dialog's result; a code the
    provider refuses is an error page, no token page."""
    base = f"http://127.0.0.1:{service.web_port}/oidc/callback"
    ui.send("dialog", {"name": "web", "model": {"title": TITLE, "callback_url": base,
                                                 "url": base + "?error=access_denied&error_subcode=cancel"}})
    # The dialog is not looked for: the page can come and close it before a look at the windows sees it. The
    # barrier follows the request, so the dialog was made before it.
    notify_barrier(desktop, ui, "service cancelled")
    gone(desktop, TITLE)
    ui.no_event()

    token = {"access_token": "at-1", "token_type": "Bearer", "expires_in": 3600, "scope": "openid email",
             "refresh_token": "rt-1", "id_token": "it-<1>&"}
    service.microsoft.token_answer = (200, token)
    ui.send("dialog", {"name": "web", "model": {"title": TITLE, "callback_url": base, "url": base + "?code=good"}})
    # Not looked for either: the token page can come as fast.
    assert ui.event(timeout=120) == {"name": "dialog", "params": {"name": "web", "model": token}}
    gone(desktop, TITLE)
    assert [r["code"] for r in service.microsoft.token_requests()] == ["good"]

    service.microsoft.token_answer = (400, {"error": "invalid_grant"})
    ui.send("dialog", {"name": "web", "model": {"title": TITLE, "callback_url": base,
                                                 "url": base + "?code=forged&state=unknown"}})
    window = dialog_window(desktop, TITLE)
    wait_until(lambda: len(service.microsoft.token_requests()) == 2, "the refused redemption")
    settle()
    settle()
    desktop.screenshot("web-service-refused-callback")
    assert desktop.window(lambda w: w.wid == window.wid)
    close_box(desktop, window)
    gone(desktop, TITLE)
    notify_barrier(desktop, ui, "refused closed")
    ui.no_event()


def test_quit_ends_the_ui_with_the_web_dialog_open(desktop, ui, pages):
    from test_dialogs import quits_within_the_bound
    pages.callback_page = "<html><body><p>No token here</p></body></html>"  # the dialog stays open
    open_web(ui, pages)
    dialog_window(desktop, TITLE)
    wait_until(lambda: any(v.startswith("/oidc/callback") for v in pages.visits), "the callback", timeout=120)
    quits_within_the_bound(ui)
