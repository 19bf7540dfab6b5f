"""The app's own web sign-in, end to end in a real X session: ``vortaclient`` signing in with a Microsoft account
(login kind 4) under a user id of its own, with the real service. A real OpenID provider stands in for the
Microsoft identity platform: the app's Azure settings (its environment) and the service's built-in Microsoft
registration (its identity-providers.toml) both name it. The app's sign-in opens its web dialog on the
provider's login page, which the user fills with xdotool; the provider sends the dialog to the service's
callback, which redeems the code for the built-in registration and answers the token page; the dialog reads
it and the app signs in with the ID token, and the service holds the signed session. A sign-in the user
cancels closes the dialog without one; a token page at another address than the service's callback is never
read. Screenshots are kept in <build>/test-artifacts/desktop/."""

import json
import os
import sys
import time
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

import pytest

TESTS = Path(__file__).parents[1]
for folder in ("", "app", "cups", "serviceipc", "signin", "platform", "e2e", "web"):
    sys.path.insert(0, str(TESTS / folder))
from app_fixture import App, signing_key_file, user  # noqa: E402,F401 (a fixture)
from conftest import StubPages  # noqa: E402
from desktop_session import desktop  # noqa: E402,F401 (a fixture)
from ipc_service import SessionKeys  # noqa: E402
from peers import OpenIdProvider, microsoft_settings, require_peers  # noqa: E402
from private_cupsd import cupsd  # noqa: E402,F401 (a fixture)
from test_app_service import (USER, PORTS, devices, fake_server, logins,  # noqa: E402,F401
                              start_service, stored_session, wait_for_app, write_app_config)
from test_dialogs import click, dialog_window, gone, keys, settle, type_text  # noqa: E402
from test_web_dialog import WEBKIT_ENV, close_box  # noqa: E402
from web_service import web_port  # noqa: E402

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="runs the app under a user id of its own")

TITLE = "Microsoft Azure login (deprecated)"
CLIENT = "a7d0c9e2-5b14-4f3e-8c21-6e9f0b7a4d13"  # the deployment's registration, as the provider knows it


def write_azure_config(user, install_id):
    """Sign-in with a Microsoft account, no prompt at start."""
    import plistlib
    import uuid
    write_app_config(user, install_id)
    config = user.app_dir / "vortaclient.plist"
    config.write_bytes(plistlib.dumps({"install_id": str(uuid.UUID(bytes=bytes(install_id))), "auth_type": 4,
                                       "prompt_type": 0}, fmt=plistlib.FMT_XML))
    os.chown(config, user.uid, user.uid)


def pages(idp, prefix):
    return [e for e in idp.events() if e["event"] == "page" and e["path"].startswith(prefix)]


def until_served(desktop, idp, prefix, count, what, action=None):
    """Until the provider has served `count` pages under the prefix, doing the action (a user's clicks and
    keys on the page in the dialog) again while it has not: on a loaded machine WebKit may draw the page
    after the first clicks came. Each action must leave the same page behind however often it runs."""
    for _ in range(6):
        if action is not None:
            action()
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if len(pages(idp, prefix)) >= count:
                settle()
                return
            time.sleep(0.1)
    desktop.screenshot("web-signin-no-" + what.replace(" ", "-"))
    pytest.fail(f"no {what}; the provider served {idp.events()}")


# Where the provider's pages put their controls in the dialog, from its left and top edges. The consent page
# lists the scopes it asks for, email and profile (offline_access it asks for only under prompt=consent).
LOGIN_FIELD, PASSWORD_FIELD, CANCEL_LINK, CONTINUE_BUTTON = (300, 139), (300, 193), (300, 277), (300, 217)


def fill_login(desktop, window):
    click(desktop, window, *LOGIN_FIELD)
    keys(desktop, window, "ctrl+a")
    type_text(desktop, window, "ann")
    click(desktop, window, *PASSWORD_FIELD)
    keys(desktop, window, "ctrl+a")
    type_text(desktop, window, "any password")
    keys(desktop, window, "Return")


def closed(desktop, run, idp, shot):
    """Until the dialog has closed; otherwise a screenshot, and the provider's pages and the service's sign-in
    records in the failure."""
    try:
        gone(desktop, TITLE)
    except AssertionError:
        desktop.screenshot(shot)
        records = [r for r in run.service.records() if r[1].startswith(("morvik::oidc", "oauth2", "morvik::actor::web"))]
        pytest.fail(f"the dialog stayed open; the provider served {idp.events()}; the service logged {records}")


class Session:
    """The service (with its Microsoft registration at the provider), the app in the X session, and the
    provider, for one test."""

    def __init__(self, tmp_path, user, fake_server, cupsd, desktop, idp_discovery, azure_discovery):
        self.keys = SessionKeys()
        key_file, self.keys.public_hex = signing_key_file(user)
        microsoft_settings(tmp_path / "data", idp_discovery, CLIENT)
        self.service = start_service(tmp_path, fake_server, self.keys, cupsd, user.bus)
        # The sign-in addresses name the web server's port once it has bound (the tests' port is chosen then).
        self.service.wait_for(lambda: web_port(self.service) is not None, "the web server's port")
        config = self.service.ask("GetServiceConfig")["Success"]
        self.client_id, install_id, self.callback_url = config[0], config[4], config[8]
        write_azure_config(user, install_id)
        self.env = user.environment(self.service.socket, VORTA_SESSION_SIGNING_KEY_FILE=str(key_file),
                                    VORTA_AZURE_CLIENT_ID=CLIENT, VORTA_AZURE_DISCOVERY_URL=azure_discovery,
                                    **desktop.env(**WEBKIT_ENV))
        self.user = user
        self.app = App(user, self.service.socket, "--log=trace", env=self.env)
        wait_for_app(user, lambda: "Transitioning to new state: Idle" in user.log(),
                     "the app's connection to the service")
        wait_for_app(user, user.socket.exists, "the app socket", timeout=60)

    def login(self):
        assert self.user.run(self.service.socket, "--login", env=self.env).returncode == 0

    def close(self):
        self.app.stop()
        self.service.kill()


@pytest.fixture
def answered(fake_server, cupsd):
    fake_server.answer("POST", "/api/v1/login", json=USER)
    fake_server.answer("PUT", "/api/v1/server", json={"errorCode": 0, "message": "registered"})
    fake_server.answer("GET", "/api/v1/locations", json=[{"id": 4}])
    fake_server.answer("GET", "/api/v1/inputports", json=PORTS)
    return fake_server


def test_a_web_sign_in_completes_in_the_apps_own_dialog(tmp_path, user, answered, cupsd, desktop):
    require_peers()
    with OpenIdProvider(CLIENT, ["http://127.0.0.1/oidc/callback"], always_refresh=True, pkce_required=False,
                        cancel_subcode=True, native=True) as idp:
        run = Session(tmp_path, user, answered, cupsd, desktop, idp.discover_url, idp.discover_url)
        try:
            # The user cancels at the provider: the service's empty token page closes the dialog, nobody is
            # signed in.
            run.login()
            window = dialog_window(desktop, TITLE)
            until_served(desktop, idp, "/interaction/", 1, "login page")
            desktop.screenshot("web-signin-provider-login")
            until_served(desktop, idp, "/interaction/", 2, "cancel",  # the page's "[ Cancel ]" under Sign-in
                         lambda: click(desktop, window, *CANCEL_LINK))
            closed(desktop, run, idp, "web-signin-cancel-stuck")
            assert pages(idp, "/interaction/")[-1]["path"].endswith("/abort")
            cancelled = [r for r in run.service.records() if r[1] == "morvik::oidc::handler"]
            assert ("debug", "morvik::oidc::handler", "Request canceled") in cancelled, cancelled
            assert not logins(answered) and "Login succeeded" not in user.log()
            assert not [e for e in idp.events() if e["event"].startswith("grant.")]

            # The sign-in: the provider's login form filled, its consent given; the dialog reaches the
            # service's callback and reads its token page.
            run.login()
            window = dialog_window(desktop, TITLE)
            until_served(desktop, idp, "/interaction/", 3, "second login page")
            until_served(desktop, idp, "/interaction/", 4, "consent page", lambda: fill_login(desktop, window))
            desktop.screenshot("web-signin-provider-consent")
            # (One resume of the authorization after the cancel, one after the login, one after the consent.)
            until_served(desktop, idp, "/auth/", 3, "consent given", lambda: click(desktop, window, *CONTINUE_BUTTON))
            closed(desktop, run, idp, "web-signin-stuck")

            # The app signed in with the provider's ID token, stored its session and set the printers up;
            # the service holds the signed session.
            wait_for_app(user, lambda: "Sync succeeded" in user.log(), "the printer synchronisation")
            assert [e for e in idp.events() if e["event"].startswith("grant.")] == \
                [{"event": "grant.success", "grant_type": "authorization_code"}]
            authorize = [e for e in idp.events() if e["event"] == "page" and e["path"] == "/auth"]
            assert len(authorize) == 2
            first = logins(answered)
            assert len(first) == 1
            id_token = dict(first[0].form).get("userid", "")
            assert id_token.count(".") == 2, f"the provider's ID token (a JWT) is presented: {first[0].body}"
            log = user.log()
            assert "Login succeeded: ann" in log and "Successfully stored user session" in log
            assert "Token authentication failed" not in log
            session = stored_session(user, run.client_id)
            assert session["user_name"] == "ann" and session["refresh_token"]
            held = run.service.ask({"SyncPrinters": [user.uid, None, None, None, False]})
            assert [printer[:3] for printer in held["Success"]] == [[41, "Front Desk", "zepportmon://41"],
                                                                   [42, "Lab", "zepportmon://42"]]
            assert set(devices(cupsd)) >= {"Front_Desk", "Lab"}
            # The tokens went only into the page: none in the service's log, no push to the app.
            service_log = run.service.log_file.read_text()
            assert id_token not in service_log and session["refresh_token"] not in service_log
            assert not [m for (_, t, m) in run.service.records() if m.startswith("Tokens acquired for session")]
        finally:
            run.close()


class ForeignPages(StubPages):
    """A provider of its own whose authorization page sends the dialog on to a token page at its own
    /oidc/callback: the service's path, at another address."""

    def page(self, path):
        if path == "/.well-known/openid-configuration":
            return "application/json", json.dumps({
                "issuer": self.base, "authorization_endpoint": self.base + "/authorize",
                "token_endpoint": self.base + "/token", "userinfo_endpoint": self.base + "/me",
                "jwks_uri": self.base + "/jwks"})
        if path.startswith("/authorize"):
            return "text/html", ('<html><body><p>Provider</p><script>setTimeout(function(){'
                                 'location.href="/oidc/callback?code=planted"},300)</script></body></html>')
        if path.startswith("/oidc/callback"):
            return "text/html", ('<html><body><p>Not the service</p><script></script>'
                                 '<textarea style="display:none" '
                                 'id="zeptoken">{"access_token":"planted","id_token":"planted"}'
                                 '</textarea></body></html>')
        return None


def test_a_token_page_at_another_address_is_not_read(tmp_path, user, answered, cupsd, desktop):
    foreign = ForeignPages()
    try:
        run = Session(tmp_path, user, answered, cupsd, desktop,
                      foreign.base + "/.well-known/openid-configuration",
                      foreign.base + "/.well-known/openid-configuration")
        try:
            run.login()
            window = dialog_window(desktop, TITLE)
            deadline = time.monotonic() + 120
            while not any(v.startswith("/oidc/callback?code=planted") for v in foreign.visits):
                assert time.monotonic() < deadline, f"the dialog never reached the page: {foreign.visits}"
                time.sleep(0.1)
            authorize = next(v for v in foreign.visits if v.startswith("/authorize"))
            query = parse_qs(urlsplit(authorize).query)
            # The app's request: the service's callback, no state and no challenge.
            assert query["redirect_uri"] == [run.callback_url] and query["client_id"] == [CLIENT]
            assert "state" not in query and "code_challenge" not in query
            settle()
            settle()
            desktop.screenshot("web-signin-foreign-token-page")
            assert desktop.window(lambda w: w.wid == window.wid), "the dialog stays open"
            assert not logins(answered) and "Login succeeded" not in user.log()
            close_box(desktop, window)
            gone(desktop, TITLE)
            assert not logins(answered) and "Login succeeded" not in user.log()
        finally:
            run.close()
    finally:
        foreign.close()
