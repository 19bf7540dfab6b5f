"""The headless app against the real service, end to end: ``vortaclient`` under a user id of its own signs its
user in through the service's sign-in page (opened by the app's browser program, walked by Chromium at a real
OpenID provider), takes the tokens the service pushes to it, signs in with the ID token, tells the service its
signed session, has its printers set up in the private cupsd from the ports of the print-server double, and
refreshes its token through the service before it expires. A restart of both after the refresh time has
passed keeps the user signed in; signing out takes the queues and the service's session away."""

import hashlib
import json
import os
import plistlib
import signal
import socket
import sys
import time
import uuid
from pathlib import Path

import pytest
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

TESTS = Path(__file__).parents[1]
for folder in ("", "app", "cups", "serviceipc", "signin", "platform"):
    sys.path.insert(0, str(TESTS / folder))
from app_fixture import App, browser_program, signing_key_file, user  # noqa: E402,F401 (a fixture)
from fakeserver.rest import FakeServer  # noqa: E402
from ipc_service import SessionKeys, start_ipc_service  # noqa: E402
from peers import OpenIdProvider, browse, require_peers  # noqa: E402
from private_cupsd import cupsd  # noqa: E402,F401 (a fixture)

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="runs the app under a user id of its own")

CLIENT = "vorta-app"
# The provider's tokens live this long: the app refreshes them at 95 % of it, within the test.
TOKEN_LIFETIME = 40
USER = {"id": 7, "providerId": 3, "userName": "ann", "fullName": "Ann", "email": "ann@acme.example",
        "token": {"access_token": "server-at", "expires_in": 3600, "refresh_token": "server-rt"}}
PORTS = [{"id": 41, "name": "Front Desk", "portType": 1}, {"id": 42, "name": "Lab", "portType": 0}]


@pytest.fixture
def fake_server(tmp_path):
    with FakeServer(tmp_path / "fakeserver") as server:
        yield server


# An installed service keeps its install id in its configuration; without one each start would be a new
# installation to the app, which then starts over.
INSTALL_ID = "5d1e0f2a-3b4c-4d5e-8f60-718293a4b5c6"


def start_service(tmp_path, fake_server, keys, cupsd, bus):
    return start_ipc_service(tmp_path, fake_server, keys, bus=bus.address, extra=f'install-id = "{INSTALL_ID}"\n',
                             env={"CUPS_SERVER": cupsd.server, "LANG": "C", "LC_ALL": "C"})


def write_app_config(user, install_id):
    """Sign-in through the service's page in the browser; the service's install id, so the app keeps it."""
    folders = [user.home / "Library", user.home / "Library" / "Application Support", user.app_dir]
    for folder in folders:
        folder.mkdir(exist_ok=True)
        os.chown(folder, user.uid, user.uid)
    config = user.app_dir / "vortaclient.plist"
    config.write_bytes(plistlib.dumps({"install_id": str(uuid.UUID(bytes=bytes(install_id))), "auth_type": 5,
                                       "prompt_type": 0}, fmt=plistlib.FMT_XML))
    os.chown(config, user.uid, user.uid)




def stored_session(user, client_id):
    secret = (user.app_dir / "session.key").read_bytes()
    key = hashlib.sha256(secret + str(uuid.UUID(bytes=bytes(client_id))).encode() + b":"
                         + socket.gethostname().encode()).digest()
    data = (user.app_dir / "session").read_bytes()
    return json.loads(AESGCM(key).decrypt(data[:12], data[12:], None))


def wait_for_app(user, condition, what, timeout=120):
    """Waits until condition() holds; on failure shows the end of the app's log."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            tail = "\n".join(user.log().splitlines()[-80:])
            pytest.fail(f"no {what} within {timeout} s; the app's log ends:\n{tail}")
        time.sleep(0.1)


def after(text, marker, count):
    """What follows the count-th occurrence of the marker; empty before it."""
    parts = text.split(marker)
    return marker.join(parts[count:]) if len(parts) > count else ""


def this_run(user):
    """The app's log since its last start."""
    return user.log().split(">>> ZEP client app started")[-1]


def devices(scheduler):
    out = scheduler.run("lpstat", "-v", check=False).stdout
    return {line[len("device for "):].split(": ", 1)[0]: line.split(": ", 1)[1]
            for line in out.splitlines() if line.startswith("device for ")}


def logins(fake_server):
    return [r for r in fake_server.requests if r.path == "/api/v1/login"]


def grants(idp, kind):
    return [e for e in idp.events() if e == {"event": "grant.success", "grant_type": kind}]


def test_the_app_signs_in_keeps_its_token_fresh_and_its_printers_in_sync(tmp_path, user, fake_server, cupsd):
    require_peers()
    keys = SessionKeys()
    key_file, public_hex = signing_key_file(user)
    keys.public_hex = public_hex  # the service verifies the app's own signing key
    browser, opened = browser_program(user)
    fake_server.answer("POST", "/api/v1/login", json=USER)
    fake_server.answer("PUT", "/api/v1/server", json={"errorCode": 0, "message": "registered"})
    fake_server.answer("GET", "/api/v1/locations", json=[{"id": 4}])
    fake_server.answer("GET", "/api/v1/inputports", json=PORTS)
    cupsd.lpadmin("-p", "Mine", "-E", "-v", "socket://printer.invalid:9100")

    bus = user.bus  # names the app's user the console user
    service = start_service(tmp_path, fake_server, keys, cupsd, bus)
    app = None
    try:
        config = service.ask("GetServiceConfig")["Success"]
        client_id, install_id, authorize_url, callback_url = config[0], config[4], config[7], config[8]
        write_app_config(user, install_id)

        def app_env(service):
            return user.environment(service.socket, BROWSER=str(browser),
                                    VORTA_SESSION_SIGNING_KEY_FILE=str(key_file))

        env = app_env(service)
        with OpenIdProvider(CLIENT, [callback_url], always_refresh=True, access_ttl=TOKEN_LIFETIME) as idp:
            fake_server.answer("GET", "/api/v1/identityconfig",
                               json={"method": "oidc", "params": {"discoverUrl": idp.discover_url,
                                                                  "clientId": CLIENT}})
            app = App(user, service.socket, "--log=debug", env=env)
            wait_for_app(user, lambda: "Transitioning to new state: Idle" in user.log(),
                         "the app's connection to the service")
            wait_for_app(user, user.socket.exists, "the app socket", timeout=60)

            # Sign-in: the app opens the service's page; the user signs in at the provider.
            assert user.run(service.socket, "--login", env=env).returncode == 0
            wait_for_app(user, opened.exists, "the browser's address", timeout=60)
            url = opened.read_text().strip()
            assert url.startswith(authorize_url + "?")
            assert f"session_id={user.uid}" in url and f"gateway_address={fake_server.host}" in url
            base = authorize_url.rsplit("/oidc/", 1)[0]
            page = browse(url, stop_at=[f"{base}/oidc/login_succeeded", f"{base}/oidc/authorize"])
            assert page["url"].startswith(f"{base}/oidc/login_succeeded"), page

            # The pushed tokens reach the app, which signs in with the ID token and stores the session.
            wait_for_app(user, lambda: "Sync succeeded" in user.log(), "the printer synchronisation")
            first = logins(fake_server)
            # One sign-in, unless the machine was slow enough for the first refresh to come already.
            assert len(first) == 1 or "Token refresh succeeded" in user.log(), first
            assert grants(idp, "authorization_code")
            id_token = dict(first[0].form).get("userid", "")
            assert id_token.count(".") == 2, f"the provider's ID token (a JWT) is presented: {first[0].body}"
            log = user.log()
            assert "Login succeeded: ann" in log and "Successfully stored user session" in log
            session = stored_session(user, client_id)
            assert session["user_name"] == "ann" and session["provider_id"] == 3 and session["refresh_token"]

            # The service holds the app's signed session and set up the user's queues from the ports.
            assert devices(cupsd) == {"Front_Desk": "zepportmon://41", "Lab": "zepportmon://42",
                                      "Mine": "socket://printer.invalid:9100"}
            asked = [r for r in fake_server.requests if r.path == "/api/v1/inputports"]
            assert ("username", "ann") in asked[-1].query and ("providerid", "3") in asked[-1].query
            assert (service.data / "driver.ppd").exists()
            # The service answers SyncPrinters only for a session it holds: as root, for the app's user.
            held = service.ask({"SyncPrinters": [user.uid, None, None, None, False]})
            assert [printer[:3] for printer in held["Success"]] == [[41, "Front Desk", "zepportmon://41"],
                                                                   [42, "Lab", "zepportmon://42"]]

            # Before the token expires the app refreshes it through the service at the provider, signs in
            # with the new ID token and synchronises again.
            wait_for_app(user, lambda: "Token refresh succeeded" in user.log(), "the token refresh",
                         timeout=TOKEN_LIFETIME * 4)
            wait_for_app(user, lambda: len(logins(fake_server)) >= 2, "the sign-in with the new token")
            assert grants(idp, "refresh_token")
            renewed_token = dict(logins(fake_server)[1].form).get("userid", "")
            assert renewed_token.count(".") == 2 and renewed_token != id_token, "the renewed ID token was sent"
            wait_for_app(user, lambda: "Sync succeeded" in after(user.log(), "Login succeeded: ann", 2),
                         "the sync after the renewed sign-in")
            renewed = stored_session(user, client_id)
            assert renewed["expiration_time"]["secs_since_epoch"] > session["expiration_time"]["secs_since_epoch"]
            assert "Token refresh failed" not in user.log() and "Token authentication failed" not in user.log()
            assert set(devices(cupsd)) == {"Front_Desk", "Lab", "Mine"}

            # Both end; when they start again after the refresh time has passed, the app tells the new
            # service its session before it asks for a refresh, and stays signed in.
            app.process.send_signal(signal.SIGTERM)
            assert app.wait(timeout=60) == 0
            service.kill()
            due = stored_session(user, client_id)["expiration_time"]["secs_since_epoch"]
            refreshes = len(grants(idp, "refresh_token"))
            wait_for_app(user, lambda: time.time() > due + 1, "the refresh time", timeout=TOKEN_LIFETIME * 2)
            service = start_service(tmp_path, fake_server, keys, cupsd, bus)
            app = App(user, service.socket, "--log=debug", env=app_env(service))
            wait_for_app(user, lambda: len(grants(idp, "refresh_token")) > refreshes
                         or "Token refresh failed" in user.log(), "the refresh after the restart")
            assert "Token refresh failed" not in user.log()
            wait_for_app(user, lambda: "Sync succeeded" in after(this_run(user), "Login succeeded: ann", 1),
                         "the renewed sign-in and sync after the restart")
            assert stored_session(user, client_id)["user_name"] == "ann"
            assert set(devices(cupsd)) == {"Front_Desk", "Lab", "Mine"}

            # Signing out removes the service's queues and its session of the user; the foreign queue stays.
            assert user.run(service.socket, "--logout", env=app_env(service)).returncode == 0
            wait_for_app(user, lambda: set(devices(cupsd)) == {"Mine"}, "the queues' removal")
            wait_for_app(user, lambda: service.ask({"SyncPrinters": [user.uid, None, None, None, False]})
                         == {"Failure": 500}, "the end of the service's session")
            assert not (user.app_dir / "session").exists()
    finally:
        if app is not None:
            app.stop()
        service.kill()
