"""The app's IPC endpoint against peers written with python3-msgpack.

zepclient_ipc_probe runs the real connector, the real listener start and the real console-user query.
The fake service answers one request with bytes the test chooses; the senders of events write frames
as the service and a second app instance do. Peers of another user run under setpriv when the tests
run as root.
"""

import json
import os
import shutil
import socket
import stat
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR, program
from ipc_peer import NOBODY, as_user, frame, pack, shared_dir, unpack

sys.path.insert(0, str(SOURCE_DIR / "tests" / "platform"))
from fake_logind import FakeLogind, add_session  # noqa: E402 (the shared private D-Bus with a fake logind)

IS_ROOT = os.geteuid() == 0
needs_root = pytest.mark.skipif(not IS_ROOT, reason="runs a peer under another user")

DOC = bytes.fromhex("3f2504e04f8911d39a0c0305e82c3301")
TOKEN = ["access", "id", "refresh", 3600]
CONFIG = [DOC, "print.example", "acme", "Channel", DOC, True, {"lang": "de-DE", "limits": [1, -2]},
          "http://127.0.0.1:7311/oidc/authorize", "http://127.0.0.1:7311/oidc/callback", True]

# operation: (the request as the probe sends it, a Success value of the service)
OPERATIONS = {
    "get_service_config": ("GetServiceConfig", CONFIG),
    "get_account": ({"GetAccount": ["print.example", "acme"]}, [12, "Acme", 2, ["acme.example"]]),
    "authenticate": ({"Authenticate": ["print.example", "acme", "Password", "john", "s3cret"]},
                     [1, 12, 3, "john", TOKEN]),
    "refresh_token": ({"RefreshToken": ["print.example", "acme", "refresh-1", "john"]}, TOKEN),
    "sync_session": ({"SyncSession": ["jdoe", "john", 7, 501, 2, "print.example", "acme", [0xab] * 64]}, None),
    "delete_session": ({"DeleteSession": [501]}, None),
    "sync_driver": ({"SyncDriver": ["Postscript"]}, None),
    "sync_printers": ({"SyncPrinters": [501, True, None, "A4", False]},
                      [[7, "Office", "ipp://127.0.0.1:7311/ipp/7", True, None, False, "A4"]]),
    "delete_printers": ("DeletePrinters", None),
    "get_logs": ("GetLogs", list(b"2024-01-01 INFO started\n\xff\x00")),
}


@pytest.fixture
def workdir():
    path = shared_dir()
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture(scope="module")
def console():
    """A bus whose fake logind names the user running the tests the console user: whose socket the app opens."""
    with FakeLogind() as bus:
        add_session(bus.address, os.getuid(), "x11", "user")
        yield bus.address


def probe(*args, **kwargs):
    return subprocess.run([str(program("zepclient_ipc_probe")), *map(str, args)], capture_output=True,
                          text=True, timeout=60, **kwargs)


def request(path, operation, service_uid=None):
    """The probe's one line for the operation."""
    args = ["request", path, operation] + ([service_uid] if service_uid is not None else [])
    done = probe(*args)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def exchange(workdir, operation, reply, squatter=None, connects=True):
    """Runs `operation` against a fake service that answers with the raw bytes `reply`; returns the
    probe's line and the request the service read (None when the probe did not connect). The service
    runs as this user and the connector trusts it; with `squatter` the service runs as that user and
    the connector trusts root alone, as it does in the app."""
    path = os.path.join(workdir, "service.local")
    command = ["serve", path, reply.hex()]
    if squatter is not None and squatter != os.geteuid():
        command = as_user(squatter, workdir, *command)
    else:
        command = ["/usr/bin/python3", os.path.join(workdir, "ipc_peer.py"), *command]
    service = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    try:
        assert service.stdout.readline() == "ready\n"
        line = request(path, operation, os.geteuid() if squatter is None else None)
        if not connects:
            return line, None
        out, _ = service.communicate(timeout=60)
    finally:
        service.kill()
        service.wait()
    return line, json.loads(out)["request"]


def ok_value(line):
    assert line.startswith("ok "), line
    return unpack(bytes.fromhex(line[3:]))


@pytest.mark.parametrize("operation", sorted(OPERATIONS))
def test_every_request_reaches_the_service_and_gets_its_reply(workdir, operation):
    expected_request, value = OPERATIONS[operation]
    line, received = exchange(workdir, operation, frame(pack({"Success": value})))
    assert received == expected_request
    assert ok_value(line) == {"Success": value}


def decode_error(line):
    assert line.startswith("error Decode("), line
    return line.split("\t", 1)[1]


def io_error(line):
    assert line.startswith("error Io("), line
    return line.split("\t", 1)[1]


REPLIES = [
    # (operation, the raw bytes of the service, what the app gets)
    ("authenticate", frame(pack({"Failure": 401})), "error AuthFailed\tAuthentication failed"),
    ("authenticate", frame(pack({1: 403})), "error NotAllowed\tNot allowed"),
    ("get_account", frame(pack({"Failure": 404})), "error NotFound\tNot found"),
    ("sync_printers", frame(pack({"Failure": 502})), "error ConnectionRefused\tConnection refused"),
    ("sync_driver", frame(pack({"Failure": 400})), "error InvalidData\tInvalid IPC data"),
    ("authenticate", frame(pack({"Failure": 500})), "error OperationFailed(500)\tOperation failed, code: 500"),
    ("get_logs", frame(pack({"Failure": 65535})), "error OperationFailed(65535)\tOperation failed, code: 65535"),
    ("sync_session", frame(pack({"Success": None})), ("ok", {"Success": None})),
    ("sync_printers", frame(pack({"Success": []})), ("ok", {"Success": []})),
    # Only the first frame is read.
    ("get_logs", frame(pack({"Success": [1, 2]})) + frame(pack({"Success": [3]})), ("ok", {"Success": [1, 2]})),
    ("authenticate", frame(pack({"Failure": 70000})), ("decode", "invalid value: integer `70000`, expected u16")),
    ("sync_session", frame(pack("Success")), ("decode", "invalid type: unit variant, expected newtype variant")),
    ("sync_session", frame(pack({"Success": 1})), ("decode", "invalid type: integer `1`, expected unit")),
    ("get_service_config", frame(pack({"Success": None, "Failure": 1})),
     ("decode", "array had incorrect length, expected 2")),
    ("get_service_config", b"", ("io", "No IPC data received")),
    ("get_logs", bytes.fromhex("00000005") + b"abc", ("io", "bytes remaining on stream")),
    ("get_logs", bytes.fromhex("05f5e101"), ("io", "frame size too big")),
]


@pytest.mark.parametrize("operation,reply,expected", REPLIES, ids=[f"{i}-{o}" for i, (o, _, _) in enumerate(REPLIES)])
def test_replies_become_values_or_errors(workdir, operation, reply, expected):
    line, _ = exchange(workdir, operation, reply)
    if isinstance(expected, str):
        assert line == expected
    elif expected[0] == "ok":
        assert ok_value(line) == expected[1]
    elif expected[0] == "decode":
        assert decode_error(line) == expected[1]
    else:
        assert io_error(line) == expected[1]


def test_without_the_service_socket_every_request_fails_at_once(workdir):
    missing = os.path.join(workdir, "missing.local")
    for operation in sorted(OPERATIONS):
        assert io_error(request(missing, operation)) == "No such file or directory", operation


@pytest.mark.parametrize("operation", ["authenticate", "refresh_token"])
def test_a_service_socket_held_by_another_user_gets_nothing(workdir, operation):
    # By default the connector trusts root alone: as root the squatter runs as nobody, otherwise it is
    # this (unprivileged) user. The socket file is the squatter's, so the connector does not even
    # connect: not a byte of the password or token leaves.
    squatter = NOBODY if IS_ROOT else os.geteuid()
    line, _ = exchange(workdir, operation, frame(pack({"Success": None})), squatter=squatter, connects=False)
    refusal = f"IPC socket is not trusted: {workdir}/service.local belongs to user id {squatter}"
    assert line == f"error Io(IoError {{ kind: PermissionDenied, message: \"{refusal}\" }})\t{refusal}"


class RunningApp:
    """The probe's listener, as the app runs it; closing its standard input ends it."""

    def __init__(self, directory, bus):
        self.process = subprocess.Popen(
            [str(program("zepclient_ipc_probe")), "listen", directory, bus],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        first = self.process.stdout.readline()
        assert first.startswith("listening "), first + self.process.stderr.read()
        self.path = first.split(" ", 1)[1].strip()

    def next_event(self):
        line = self.process.stdout.readline()
        assert line.startswith("event "), line
        return line[len("event "):].strip()

    def stop(self):
        """Ends the listener; returns the rest of its output and its log."""
        out, err = self.process.communicate(timeout=60)
        assert self.process.returncode == 0, err
        return out, err


def send(path, payload, uid=None, directory=None):
    """What a sender of another user (or this one) gets back for one frame."""
    command = ["send", path, payload.hex()]
    if uid is None:
        command = ["/usr/bin/python3", os.path.join(directory, "ipc_peer.py"), *command]
    else:
        command = as_user(uid, directory, *command)
    done = subprocess.run(command, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_the_listener_takes_events_in_every_form_and_answers_none(workdir, console):
    app = RunningApp(workdir, console)
    assert app.path == os.path.join(workdir, f"zepclient-{os.getuid()}.local")
    status = os.lstat(app.path)
    assert stat.S_ISSOCK(status.st_mode) and stat.S_IMODE(status.st_mode) == 0o600
    assert status.st_uid == os.geteuid()

    forms = [
        (pack("ServerOnline"), "ServerOnline"),
        (pack(4), "ServerOffline"),
        (pack({"PrintFinished": None}), "PrintFinished"),
        (pack({9: {"access_token": "secret-access", "expires_in": 60}}),
         "TokenAcquired(Token { access_token: ***, id_token: None, refresh_token: None, expires_in: 60 })"),
    ]
    for payload, event in forms:
        assert send(app.path, payload, directory=workdir) == {"answer": ""}
        assert app.next_event() == event

    # A frame that is no message, then one that is, on one connection.
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        sock.connect(app.path)
        sock.sendall(frame(b"\xc1\x00") + frame(pack("ConfigurationError")))
        sock.shutdown(socket.SHUT_WR)
        assert app.next_event() == "ConfigurationError"
        assert sock.recv(1) == b""

    _, log = app.stop()
    assert "[warn] zepipc::ipc - Deserialization error: wrong msgpack marker Reserved\n" in log
    assert not os.path.exists(app.path)


def test_a_second_instance_passes_its_command(workdir, console):
    app = RunningApp(workdir, console)
    for command in ["Login", "Logout", "DeletePrinters", "Kill"]:
        done = probe("notify", app.path, command, os.geteuid())
        assert done.stdout == "ok\n", done.stderr
        assert app.next_event() == command
    app.stop()


def leave_socket_file(path):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        sock.bind(path)


def test_a_stale_socket_of_this_user_is_replaced(workdir, console):
    path = os.path.join(workdir, f"zepclient-{os.getuid()}.local")
    leave_socket_file(path)
    os.chmod(path, 0o666)
    app = RunningApp(workdir, console)
    assert stat.S_IMODE(os.lstat(path).st_mode) == 0o600
    assert send(path, pack("Kill"), directory=workdir) == {"answer": ""}
    assert app.next_event() == "Kill"
    app.stop()


FOREIGN = ["regular file"] + (["socket of another user"] if IS_ROOT else [])


@pytest.mark.parametrize("kind", FOREIGN)
def test_any_other_file_at_the_path_stays_and_the_app_runs_without_listener(workdir, console, kind):
    path = os.path.join(workdir, f"zepclient-{os.getuid()}.local")
    if kind == "regular file":
        with open(path, "w") as f:
            f.write("kept")
    else:
        leave_socket_file(path)
        os.lchown(path, NOBODY, NOBODY)
    before = os.lstat(path)
    done = probe("listen", workdir, console, input="")
    assert done.returncode == 1
    assert "[error] zepclient::app - Cannot start IPC service: Address already in use\n" in done.stderr
    after = os.lstat(path)
    assert (after.st_ino, after.st_uid, after.st_mode) == (before.st_ino, before.st_uid, before.st_mode)
    if kind == "regular file":
        with open(path) as f:
            assert f.read() == "kept"


@needs_root
def test_the_listener_takes_nothing_from_another_user(workdir, console):
    app = RunningApp(workdir, console)
    # Owner-only bits keep others out.
    assert send(app.path, pack("Kill"), uid=NOBODY, directory=workdir) == {"refused": "PermissionError"}
    # And with wider bits the listener still closes the connection unread.
    os.chmod(app.path, 0o666)
    assert send(app.path, pack("Kill"), uid=NOBODY, directory=workdir)["answer"] in (None, "")
    assert send(app.path, pack("Logout"), directory=workdir) == {"answer": ""}
    assert app.next_event() == "Logout"  # the stranger's Kill never arrived
    out, log = app.stop()
    assert out == ""
    assert f"[warn] zepipc::ipc - Refused IPC connection: IPC peer is not trusted: user id {NOBODY}\n" in log


# ---- the console user, from a fake logind on a private D-Bus (tests/platform/fake_logind.py) -----

A, B = 1234, 2345
REMOTE = None  # no seat: a remote desktop's, VNC's
CONSOLE_CASES = [
    # (logind on the bus, the sessions as (uid, type, class, seat), the console user or None)
    (True, [(A, "wayland", "user", "seat0")], A),
    (True, [(A, "x11", "user", "seat0")], A),
    (True, [(A, "tty", "user", "seat0")], None),  # not graphical
    (True, [(A, "x11", "greeter", "seat0")], None),  # the login screen's
    (True, [(A, "x11", "user", REMOTE)], A),
    (True, [(A, "x11", "greeter", "seat0"), (B, "x11", "user", REMOTE)], B),  # nobody at the screen
    (True, [(A, "x11", "user", "seat0"), (B, "x11", "user", REMOTE)], A),  # the screen's first
    (True, [(A, "x11", "user", REMOTE), (B, "wayland", "user", REMOTE)], None),  # whose desktop, then?
    (True, [(A, "x11", "user", REMOTE), (A, "wayland", "user", "seat1")], A),  # one user's two desktops
    (True, [(A, "tty", "user", REMOTE)], None),  # an ssh login
    (True, [], None),
    (False, [], None),
]


@pytest.mark.parametrize("logind,sessions,console", CONSOLE_CASES)
def test_the_console_user_is_whose_graphical_session_is_in_front(logind, sessions, console):
    with FakeLogind(with_logind=logind) as bus:
        for n, (uid, kind, session_class, seat) in enumerate(sessions):
            add_session(bus.address, uid, kind, session_class, seat=seat, name=f"c{n}")
        done = probe("console-uid", bus.address)
    if console is None:
        assert (done.returncode, done.stdout) == (1, ""), done.stderr
    else:
        assert done.returncode == 0, done.stderr
        assert int(done.stdout) == console
