"""The service setup end to end: the app asks pkexec to start its second copy with "--service"; a fake pkexec
(the test's root in place of polkit's) runs that copy as root in a private view of the system; the copy
registers the service with the real vortad against the fake print server, writes client_config.json, installs
the service and loads its job with our launchctl, reporting each step to its dialog."""

import json
import os
import plistlib
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

from app_fixture import App, service, unix_listener, user, wait_until  # noqa: F401 (fixtures)
from conftest import program
from fakeserver import fake_server  # noqa: F401 (a fixture)

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="the second copy runs as root")

HERE = Path(__file__).parent
LABEL = "com.tarvel.vortad"

# pkexec as the first copy runs it: records what it was given, asks the test's root to run the command, and
# ends with its status (126 when the test says the dialog was dismissed).
FAKE_PKEXEC = """#!/usr/bin/python3
import json, os, socket, sys
with open({record!r}, "w") as out:
    json.dump({{"argv": sys.argv[1:], "env": dict(os.environ), "stdin": os.path.realpath("/proc/self/fd/0")}}, out)
with socket.socket(socket.AF_UNIX) as root:
    root.connect({helper!r})
    root.sendall(json.dumps(sys.argv[1:]).encode() + b"\\n")
    sys.exit(int(root.makefile().readline()))
"""


class Setup:
    """The first copy's user, the fake pkexec, the root that runs the second copy, and the private system."""

    def __init__(self, user, status=None, ca=None):
        self.user = user
        self.ca = ca
        self.state = user.root / "state"
        self.root = user.root / "root"
        for path in (self.state, self.root):
            path.mkdir()
        self.record = user.home / "pkexec.json"  # written by the first copy's user
        self.events = user.root / "events"
        self.output = user.root / "second-copy.out"
        self.status = status
        self.helper = user.root / "pkexec.sock"
        bin_dir = user.root / "bin"
        bin_dir.mkdir()
        pkexec = bin_dir / "pkexec"
        pkexec.write_text(FAKE_PKEXEC.format(record=str(self.record), helper=str(self.helper)))
        pkexec.chmod(0o755)
        self.path = f"{bin_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}"
        self.ran = []
        self.ended = threading.Event()  # the root ran the command and answered
        self._listener = unix_listener(self.helper, self._run)

    def _run(self, connection):
        argv = json.loads(connection.makefile().readline())
        self.ran.append(argv)
        status = self.status if self.status is not None else self._run_as_root(argv)
        connection.sendall(f"{status}\n".encode())
        self.ended.set()

    def _run_as_root(self, argv):
        with open(self.output, "w") as output:
            process = subprocess.Popen(["unshare", "--mount", "--propagation", "private", sys.executable,
                                        str(HERE / "private_root.py"), str(self.root), str(self.state), self.ca, *argv],
                                       stdin=subprocess.PIPE, stdout=output, stderr=subprocess.STDOUT, text=True)
            registering = False
            try:
                for line in self.events.read_text().splitlines(keepends=True):
                    name = json.loads(line)["name"]
                    # The dialog is locked while a registration runs, so a user closes it only afterwards.
                    if name == "exit" and registering:
                        self._wait_for_the_last_step(process)
                    registering = registering or name == "register"
                    process.stdin.write(line)
                    process.stdin.flush()
                process.stdin.close()
            except BrokenPipeError:
                pass  # the copy ended early; its output says why
            return process.wait(timeout=240)

    def _wait_for_the_last_step(self, process, timeout=200):
        deadline = time.monotonic() + timeout
        while process.poll() is None and time.monotonic() < deadline:
            try:
                steps = register_steps(self)
            except ValueError:  # a line half written
                steps = []
            if any(not success or message == "Service registration and setup succeeded!" for success, message in steps):
                return
            time.sleep(0.1)

    def steps(self):
        requests = [json.loads(line) for line in self.output.read_text().splitlines() if line.startswith("{")]
        return requests

    def loaded_pid(self):
        record = self.state / "run" / "launchctl" / f"{LABEL}.pid"
        return int(record.read_text().split()[0]) if record.exists() else None

    def close(self):
        self._listener.close()
        pid = self.loaded_pid()
        if pid:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def start_first_copy(user, service, setup):
    env = user.environment(service.path, PATH=setup.path, VORTA_SETUP_SECRET="not-for-root")
    app = App(user, service.path, "--log=debug", env=env)
    service.wait_for("GetServiceConfig")
    return app


def set_up_service(user, service, setup, *events):
    """The first copy, asked for the service setup; the second copy takes the events and ends."""
    setup.events.write_text("".join(json.dumps(event) + "\n" for event in (*events, {"name": "exit", "params": None})))
    app = start_first_copy(user, service, setup)
    app.send("service")
    assert setup.ended.wait(240), f"the second copy did not end; the first copy logged:\n{user.log()}"
    return app


def register_steps(setup):
    return [(r["params"]["success"], r["params"]["message"]) for r in setup.steps() if r["name"] == "register_step"]


def registration(server_address, **model):
    values = {"server_address": server_address, "account_domain": "acme.example", "auth_type": 5,
              "auth_type_selection": [], "api_key": None, "local_storage": True, "use_system_certificate": True,
              "certificate_subject": None, "certificate_visible": False, "max_steps": 5}
    values.update(model)
    return {"name": "register", "params": {"model": values}}


def test_the_second_copy_registers_installs_and_starts_the_service(user, service, fake_server):
    fake_server.answer("GET", "/api/v1/account", json={"id": 12, "name": "Acme", "accountType": 2,
                                                       "domainNames": ["acme.example"]})
    fake_server.answer("PUT", "/api/v1/server", json={"errorCode": 0})
    channel_port = socket.create_server((fake_server.host, 2560))  # the server's channel port, checked by the copy
    setup = Setup(user, ca=str(fake_server.ca_file))
    try:
        app = set_up_service(user, service, setup, registration(fake_server.host))

        # pkexec got the app and "--service" alone, in a clean environment, with nothing on its standard input.
        record = json.loads(setup.record.read_text())
        assert record["argv"] == [os.path.realpath(program("vortaclient")), "--service"]
        assert "VORTA_SETUP_SECRET" not in record["env"] and "IPC_PATH" not in record["env"]
        assert record["env"]["PATH"] == "/usr/sbin:/usr/bin:/sbin:/bin"
        assert record["stdin"] == "/dev/null"

        requests = setup.steps()
        assert requests, setup.output.read_text()
        # The dialog layouts first, rendered for the dialogs to come, then the service dialog.
        assert requests[0]["name"] == "init_resources" and len(requests[0]["params"]) == 4
        requests = requests[1:]
        assert requests[0]["name"] == "dialog" and requests[0]["params"]["name"] == "service"
        steps = register_steps(setup)
        assert steps[-1][0], setup.output.read_text()
        assert steps == [(True, "Checking server connectivity"), (True, "Registering PC client"),
                         (True, "Installing PC client core service"), (True, "Starting PC client core service"),
                         (True, "Service registration and setup succeeded!")]

        account = [r for r in fake_server.requests if r.path == "/api/v1/account"]
        assert account and account[0].query == [("domainname", "acme.example")]
        assert account[0].header("X-Account-Domain") == "acme.example"
        register = [r for r in fake_server.requests if r.method == "PUT"]
        assert register and ("accountdomain", "acme.example") in register[0].form

        data = setup.root / "Library" / "vortad"
        config = (data / "vortad.conf").read_text()
        assert f'primary-address = "{fake_server.host}"' in config
        assert json.loads((data / "client_config.json").read_text()) == {"auth_type": 5}
        job = plistlib.loads((setup.root / "Library" / "LaunchDaemons" / f"{LABEL}.plist").read_bytes())
        assert job["ProgramArguments"][1:] == ["run", "--service", "--config", "/Library/vortad/vortad.conf"]
        assert setup.loaded_pid(), "our launchctl started the job"
        assert app.process.poll() is None, "the first copy goes on"
        assert "Run as root failed" not in user.log()
        assert user.run(service.path, "--kill").returncode == 0
        assert app.wait() == 0
    finally:
        channel_port.close()
        setup.close()


def test_a_failed_step_is_shown_and_ends_the_registration(user, service, fake_server):
    fake_server.answer("GET", "/api/v1/account", status=404)
    setup = Setup(user, ca=str(fake_server.ca_file))
    try:
        app = set_up_service(user, service, setup, registration(fake_server.host))
        assert register_steps(setup) == [(True, "Checking server connectivity"),
                                         (False, "No account with this domain name!")]
        assert not (setup.root / "Library" / "vortad" / "vortad.conf").exists()
        assert not any(r.method == "PUT" for r in fake_server.requests)
        assert user.run(service.path, "--kill").returncode == 0
        app.wait()
    finally:
        setup.close()


def test_a_dismissed_dialog_is_logged_and_changes_nothing(user, service):
    setup = Setup(user, status=126)
    app = start_first_copy(user, service, setup)
    app.send("service")
    app.send("service")  # two requests, two dialogs
    wait_until(lambda: user.log().count("Run as root failed: The authorization was canceled by the user.") == 2,
               what="the refusals")
    assert len(setup.ran) == 2
    assert app.process.poll() is None
    assert user.run(service.path, "--kill").returncode == 0
    assert app.wait() == 0
    setup.close()


def test_the_service_copy_needs_root_and_takes_no_other_argument(user, service):
    done = user.run(service.path, "--log=error", "--service")
    assert done.returncode == 0
    assert "Service setup requires root privileges!" in user.log()
    assert not user.lock.exists()

    as_root = subprocess.run([str(program("vortaclient")), "--service", "--log=trace"], capture_output=True, text=True,
                             timeout=60, env={"PATH": "/usr/bin:/bin", "HOME": str(user.home)})
    assert (as_root.returncode, as_root.stderr) == (0, "vortaclient: Service setup takes no argument but --service\n")
