"""The headless app against a fake service: it starts with its local configuration, connects, signs a user in
through the login dialog's result, keeps the session encrypted in its own directory, finds it again at the
next start, takes its remote-control commands, and ends on its single-instance rules and on SIGTERM."""

import hashlib
import json
import os
import plistlib
import signal
import socket
import stat
import time
import uuid

import pytest
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from app_fixture import (CLIENT_ID, INSTALL_ID, App, frame, pack, service, service_config,  # noqa: F401
                         signing_key_file, user, wait_until)

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="runs the app under a user id of its own")

TOKEN = ["access-1", "id-1", "refresh-1", 3600]
PASSWORD = "s3cret-pw"


def write_config(user, **values):
    """The app's configuration; the install id of the fake service unless given (another one makes the app start
    over from the service's configuration)."""
    values.setdefault("install_id", str(uuid.UUID(bytes=INSTALL_ID)))
    user.app_dir.mkdir(parents=True, exist_ok=True)
    for path in (user.home / "Library", user.home / "Library" / "Application Support", user.app_dir):
        os.chown(path, user.uid, user.uid)
    config = user.app_dir / "vortaclient.plist"
    config.write_bytes(plistlib.dumps(values, fmt=plistlib.FMT_XML))
    os.chown(config, user.uid, user.uid)


def session_key(user):
    secret = (user.app_dir / "session.key").read_bytes()
    client = str(uuid.UUID(bytes=CLIENT_ID)).encode()
    return hashlib.sha256(secret + client + b":" + socket.gethostname().encode()).digest()


def open_session(user):
    data = (user.app_dir / "session").read_bytes()
    return json.loads(AESGCM(session_key(user)).decrypt(data[:12], data[12:], None))


def kill(user, service):
    wait_until(user.socket.exists, what="the app socket")  # the app listens once its UI reported init
    done = user.run(service.path, "--kill")
    assert done.returncode == 0


def test_a_signed_in_session_is_stored_encrypted_and_found_again(user, service):
    write_config(user, server_address="print.example", account_domain="acme", auth_type=2)
    service.answer("Authenticate", [1, 12, 7, "jane", TOKEN])
    app = App(user, service.path, "--log=trace")
    service.wait_for("GetServiceConfig")
    app.send("dialog", {"name": "login", "model": {"user_name": "jane", "password": PASSWORD,
                                                    "remember_login": True, "remember_login_visible": True}})
    assert service.wait_for("Authenticate") == {"Authenticate": ["print.example", "acme", "Password", "jane", PASSWORD]}
    note = app.request("notify")
    assert note == {"title": "VORTA Vizid Client", "message": "Authentication succeeded for user jane, provider ID 7",
                    "flags": 2048}
    before = time.time()
    wait_until(lambda: (user.app_dir / "session").exists(), what="the session file")
    kill(user, service)
    assert app.wait() == 0

    for name in ("session", "session.key"):
        status = (user.app_dir / name).stat()
        assert (stat.S_IMODE(status.st_mode), status.st_uid) == (0o600, user.uid), name
    stored = open_session(user)
    assert list(stored) == ["user_name", "provider_id", "refresh_token", "expiration_time"]
    assert stored["user_name"] == "jane" and stored["provider_id"] == 7 and stored["refresh_token"] == "refresh-1"
    # Refreshed at 95 % of the hour.
    assert abs(stored["expiration_time"]["secs_since_epoch"] - (before + 3420)) < 60

    # The remembered choice is in the configuration, which a property-list reader reads.
    config = plistlib.loads((user.app_dir / "vortaclient.plist").read_bytes())
    assert list(config)[:3] == ["server_address", "account_domain", "auth_type"]
    assert (config["remember_login"], config["auth_type"], config["sync_interval"]) == (True, 2, 60)
    assert "duplex" not in config and "locale" not in config

    log = user.log()
    assert "Login succeeded: jane" in log and "Successfully stored user session" in log
    assert PASSWORD not in log and "refresh-1" not in log, "no secret in the log"
    assert '"password":"****"' in log
    assert stat.S_IMODE((user.app_dir / "logs" / "vortaclient.log").stat().st_mode) == 0o600

    again = App(user, service.path, "--log=debug")
    wait_until(lambda: "Session loaded: jane" in user.log(), what="the stored session")
    kill(user, service)
    assert again.wait() == 0


def test_a_session_of_another_client_identifier_is_not_opened(user, service):
    write_config(user, auth_type=2)
    service.answer("Authenticate", [1, 12, 7, "jane", TOKEN])
    app = App(user, service.path, "--log=debug")
    service.wait_for("GetServiceConfig")
    app.send("dialog", {"name": "login", "model": {"user_name": "jane", "password": "x", "remember_login": False,
                                                    "remember_login_visible": True}})
    wait_until(lambda: (user.app_dir / "session").exists(), what="the session file")
    kill(user, service)
    app.wait()
    service.answer("GetServiceConfig", service_config(client_id=bytes(16)))
    again = App(user, service.path, "--log=debug")
    # Each start loads: the first found no file, the second one it cannot open.
    wait_until(lambda: user.log().count("Loading session information") == 2, what="the load")
    kill(user, service)
    again.wait()
    assert "Session loaded" not in user.log()
    assert (user.app_dir / "session").exists(), "a session that does not open stays"


def test_remote_commands_reach_the_running_app(user, service):
    write_config(user, auth_type=2, remember_login=True)
    service.answer("DeletePrinters", None)
    app = App(user, service.path, "--log=debug")
    service.wait_for("GetServiceConfig")
    wait_until(user.socket.exists, what="the app socket")
    assert stat.S_IMODE(user.socket.stat().st_mode) == 0o600 and user.socket.stat().st_uid == user.uid

    assert user.run(service.path, "--delete-printers").returncode == 0
    service.wait_for("DeletePrinters")
    assert user.run(service.path, "--login").returncode == 0
    assert app.request("dialog") == {"name": "login", "model": {"user_name": "", "password": "",
                                                                 "remember_login": True,
                                                                 "remember_login_visible": True}}
    done = user.run(service.path, "--kill", "--login")  # the first command only
    assert (done.returncode, done.stdout) == (0, "")
    assert app.wait() == 0
    assert not user.socket.exists() and not user.lock.exists(), "the app cleans up after itself"
    log = user.log()
    assert "IPC event received" not in log
    assert log.count(">>> ZEP client app started") == 1 and "<<< ZEP client app stopped" in log


def test_the_services_events_are_seen_by_name_and_only_errors_are_shown(user, service):
    write_config(user, auth_type=2)
    app = App(user, service.path, "--log=trace")
    service.wait_for("GetServiceConfig")
    wait_until(user.socket.exists, what="the app socket")
    # As the service pushes them: one frame per connection, root being a peer the app takes.
    for event in ("PrintFinished", "PrinterError"):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as peer:
            peer.connect(str(user.socket))
            peer.sendall(frame(pack(event)))
    assert app.request("notify")["flags"] == 512, "the printer error is shown"
    log = user.log()
    assert "IPC event received: PrintFinished" in log and "IPC event received: PrinterError" in log
    assert log.index("IPC event received: PrintFinished") < log.index("IPC event received: PrinterError")
    kill(user, service)
    assert app.wait() == 0


def test_a_command_without_a_running_app_changes_nothing(user, service):
    done = user.run(service.path, "--log=error", "--logout")
    assert (done.returncode, done.stdout) == (0, "")
    assert "[ERROR]" in user.log() and " zepclient " in user.log()
    assert not user.socket.exists() and not user.lock.exists()
    assert not (user.app_dir / "vortaclient.plist").exists()


def test_a_log_file_it_cannot_open_is_said_on_standard_error(user, service):
    # As an earlier run of the app as root leaves it.
    log = user.app_dir / "logs" / "vortaclient.log"
    log.parent.mkdir(parents=True)
    log.touch(mode=0o600)
    done = user.run(service.path, "--log=error", "--logout")
    assert done.returncode == 0
    assert f"vortaclient: no log: Failed opening file {log} for writing: Permission denied" in done.stderr
    assert log.read_text() == ""


def test_one_app_per_user_and_sigterm_ends_it(user, service):
    first = App(user, service.path, "--log=debug")
    service.wait_for("GetServiceConfig")
    wait_until(user.lock.exists, what="the lock")
    second = App(user, service.path, "--log=debug")
    assert second.wait() == 0, "the second instance ends at once"
    assert first.process.poll() is None
    assert "Another client instance is running, exiting now" in user.log()
    first.process.send_signal(signal.SIGTERM)
    assert first.wait() == 0
    log = user.log()
    assert "Processing SIGTERM signal" in log and "Platform event received: Terminate" in log
    assert not user.lock.exists()


def test_hangups_and_broken_pipes_are_ignored_and_a_second_sigterm_changes_nothing(user, service):
    app = App(user, service.path, "--log=debug")
    service.wait_for("GetServiceConfig")  # the signals are taken before the first connection
    for count in (1, 2, 3):  # one at a time: signals sent together may arrive as one
        app.process.send_signal(signal.SIGHUP)
        wait_until(lambda: user.log().count("Ignoring SIGHUP signal") == count, what=f"SIGHUP {count}")
    app.process.send_signal(signal.SIGPIPE)
    wait_until(lambda: "Ignoring SIGPIPE signal" in user.log(), what="SIGPIPE")
    assert app.process.poll() is None
    app.process.send_signal(signal.SIGTERM)
    app.process.send_signal(signal.SIGTERM)
    assert app.wait() == 0
    assert user.log().count("Processing SIGTERM signal") == 1


def test_a_lock_file_of_another_user_is_not_obeyed(user, service):
    user.lock.write_text("")
    os.chmod(user.lock, 0o666)  # owned by root, who is not this user
    app = App(user, service.path, "--log=debug")
    service.wait_for("GetServiceConfig")  # it runs, without the lock
    assert "Unable to acquire exclusive instance: " in user.log()
    kill(user, service)
    assert app.wait() == 0
    assert user.lock.exists(), "another user's file stays"


def test_a_configuration_that_does_not_read_gives_the_defaults(user, service):
    write_config(user, storage_type=2)
    app = App(user, service.path, "--log=debug")
    service.wait_for("GetServiceConfig")
    kill(user, service)
    app.wait()
    log = user.log()
    assert "Loading configuration from " + str(user.app_dir / "vortaclient.plist") in log
    assert "[ERROR] " in log and "invalid value: 2, expected 0 or 1" in log


def test_the_started_app_signs_its_session_and_synchronises_the_printers(user, service):
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

    key_file, public_hex = signing_key_file(user)
    seed_hex = key_file.read_text().strip()
    write_config(user, auth_type=0, ps_to_pdf=True)
    for name in ("SyncSession", "SyncDriver", "DeletePrinters"):
        service.answer(name, None)
    service.answer("SyncPrinters", [])
    app = App(user, service.path, "--log=debug",
              env=user.environment(service.path, VORTA_SESSION_SIGNING_KEY_FILE=str(key_file)))
    printers = service.wait_for("SyncPrinters")["SyncPrinters"]
    assert printers == [user.uid, None, None, None, False]
    session = service.wait_for("SyncSession")["SyncSession"]
    session_user, user_name, provider_id, session_id, storage_type, gateway, domain, signature = session
    assert (session_user, user_name, provider_id, session_id, storage_type) == ("tester", "tester", None, user.uid, 1)
    assert (gateway, domain) == ("print.example", "acme"), "the service's address, the local one being empty"
    digest = hashlib.sha256(user_name.encode() + session_user.encode()).digest()
    Ed25519PublicKey.from_public_bytes(bytes.fromhex(public_hex)).verify(bytes(signature), digest)  # raises
    assert service.wait_for("SyncDriver") == {"SyncDriver": ["Postscript"]}
    names = [r if isinstance(r, str) else next(iter(r)) for r in service.requests]
    assert names[:4] == ["GetServiceConfig", "SyncSession", "SyncDriver", "SyncPrinters"]
    kill(user, service)
    assert app.wait() == 0
    log = user.log()
    assert "Transitioning to new state: Idle" in log and "Sync succeeded" in log
    assert seed_hex not in log
