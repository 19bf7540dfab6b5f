"""The app through many restarts of the service: ``vortaclient`` (headless, signed in as its own system user)
against the real ``vortad run`` (API operation mode, the REST double as the print server, a private cupsd),
which is stopped by SIGTERM and started again at random moments around the app's session sync: before the app
has reconnected, while its requests are on their way, and just after it has told the service its session.
After every restart the app finds the new service and tells it its session again (the service logs the
session it took); at the end the app still ends promptly on SIGTERM. The app's connection back-off is the
test's own, short one (VORTA_TEST_APP_TIMINGS), so that the rounds cost seconds, not minutes."""

import os
import plistlib
import random
import signal
import sys
import time
import uuid
from pathlib import Path

import pytest

TESTS = Path(__file__).parents[1]
for folder in ("", "app", "cups", "serviceipc"):
    sys.path.insert(0, str(TESTS / folder))
from app_fixture import App, signing_key_file, user  # noqa: E402,F401 (a fixture)
from fakeserver.rest import FakeServer  # noqa: E402
from ipc_service import SessionKeys, start_ipc_service  # noqa: E402
from private_cupsd import cupsd  # noqa: E402,F401 (a fixture)

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="runs the app under a user id of its own")

SESSION_CACHE = "morvik::actor::sessioncache"
ROUNDS = 50
# The app's connection step every 100 ms on a tick of 50 ms, in place of 5 s on a tick of 1 s.
APP_TIMINGS = "connect=100,tick=50"
# How far after a start the service may be stopped without waiting for the app: its reconnection and session
# sync fall inside this window.
EARLY_WINDOW = 0.6
# How long after the app's session sync the service may still be stopped.
LATE_WINDOW = 0.2
# An installed service keeps its install id in its configuration; without one each start would be a new
# installation to the app, which would then start over.
INSTALL_ID = "5d1e0f2a-3b4c-4d5e-8f60-718293a4b5c6"


@pytest.fixture
def fake_server(tmp_path):
    with FakeServer(tmp_path / "fakeserver") as server:
        yield server


def write_app_config(user):
    """Signed in as the system user itself (no sign-in needed), with the service's install id."""
    folders = [user.home / "Library", user.home / "Library" / "Application Support", user.app_dir]
    for folder in folders:
        folder.mkdir(exist_ok=True)
        os.chown(folder, user.uid, user.uid)
    config = user.app_dir / "vortaclient.plist"
    config.write_bytes(plistlib.dumps({"install_id": str(uuid.UUID(INSTALL_ID)), "auth_type": 0, "prompt_type": 0},
                                      fmt=plistlib.FMT_XML))
    os.chown(config, user.uid, user.uid)


class Restarts:
    """The service, started again and again on the same data location and socket."""

    def __init__(self, tmp_path, fake_server, keys, cupsd, user):
        self.args = (tmp_path, fake_server, keys)
        self.kwargs = {"bus": user.bus.address, "extra": f'install-id = "{INSTALL_ID}"\n',
                       "env": {"CUPS_SERVER": cupsd.server, "LANG": "C", "LC_ALL": "C"}}
        self.uid = user.uid
        self.count = 0
        self.service = None
        self.start()

    def start(self):
        self.service = start_ipc_service(*self.args, **self.kwargs)
        self.service.wait_until_ready()  # its SIGTERM is the orderly stop
        self.kwargs["directory"] = self.service.shared  # the app's IPC_PATH stays
        self.started = time.monotonic()

    def restart(self):
        """SIGTERM, and the next service once this one has ended; its log is kept aside for a failure's report."""
        code, _, err = self.service.stop(signal.SIGTERM)
        assert code == 0, err[-2000:]
        self.service.log_file.rename(self.service.log_file.with_suffix(".previous"))
        self.count += 1
        self.start()

    def synced(self):
        """The running service holds the app's session."""
        return any(level == "debug" and target == SESSION_CACHE and message.startswith("Updated session info")
                   and f"session_id: {self.uid}," in message for level, target, message in self.service.records())

    def stop(self):
        self.service.kill()


def wait_until(condition, what, user, timeout):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            tail = "\n".join(user.log().splitlines()[-60:])
            pytest.fail(f"{what} did not come within {timeout} s; the app's log ends:\n{tail}")
        time.sleep(0.02)


def test_the_app_tells_every_new_service_its_session_and_still_ends_on_sigterm(tmp_path, user, fake_server, cupsd):
    keys = SessionKeys()
    key_file, keys.public_hex = signing_key_file(user)
    fake_server.answer("PUT", "/api/v1/server", json={"errorCode": 0, "message": "registered"})
    fake_server.answer("GET", "/api/v1/locations", json=[{"id": 4}])
    fake_server.answer("GET", "/api/v1/inputports", json=[])
    write_app_config(user)
    rng = random.Random()
    seed = rng.randrange(1 << 32)
    rng.seed(seed)
    restarts = Restarts(tmp_path, fake_server, keys, cupsd, user)
    app = None
    try:
        env = user.environment(restarts.service.socket, VORTA_SESSION_SIGNING_KEY_FILE=str(key_file),
                               VORTA_TEST_APP_TIMINGS=APP_TIMINGS)
        app = App(user, restarts.service.socket, "--log=debug", env=env)
        wait_until(restarts.synced, "the first session sync", user, timeout=60)
        for round_ in range(ROUNDS):
            if rng.random() < 0.5:
                # Early: at a random moment after the start, before, during or after the app's session sync.
                due = restarts.started + rng.uniform(0, EARLY_WINDOW)
                while time.monotonic() < due:
                    time.sleep(0.005)
            else:
                # Late: the app has told this service its session; a random moment after that.
                wait_until(restarts.synced, f"the session sync after restart {restarts.count} (seed {seed})", user,
                           timeout=30)
                time.sleep(rng.uniform(0, LATE_WINDOW))
            restarts.restart()
        wait_until(restarts.synced, f"the session sync after the last restart (seed {seed})", user, timeout=30)
        assert app.process.poll() is None, "the app runs on"

        app.process.send_signal(signal.SIGTERM)
        try:
            code = app.wait(timeout=2)
        except Exception:
            pytest.fail("the app did not end within 2 s of SIGTERM; its log ends:\n"
                        + "\n".join(user.log().splitlines()[-60:]))
        assert code == 0
        assert "<<< ZEP client app stopped" in user.log()
    finally:
        if app is not None:
            app.stop()
        restarts.stop()
