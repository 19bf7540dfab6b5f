"""The service's IPC server through its real socket: a python3-msgpack client as the app, the REST double as
the print server."""

import json
import os
import signal
import socket
import stat
import subprocess
import sys
import time
import types
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parents[1]))
sys.path.insert(0, str(Path(__file__).parent))
from fakeserver.rest import FakeServer  # noqa: E402
from ipc_service import (DISPATCHER, Client, SessionKeys, pack, session, start_ipc_service, unpack,  # noqa: E402
                         write_config)
from ipc_peer import NOBODY, as_user  # noqa: E402
from service import Service  # noqa: E402

sys.path.insert(0, str(Path(__file__).parents[1] / "web"))
from web_service import web_port  # noqa: E402

HANDLER = "morvik::serviceutil::ipc"
FAILURE_400 = bytes.fromhex("81a74661696c757265cd0190")
SUCCESS_NIL = bytes.fromhex("81a753756363657373c0")
USER = {"id": 7, "providerId": 2, "userName": "anna", "fullName": "Anna Berg", "email": "anna@example.com",
        "token": {"access_token": "at-1", "expires_in": 3600, "refresh_token": "rt-1"}}
ACCOUNT = {"id": 1, "name": "Acme", "accountType": 2, "domainNames": ["acme.example"]}


@pytest.fixture
def fake_server(tmp_path):
    with FakeServer(tmp_path / "fakeserver") as server:
        yield server


@pytest.fixture
def keys():
    return SessionKeys()


@pytest.fixture
def service(tmp_path, fake_server, keys):
    running = start_ipc_service(tmp_path, fake_server, keys)
    yield running
    running.kill()


def auth(server, user="anna", password="pw", gateway=None):
    return {"Authenticate": [gateway or server.host, "acme.example", "Password", user, password]}


def test_the_socket_replaces_a_stale_file_takes_every_user_and_goes_with_the_service(tmp_path, fake_server, keys):
    first = start_ipc_service(tmp_path, fake_server, keys, wait=False)
    first.kill()
    first.socket.write_text("left behind")  # a regular file at the path
    service = start_ipc_service(tmp_path, fake_server, keys)
    try:
        mode = os.lstat(service.socket).st_mode
        assert stat.S_ISSOCK(mode) and stat.S_IMODE(mode) == 0o666
        assert service.ask("GetServiceConfig")["Success"][0] is not None
        code, _, _ = service.stop(signal.SIGINT)
    finally:
        service.kill()
    assert code == 0
    assert not service.socket.exists()


def test_unserved_requests_get_failure_400_and_a_bad_frame_no_reply(service):
    with service.client() as client:
        for request in ["Login", "ServerOnline", {"GetDocuments": [0]}, {"OutputDocument": [0, b"\0" * 16, 3, False]},
                        {"DeleteDocument": [0, b"\0" * 16]}, {"GetOutputPorts": [0]}]:
            client.send(request)
            assert client.reply_bytes() == FAILURE_400, request
        client.send_raw(pack("NoSuchRequest"))  # not answered: the connection goes on
        client.send_raw(pack(22))  # GetServiceConfig by its index
        assert "Success" in client.reply()
    service.wait_for(lambda: any(r[0] == "warn" and r[1] == "zepipc::ipc" and r[2].startswith("Deserialization error")
                                 for r in service.records()), "the deserialization warning")
    assert ("warn", HANDLER, "NotImplemented") in service.records()


def test_the_service_configuration(service, fake_server, tmp_path):
    (service.data / "client_config.json").write_text('{"allowConfiguration": false}')
    service.wait_for(lambda: web_port(service) is not None, "the web server's port")
    config = service.ask("GetServiceConfig")["Success"]
    client_id, address, domain, mode, install_id, online, client_config, authorize, callback, registered = config
    assert len(client_id) == 16 and len(install_id) == 16
    assert (address, domain, mode, online, client_config, registered) == (
        fake_server.host, "acme.example", "Api", True, {"allowConfiguration": False}, False)
    port = web_port(service)
    assert (authorize, callback) == (f"http://127.0.0.1:{port}/oidc/authorize", f"http://127.0.0.1:{port}/oidc/callback")


def test_a_signed_session_is_stored_and_an_altered_one_refused(service, keys):
    signed = keys.signed(session(os.getuid(), provider_id=3))
    altered = list(signed)
    altered[1] = "boss.print"
    assert service.ask({"SyncSession": altered}) == {"Failure": 403}
    unsigned = session(os.getuid())
    assert service.ask({"SyncSession": unsigned}) == {"Failure": 403}
    with service.client() as client:
        client.send({"SyncSession": signed})
        assert client.reply_bytes() == SUCCESS_NIL
        client.send({"DeleteSession": [os.getuid()]})
        assert client.reply_bytes() == SUCCESS_NIL


@pytest.mark.parametrize("configured, warning", [
    (None, "No session-verifying-key is configured: the apps' sessions are refused"),
    ("00" * 32, "The session-verifying-key is not an Ed25519 public key: the apps' sessions are refused"),
])
def test_a_session_without_a_usable_key_is_refused(tmp_path, fake_server, configured, warning):
    keys = None if configured is None else types.SimpleNamespace(public_hex=configured)
    service = start_ipc_service(tmp_path, fake_server, keys)
    try:
        assert service.ask({"SyncSession": SessionKeys().signed(session(os.getuid()))}) == {"Failure": 403}
        assert ("warn", HANDLER, warning) in service.records()
    finally:
        service.kill()


def test_sign_in_through_the_rest_api_registers_the_service(service, fake_server):
    fake_server.answer("POST", "/api/v1/login", json=USER)
    fake_server.answer("PUT", "/api/v1/server", json={"errorCode": 0, "message": "registered"})
    assert service.ask(auth(fake_server)) == {"Success": [7, 0, 2, "anna", ["at-1", None, "rt-1", 3600]]}
    login = next(r for r in fake_server.requests if r.path == "/api/v1/login")
    assert login.header("X-Account-Domain") == "acme.example"
    assert any(r.path == "/api/v1/server" for r in fake_server.requests)
    assert service.ask("GetServiceConfig")["Success"][9] is True  # registered now
    records = [r[2] for r in service.records()]
    assert not any("pw" in text.split() or "\"pw\"" in text for text in records)


@pytest.mark.parametrize("status, code", [(401, 401), (403, 404), (500, 502)])
def test_sign_in_failures_are_mapped(service, fake_server, status, code):
    fake_server.answer("POST", "/api/v1/login", status=status, json={"error": "no"})
    assert service.ask(auth(fake_server)) == {"Failure": code}


def test_a_gateway_other_than_the_print_server_gets_nothing(service, fake_server):
    assert service.ask(auth(fake_server, gateway="127.0.0.9")) == {"Failure": 403}
    assert service.ask({"GetAccount": ["evil.example", "acme.example"]}) == {"Failure": 403}
    assert fake_server.requests == []


def test_a_session_registered_again_with_another_gateway_sends_that_host_nothing(tmp_path, fake_server, keys):
    """The session's signature does not cover its gateway: a user who registers their own signed session again
    with a host of theirs gets 403 for SyncPrinters, and that host sees no connection at all, although the
    certificate checks are off."""
    with FakeServer(tmp_path / "other") as other:
        service = start_ipc_service(tmp_path, fake_server, keys, extra="accept-invalid-certs = true\n")
        try:
            uid = os.getuid()
            fake_server.answer("GET", "/api/v1/locations", status=500)
            with service.client() as app:
                assert app.ask({"SyncSession": keys.signed(session(uid, gateway=fake_server.host))}) == \
                    {"Success": None}
                assert app.ask({"SyncPrinters": [uid, None, None, None, None]}) == {"Failure": 500}
                assert [r.path for r in fake_server.requests] == ["/api/v1/locations"], "the configured server is asked"
                fake_server.reset()
                assert app.ask({"SyncSession": keys.signed(session(uid, gateway=other.host))}) == {"Success": None}
                assert app.ask({"SyncPrinters": [uid, None, None, None, None]}) == {"Failure": 403}
            assert (other.requests, other.errors) == ([], [])
            assert fake_server.requests == []
            assert ("warn", "morvik::serviceutil::printersync",
                    "Sync printers refused: The gateway address is not the configured print server") in service.records()
        finally:
            service.kill()


def test_the_account_of_a_domain(service, fake_server):
    fake_server.answer("GET", "/api/v1/account", json=ACCOUNT)
    assert service.ask({"GetAccount": [fake_server.host, "acme.example"]}) == {
        "Success": [1, "Acme", 2, ["acme.example"]]}
    fake_server.answer("GET", "/api/v1/account", status=403, json={})
    assert service.ask({"GetAccount": [fake_server.host, "acme.example"]}) == {"Failure": 404}


def test_services_and_logs(service):
    assert service.ask("GetServices") == {"Success": []}  # no channel: no server answer
    logs = service.ask("GetLogs")["Success"]
    assert bytes(logs).startswith(b"[") and b"Started IPC service" in bytes(logs)


def test_a_refresh_without_an_identity_provider(service, fake_server):
    fake_server.answer("GET", "/api/v1/identityconfig", status=404, json={})
    assert service.ask({"RefreshToken": [fake_server.host, "acme.example", "rt", "anna@acme.example"]}) == {
        "Failure": 403}


def test_a_token_refresh_at_the_users_identity_provider(service, fake_server):
    # The REST double is the identity provider too: its certificate is the one the service trusts.
    idp = f"https://{fake_server.host}:{fake_server.port}/idp"
    fake_server.answer("GET", "/api/v1/identityconfig", json={"method": "oidc", "params": {
        "discoverUrl": f"{idp}/.well-known/openid-configuration", "clientId": "vorta", "clientSecret": "s3cret"}})
    fake_server.answer("GET", "/idp/.well-known/openid-configuration", json={
        "issuer": idp, "authorization_endpoint": f"{idp}/auth", "token_endpoint": f"{idp}/token",
        "userinfo_endpoint": f"{idp}/me", "jwks_uri": f"{idp}/jwks"})
    fake_server.answer("POST", "/idp/token", json={"access_token": "at-2", "token_type": "Bearer", "expires_in": 600,
                                                   "id_token": "id-2"})
    request = {"RefreshToken": [fake_server.host, "acme.example", "rt-1", "anna@sub.example"]}
    assert service.ask(request) == {"Success": ["at-2", "id-2", "rt-1", 600]}
    lookup = next(r for r in fake_server.requests if r.path == "/api/v1/identityconfig")
    assert ("domain", "sub.example") in lookup.query or "sub.example" in lookup.raw_query
    token = next(r for r in fake_server.requests if r.path == "/idp/token")
    assert [key for key, _ in token.form] == ["client_id", "refresh_token", "grant_type", "client_secret"]
    assert dict(token.form)["refresh_token"] == "rt-1" and dict(token.form)["grant_type"] == "refresh_token"

    fake_server.answer("POST", "/idp/token", status=400, json={"error": "invalid_grant"})
    assert service.ask(request) == {"Failure": 403}
    fake_server.answer("POST", "/idp/token", close=True)
    assert service.ask(request) == {"Failure": 502}
    assert not any("rt-1" in r[2] for r in service.records())


def run_as_nobody(service, request):
    return run_as_user(service, NOBODY, request)


def run_as_user(service, uid, request):
    out = subprocess.run(as_user(uid, str(service.shared), "send", str(service.socket), pack(request).hex()),
                         capture_output=True, text=True, timeout=120, check=True).stdout
    answer = json.loads(out)["answer"]
    payload = bytes.fromhex(answer)
    return unpack(payload[4:]) if payload else None


@pytest.mark.skipif(os.geteuid() != 0, reason="setpriv needs root")
def test_peer_rules_for_another_user(service, keys):
    assert run_as_nobody(service, "GetServiceConfig")["Success"][2] == "acme.example"
    assert run_as_nobody(service, "GetLogs") == {"Failure": 403}
    assert run_as_nobody(service, {"DeleteSession": [0]}) == {"Failure": 403}
    assert run_as_nobody(service, {"SyncSession": keys.signed(session(0))}) == {"Failure": 403}
    # Its own account's session, under its own name (no sign-in needed for that), but not another's name.
    own = session(NOBODY, session_user="nobody", user_name="nobody")
    assert run_as_nobody(service, {"SyncSession": keys.signed(own)}) == {"Success": None}
    assert run_as_nobody(service, {"SyncSession": keys.signed(session(NOBODY))}) == {"Failure": 403}
    assert run_as_nobody(service, {"DeleteSession": [NOBODY]}) == {"Success": None}
    # Root may act for any session.
    assert service.ask({"SyncSession": keys.signed(session(NOBODY))}) == {"Success": None}


@pytest.mark.skipif(os.geteuid() != 0, reason="setpriv needs root")
@pytest.mark.parametrize("seat", ["seat0", None], ids=["at the screen", "at a remote desktop"])
def test_the_console_user_may_read_the_logs_and_set_the_driver(tmp_path, fake_server, seat):
    sys.path.insert(0, str(Path(__file__).parents[1] / "platform"))
    from fake_logind import FakeLogind, add_session
    with FakeLogind() as bus:
        add_session(bus.address, NOBODY, "wayland", "user", seat=seat)
        service = start_ipc_service(tmp_path, fake_server, bus=bus.address)
        try:
            logs = run_as_nobody(service, "GetLogs")["Success"]
            assert b"Started IPC service" in bytes(logs)
            assert run_as_nobody(service, {"SyncDriver": ["Pdf"]}) == {"Success": None}
            for request in ("GetLogs", {"SyncDriver": ["Pdf"]}):
                assert run_as_user(service, NOBODY - 1, request) == {"Failure": 403}
        finally:
            service.kill()


def test_a_slow_rest_answer_holds_up_no_other_client(service, fake_server):
    fake_server.answer("GET", "/api/v1/account", json=ACCOUNT, delay=20)
    slow = Client(service.socket)
    slow.send({"GetAccount": [fake_server.host, "acme.example"]})
    deadline = time.monotonic() + 60
    while not any(r.path == "/api/v1/account" for r in fake_server.requests):
        assert time.monotonic() < deadline, "the slow request never reached the server"
        time.sleep(0.02)
    with service.client() as quick:
        assert "Success" in quick.ask("GetServiceConfig")
    # The quick request was answered while the slow one still waits for the server.
    slow.sock.setblocking(False)
    with pytest.raises(BlockingIOError):
        slow.sock.recv(1)
    slow.sock.setblocking(True)
    assert slow.reply() == {"Success": [1, "Acme", 2, ["acme.example"]]}
    slow.close()


@pytest.mark.parametrize("service_mode,taken", [(False, False), (True, False), (False, True)],
                         ids=["no directory", "no directory, service mode", "address in use"])
def test_an_ipc_socket_that_cannot_be_bound_stops_the_service_with_a_failure(tmp_path, service_mode, taken):
    config = write_config(tmp_path)
    path = tmp_path / ("taken" if taken else "missing/service.local")
    if taken:
        path.mkdir()  # nothing the service may remove and bind over
    args = ["-c", config, "--ipc-path", path] + (["--service"] if service_mode else [])
    service = Service(tmp_path, *args)
    try:
        code = service.proc.wait(timeout=60)
        err = service.proc.stderr.read()
    finally:
        service.kill()
    assert code == 1
    assert any(r[:2] == ("error", DISPATCHER) and r[2].startswith("IPC server error: ") for r in service.records())
    cause = "Address already in use" if taken else "No such file or directory"
    said = f"ERROR: the IPC server cannot listen on {path}: {cause}\n"
    assert err.endswith(said if service_mode else said + "Error: OperationFailed\n"), err


def test_a_web_port_that_cannot_be_bound_stops_a_background_service_with_a_failure(tmp_path):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        service = Service(tmp_path, "-c", write_config(tmp_path), "--service", "--web-port", taken.getsockname()[1],
                          "--ipc-path", tmp_path / "service.local")
        try:
            code = service.proc.wait(timeout=60)
        finally:
            service.kill()
    assert code == 1
