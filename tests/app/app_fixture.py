"""The headless vortaclient under a user id of its own, with a fake service written with python3-msgpack.

``AppUser`` is a fresh user id with a home directory of its own, so that the app's socket and lock in /var/tmp
("zepclient-<uid>.local", ".pid") belong to this test alone, and a fake logind (``user.bus``) whose active
graphical session on seat0 is that user's: the console user, as the app and the service find it. The user is
known to the system's user database for the test's time (a drop-in record of systemd's userdb in /run/userdb,
which nss-systemd reads): a bus daemon takes no connection from a user id it cannot look up.
``FakeService`` answers the app's requests on a socket of the test (the app finds it through IPC_PATH, the
variable the service reads too) and records them.
``App`` runs the program; its UI is lines of JSON: events written to its standard input, requests read from its
standard output.
"""

import json
import os
import pwd
import queue
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

from conftest import program

sys.path.insert(0, str(Path(__file__).parents[1] / "ipc"))
sys.path.insert(0, str(Path(__file__).parents[1] / "platform"))
from fake_logind import FakeLogind, add_session  # noqa: E402
from ipc_peer import frame, pack, read_frame, unpack  # noqa: E402

USER_RECORDS = Path("/run/userdb")
CLIENT_ID = bytes.fromhex("3f2504e04f8911d39a0c0305e82c3301")
INSTALL_ID = bytes.fromhex("0f2504e04f8911d39a0c0305e82c33aa")


def service_config(client_id=CLIENT_ID, registered=True):
    return [client_id, "print.example", "acme", "Channel", INSTALL_ID, True, None,
            "http://127.0.0.1:7311/oidc/authorize", "http://127.0.0.1:7311/oidc/callback", registered]


def _has_user(uid):
    try:
        pwd.getpwuid(uid)
        return True
    except KeyError:
        return False


class AppUser:
    """A user id nobody else uses and its home; removed afterwards."""

    def __init__(self):
        self.root = Path(tempfile.mkdtemp(prefix="vorta-app-", dir="/tmp"))
        self.root.chmod(0o755)
        self.uid = self._free_uid()
        self.home = self.root / "home"
        self.home.mkdir()
        os.chown(self.home, self.uid, self.uid)
        self.app_dir = self.home / "Library" / "Application Support" / "vortaclient"
        self.socket = Path(f"/var/tmp/zepclient-{self.uid}.local")
        self.lock = Path(f"/var/tmp/zepclient-{self.uid}.pid")
        USER_RECORDS.mkdir(exist_ok=True)
        self.record = USER_RECORDS / f"{self.uid}.user"
        # By id only (no "<name>.user" beside it): the users of tests side by side all have the one name.
        self.record.write_text(json.dumps({"userName": "tester", "uid": self.uid, "gid": self.uid,
                                           "homeDirectory": str(self.home), "disposition": "regular"}))
        self.bus = FakeLogind().start()
        add_session(self.bus.address, self.uid, "x11", "user")

    @staticmethod
    def _free_uid():
        for _ in range(100):
            uid = random.randint(30000, 59999)
            taken = (Path(f"/var/tmp/zepclient-{uid}.local"), Path(f"/var/tmp/zepclient-{uid}.pid"),
                     USER_RECORDS / f"{uid}.user")
            if not any(path.exists() for path in taken) and not _has_user(uid):
                return uid
        raise AssertionError("no free user id")

    def environment(self, service, **extra):
        env = {"HOME": str(self.home), "USER": "tester", "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
               "IPC_PATH": str(service), "LANG": "C.UTF-8",
               # Not the host's logind: the console user is this user.
               "DBUS_SYSTEM_BUS_ADDRESS": self.bus.address}
        env.update(extra)
        return env

    def command(self, *args):
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.uid}", "--clear-groups", "--",
                str(program("vortaclient")), *map(str, args)]

    def run(self, service, *args, env=None, **kwargs):
        """Runs vortaclient to its end as this user."""
        return subprocess.run(self.command(*args), capture_output=True, text=True, timeout=60,
                              env=env or self.environment(service), **kwargs)

    def log(self):
        path = self.app_dir / "logs" / "vortaclient.log"
        return path.read_text() if path.exists() else ""

    def remove(self):
        self.bus.stop()
        self.record.unlink(missing_ok=True)
        for leftover in (self.socket, self.lock):
            if leftover.exists():
                leftover.unlink()
        shutil.rmtree(self.root, ignore_errors=True)


def unix_listener(path, handle):
    """A socket at the path that every user may connect to; a thread hands each connection to `handle` and
    closes it afterwards, until the socket is closed."""
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(str(path))
    os.chmod(path, 0o666)
    listener.listen(16)

    def serve():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            with connection:
                handle(connection)

    threading.Thread(target=serve, daemon=True).start()
    return listener


class FakeService:
    """The service's socket: one request frame and one reply frame per connection, from a script of replies
    by variant name ({"Success": value} unless the script gives a Failure code)."""

    def __init__(self, directory):
        self.path = Path(directory) / "service.sock"
        self.requests = []
        self.replies = {}
        self._arrived = threading.Condition()
        self._listener = unix_listener(self.path, self._answer)

    def answer(self, name, value=None, failure=None):
        self.replies[name] = {"Failure": failure} if failure is not None else {"Success": value}

    def _answer(self, connection):
        payload = read_frame(connection)
        if payload is None:
            return
        request = unpack(payload)
        name = request if isinstance(request, str) else next(iter(request))
        reply = self.replies.get(name, {"Failure": 400})
        try:
            connection.sendall(frame(pack(reply)))
        except OSError:
            pass
        with self._arrived:
            self.requests.append(request)
            self._arrived.notify_all()

    def wait_for(self, name, timeout=30):
        """The first request of that variant, waiting for it."""
        deadline = time.monotonic() + timeout
        with self._arrived:
            while True:
                for request in self.requests:
                    if request == name or (isinstance(request, dict) and name in request):
                        return request
                left = deadline - time.monotonic()
                assert left > 0, f"no {name} request came; got {self.requests}"
                self._arrived.wait(left)

    def close(self):
        self._listener.close()


class App:
    """A running vortaclient: send() writes UI events, request() reads the next UI request of a name. `command`
    runs it otherwise than as the user (its arguments then are the command's)."""

    def __init__(self, user, service, *args, env=None, command=None):
        self.process = subprocess.Popen(command or user.command(*args), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, env=env or user.environment(service))
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line)

    def send(self, name, params=None):
        self.process.stdin.write(json.dumps({"name": name, "params": params}) + "\n")
        self.process.stdin.flush()

    def request(self, name, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            assert left > 0, f"no {name} request came"
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line.startswith("{"):
                request = json.loads(line)
                if request["name"] == name:
                    return request["params"]

    def wait(self, timeout=30):
        return self.process.wait(timeout=timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


@pytest.fixture
def user():
    u = AppUser()
    yield u
    u.remove()


@pytest.fixture
def service(user):
    """A fake service that answers GetServiceConfig."""
    s = FakeService(user.root)
    s.answer("GetServiceConfig", service_config())
    yield s
    s.close()


def wait_until(condition, timeout=30, what="the condition"):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, f"{what} did not come"
        time.sleep(0.05)


def browser_program(user):
    """The app's browser: writes the address it is given where the test picks it up."""
    inbox = user.root / "browser"
    inbox.mkdir()
    os.chown(inbox, user.uid, user.uid)
    program = user.root / "browser.sh"
    program.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" > {inbox}/url.new && mv {inbox}/url.new {inbox}/url\n')
    program.chmod(0o755)
    return program, inbox / "url"


def signing_key_file(user):
    """The app's session-signing key, and its public half in hex for the service's configuration."""
    signing = Ed25519PrivateKey.generate()
    seed = signing.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw,
                                 serialization.NoEncryption())
    path = user.root / "session-signing.key"
    path.write_text(seed.hex() + "\n")
    path.chmod(0o644)
    return path, signing.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw).hex()
