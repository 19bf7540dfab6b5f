"""The service's event push to the apps against an app socket written with python3-msgpack: PrintFinished,
ServerError and TokenAcquired with its tokens reach the app of their session; a socket that another user
took at the session's path, or one whose listener runs as another user, receives nothing; an event for
every session reaches each app of the session cache."""

import json
import os
import random
import select
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from conftest import program

LISTENER = Path(__file__).with_name("app_listener.py")


@pytest.fixture
def app_dir():
    # Sticky and open to all, as /var/tmp is.
    path = Path(tempfile.mkdtemp(prefix="vorta-apps-", dir="/tmp"))
    path.chmod(0o1777)
    yield path
    subprocess.run(["rm", "-rf", str(path)], check=False)


def free_uids(count):
    return random.sample(range(30000, 60000), count)


class Listener:
    """app_listener.py at the path, run as the user id."""

    def __init__(self, path, uid):
        self.path = path
        self.process = subprocess.Popen(
            ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--", "/usr/bin/python3",
             str(LISTENER), str(path)], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self._pending = b""
        self.lines = []
        self.ended = False
        assert self._read_line(60) == "ready"

    def _read_line(self, timeout):
        """The next line of its output, or None at its end or after `timeout` seconds. Unbuffered, so that
        select sees what has not been read."""
        deadline = time.monotonic() + timeout
        fd = self.process.stdout.fileno()
        while b"\n" not in self._pending:
            ready, _, _ = select.select([fd], [], [], max(0, deadline - time.monotonic()))
            chunk = os.read(fd, 65536) if ready else b""
            if not chunk:
                return None
            self._pending += chunk
        line, self._pending = self._pending.split(b"\n", 1)
        return line.decode()

    def messages(self):
        return [json.loads(line)["message"] for line in self.lines if line.startswith("{")]

    def wait_for_messages(self, count, timeout=60):
        """The messages, once `count` have come (at most `timeout` seconds)."""
        deadline = time.monotonic() + timeout
        while len(self.messages()) < count:
            line = self._read_line(max(0, deadline - time.monotonic()))
            if line is None:
                raise AssertionError(f"{len(self.messages())} of {count} messages came: {self.lines}")
            self.lines.append(line)
        return self.messages()

    def finish(self):
        """The connections it had and the messages they carried, once it has taken every waiting one."""
        self.process.stdin.close()
        while (line := self._read_line(60)) is not None:
            self.lines.append(line)
        self.process.wait(timeout=60)
        assert self.lines and self.lines[-1] == "end", self.lines
        return self.lines.count("connection"), self.messages()


def push(app_dir, session, event, *args):
    done = subprocess.run([str(program("ipcsupport_probe")), str(app_dir), str(session), event, *map(str, args)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr


def test_events_and_tokens_reach_the_app_of_their_session(app_dir):
    uid, = free_uids(1)
    app = Listener(app_dir / f"zepclient-{uid}.local", uid)
    push(app_dir, uid, "PrintFinished")
    push(app_dir, uid, "ServerError")
    push(app_dir, uid, "TokenAcquired", "access-1", "id-1", "-", 600)
    connections, messages = app.finish()
    assert connections == 3
    assert messages == ["PrintFinished", "ServerError", {"TokenAcquired": ["access-1", "id-1", None, 600]}]


def test_a_socket_another_user_took_receives_nothing(app_dir):
    uid, squatter = free_uids(2)
    path = app_dir / f"zepclient-{uid}.local"
    taken = Listener(path, squatter)
    push(app_dir, uid, "TokenAcquired", "access-1", "id-1", "refresh-1", 600)
    push(app_dir, uid, "PrintFinished")
    assert taken.finish() == (0, []), "its file is the squatter's: not even connected to"

    # The file made to look like the user's, the listener still another's: connected, nothing written.
    path.unlink()
    taken = Listener(path, squatter)
    os.chown(path, uid, uid)
    push(app_dir, uid, "TokenAcquired", "access-1", "id-1", "refresh-1", 600)
    connections, messages = taken.finish()
    assert messages == []
    assert connections == 1, "the listener is checked once connected"


def test_an_event_for_every_session_reaches_each_running_app(app_dir):
    first, absent, second = free_uids(3)
    apps = [Listener(app_dir / f"zepclient-{uid}.local", uid) for uid in (first, second)]
    # ServerOnline goes to every session whatever session it names; the app that does not run is skipped.
    push(app_dir, first, "ServerOnline", f"--sessions={first},{absent},{second}")
    push(app_dir, "all", "ServerError", f"--sessions={first},{absent},{second}")
    for app in apps:
        assert app.finish() == (2, ["ServerOnline", "ServerError"])
