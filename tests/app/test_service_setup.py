"""The service setup end to end, through the real pkexec: the installed app (the build installed as `make install`
installs it, staged with DESTDIR and seen at its prefix), as root in a private view of the system (as in CI, where
root needs no authentication agent), asks pkexec to start its second copy with "--service"; polkitd on a system
bus of the test's own authorises it by the installed action, which keeps the display for it; the copy registers
the service with the installed vortad against the fake print server, writes client_config.json, installs the
service and loads its job with our launchctl, reporting each step to its dialog; and the first copy's session,
signed with the key pair the installation made, is accepted by the service it set up. Nobody's command line holds
the API key meanwhile, and the source and build trees are out of the programs' sight.

Two things of the test stand between the copies: the pkexec the first copy finds first on its PATH records what
it was given and hands the copy's standard streams (its dialog, as lines) to the test before it runs the real
pkexec; and the private view (private_root.py) keeps /Library, /run and /var/tmp the test's. The README's
commands for a real organisation run in the same view, as they stand."""

import json
import os
import plistlib
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

import pytest
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

from app_fixture import App, FakeLogind, add_session, service, unix_listener, user, wait_until  # noqa: F401
from conftest import BUILD_DIR, SOURCE_DIR, install_build, install_prefix, program
from desktop_session import desktop  # noqa: F401 (a fixture)
from fakeserver import fake_server  # noqa: F401 (a fixture)

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="the second copy runs as root")

HERE = Path(__file__).parent
LABEL = "com.tarvel.vortad"
SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
API_KEY = "api-key-5f2c81d0-setup"
SUCCEEDED = "Service registration and setup succeeded!"
POLKIT_ACTIONS = "/usr/share/polkit-1/actions"  # where polkitd reads the actions

# The pkexec the first copy finds: records what it was given (and its process, which pkexec and then the second
# copy go on in), gives the test the standard streams, then becomes the real pkexec, which authorises the first
# copy and becomes the second. A display it is told of is put in the environment pkexec gets, as the first copy
# gives it on a desktop (here it runs headless, its UI the test's lines).
PKEXEC = """#!/usr/bin/python3
import json, os, socket, sys
with open({record!r}, "w") as out:
    json.dump({{"argv": sys.argv[1:], "env": dict(os.environ), "stdin": os.path.realpath("/proc/self/fd/0"),
               "pid": os.getpid()}}, out)
dialog = socket.socket(socket.AF_UNIX)
dialog.connect({dialog!r})
os.dup2(dialog.fileno(), 0)
os.dup2(dialog.fileno(), 1)
env = dict(os.environ, **({{"DISPLAY": {display!r}}} if {display!r} else {{}}))
os.execve("/usr/bin/pkexec", ["pkexec", *sys.argv[1:]], env)
"""

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""


ACTION = "com.tarvel.vortaclient.policy"


class Stage:
    """The build installed under a folder of the test's (DESTDIR), which the private view shows at the prefix."""

    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="vorta-stage-", dir="/tmp"))
        self.dir.chmod(0o755)
        self.files = install_build(self.dir)
        self.prefix = install_prefix()
        self.app = f"{self.prefix}/bin/vortaclient"

    def view_options(self, hide_trees=True):
        """private_root.py's options: the installation at its prefix and, unless told, the trees out of sight."""
        options = ["--bind", f"{self.dir / self.prefix.lstrip('/')}:{self.prefix}"]
        if hide_trees:
            options += ["--hide", str(SOURCE_DIR), "--hide", str(BUILD_DIR)]
        return options

    def close(self):
        shutil.rmtree(self.dir)


@pytest.fixture(scope="module")
def stage():
    installed = Stage()
    yield installed
    installed.close()


def private_view(root, state, ca, command, options=()):
    """The command that runs `command` as root in the private view built at `root` with `state`."""
    for path in (root, state):
        path.mkdir(exist_ok=True)
    return ["unshare", "--mount", "--propagation", "private", sys.executable, str(HERE / "private_root.py"),
            *options, str(root), str(state), str(ca), *command]


class Polkit:
    """A system bus of the test's own with polkitd on it, as the private view's /run/dbus/system_bus_socket.
    polkitd reads the system's actions and the one the installation put where it reads them."""

    def __init__(self, stage):
        self.dir = Path(tempfile.mkdtemp(prefix="vorta-polkit-", dir="/tmp"))
        self.dir.chmod(0o755)
        self.installed = [stage.dir / path for path in stage.files if path.is_relative_to(POLKIT_ACTIONS.lstrip("/"))]
        actions = self.dir / "actions"
        shutil.copytree(POLKIT_ACTIONS, actions)
        for path in self.installed:
            shutil.copy(path, actions)
        self.socket = self.dir / "system_bus_socket"
        config = self.dir / "bus.conf"
        config.write_text(BUS_CONFIG.format(socket=self.socket))
        self.bus = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(self.socket.exists, what="the system bus")
        self.env = {"DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={self.socket}", "PATH": SYSTEM_PATH}
        self.polkitd = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                                         f'mount --bind "$0" {POLKIT_ACTIONS} && exec /usr/lib/polkit-1/polkitd',
                                         str(actions)],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=self.env)
        seen = []
        for line in self.polkitd.stdout:
            seen.append(line)
            if "Acquired the name org.freedesktop.PolicyKit1" in line:
                break
        else:
            raise AssertionError(f"polkitd did not start:\n{''.join(seen)}")
        threading.Thread(target=self.polkitd.stdout.read, daemon=True).start()  # the rest, unread

    def link_into(self, run):
        """The bus at <run>/dbus/system_bus_socket, where pkexec looks in the private view."""
        (run / "dbus").mkdir(parents=True, exist_ok=True)
        (run / "dbus" / "system_bus_socket").symlink_to(self.socket)

    def close(self):
        for process in (self.polkitd, self.bus):
            process.terminate()
            process.wait(timeout=30)
        shutil.rmtree(self.dir)


@pytest.fixture(scope="module")
def polkit(stage):
    bus = Polkit(stage)
    yield bus
    bus.close()


class ApiKeyWatch:
    """Looks at every process's command line, again and again, until stopped: where did the API key show?"""

    def __init__(self, key):
        self.key = key.encode()
        self.seen = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while not self._stop.is_set():
            for entry in os.scandir("/proc"):
                if not entry.name.isdigit():
                    continue
                try:
                    command = Path(entry.path, "cmdline").read_bytes()
                except OSError:
                    continue
                if self.key in command:
                    self.seen.append(command.replace(b"\0", b" ").decode(errors="replace"))

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=30)
        return self.seen


class Setup:
    """The first copy, as root in a private view of the system; the pkexec it finds first; the dialog of the
    second copy, which the test answers; polkit."""

    def __init__(self, user, stage, polkit, ca, registration, display=None):
        self.user = user
        self.registration = registration
        self.root = user.root / "root"
        self.state = user.root / "state"
        self.home = user.root / "root-home"
        for path in (self.root, self.state, self.home):
            path.mkdir()
        polkit.link_into(self.state / "run")
        bin_dir = user.root / "bin"
        bin_dir.mkdir()
        self.record = user.root / "pkexec.json"
        self.dialog_socket = user.root / "dialog.sock"
        (bin_dir / "pkexec").write_text(PKEXEC.format(record=str(self.record), dialog=str(self.dialog_socket),
                                                      display=display))
        (bin_dir / "pkexec").chmod(0o755)
        self.requests = []  # what the second copy asked of its UI
        self.ended = threading.Event()  # the second copy ended
        self._listener = unix_listener(self.dialog_socket, self._answer)
        # A logind of the test's own naming root the console user: the first copy runs as root at the screen.
        self.logind = FakeLogind().start()
        add_session(self.logind.address, 0, "x11", "user")
        env = {"HOME": str(self.home), "USER": "root", "PATH": f"{bin_dir}:{SYSTEM_PATH}", "LANG": "C.UTF-8",
               "VORTA_SETUP_SECRET": "not-for-root", "DBUS_SYSTEM_BUS_ADDRESS": self.logind.address}
        command = private_view(self.root, self.state, ca, [stage.app, "--log=debug"], stage.view_options())
        self.app = App(user, None, command=command,
                       env={"PRIVATE_ROOT_ENV": json.dumps(env), "PATH": os.environ.get("PATH", SYSTEM_PATH)})

    def _answer(self, connection):
        """The second copy's dialog: the registration once the service dialog shows, the end after its last step."""
        for line in connection.makefile():
            if not line.startswith("{"):
                continue
            request = json.loads(line)
            self.requests.append(request)
            params = request["params"]
            if request["name"] == "dialog" and params["name"] == "service":
                connection.sendall((json.dumps(self.registration) + "\n").encode())
            elif request["name"] == "register_step" and (not params["success"] or params["message"] == SUCCEEDED):
                connection.sendall(b'{"name": "exit", "params": null}\n')
        self.ended.set()

    def steps(self):
        return [(r["params"]["success"], r["params"]["message"]) for r in self.requests if r["name"] == "register_step"]

    def service_data(self):
        return self.root / "Library" / "vortad"

    def service_log(self):
        log = self.service_data() / "logs" / "vortad.log"
        return log.read_text() if log.exists() else ""

    def app_log(self):
        log = self.home / "Library" / "Application Support" / "vortaclient" / "logs" / "vortaclient.log"
        return log.read_text() if log.exists() else ""

    def loaded_pid(self):
        record = self.state / "run" / "launchctl" / f"{LABEL}.pid"
        return int(record.read_text().split()[0]) if record.exists() else None

    def copy_pid(self):
        """The second copy's process: the pkexec the first copy ran, which became it."""
        return json.loads(self.record.read_text())["pid"] if self.record.exists() else None

    def close(self):
        self._listener.close()
        self.app.stop()
        for pid in (self.loaded_pid(), self.copy_pid()):
            if pid:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        self.logind.stop()


def registration(server_address, **model):
    values = {"server_address": server_address, "account_domain": "acme.example", "auth_type": 0,
              "auth_type_selection": [], "api_key": API_KEY, "local_storage": False, "use_system_certificate": True,
              "certificate_subject": None, "certificate_visible": False, "max_steps": 5}
    values.update(model)
    return {"name": "register", "params": {"model": values}}


def set_up_service(setup):
    setup.app.request("taskbar_menu")  # the first copy is up
    setup.app.send("service")
    assert setup.ended.wait(240), f"the second copy did not end; the first copy logged:\n{setup.app_log()}"


def public_half(seed_file):
    key = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(seed_file.read_text()))
    return key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw).hex()


def test_the_setup_installs_a_service_that_accepts_the_apps_signed_session(user, stage, polkit, fake_server):
    fake_server.answer("GET", "/api/v1/account", json={"id": 12, "name": "Acme", "accountType": 2,
                                                       "domainNames": ["acme.example"]})
    setup = Setup(user, stage, polkit, fake_server.ca_file, registration(fake_server.host))
    try:
        watch = ApiKeyWatch(API_KEY)
        try:
            set_up_service(setup)
        finally:
            shown = watch.stop()
        assert shown == [], "a command line held the API key"

        # pkexec got the app and "--service" alone, in a clean environment, with nothing on its standard input.
        record = json.loads(setup.record.read_text())
        assert record["argv"] == [stage.app, "--service"]
        assert "VORTA_SETUP_SECRET" not in record["env"]
        assert record["env"]["PATH"] == SYSTEM_PATH
        assert record["stdin"] == "/dev/null"

        # The dialog layouts first, rendered for the dialogs to come, then the service dialog and its steps.
        assert setup.requests[0]["name"] == "init_resources" and len(setup.requests[0]["params"]) == 4
        assert setup.requests[1]["name"] == "dialog" and setup.requests[1]["params"]["name"] == "service"
        assert setup.steps() == [(True, "Checking server connectivity"), (True, "Registering PC client"),
                                 (True, "Installing PC client core service"), (True, "Starting PC client core service"),
                                 (True, SUCCEEDED)], setup.app_log()
        account = [r for r in fake_server.requests if r.path == "/api/v1/account"]
        assert account and account[0].query == [("domainname", "acme.example")]
        assert account[0].header("X-Api-Key") == API_KEY

        # The service's files, made from an empty data location: the configuration with the API key the copy
        # handed over, the session key pair, the app's settings, the job.
        data = setup.service_data()
        config = (data / "vortad.conf").read_text().splitlines()
        assert f'primary-address = "{fake_server.host}"' in config and f'api-key = "{API_KEY}"' in config
        seed = data / "session-signing.key"
        assert f'session-verifying-key = "{public_half(seed)}"' in config
        assert (stat.S_IMODE(seed.stat().st_mode), seed.stat().st_uid) == (0o644, 0)
        assert json.loads((data / "client_config.json").read_text()) == {"auth_type": 0}
        job = plistlib.loads((setup.root / "Library" / "LaunchDaemons" / f"{LABEL}.plist").read_bytes())
        assert job["ProgramArguments"] == [f"{stage.prefix}/bin/vortad", "run", "--service", "--config",
                                           "/Library/vortad/vortad.conf"]
        assert setup.loaded_pid(), "our launchctl started the job"

        # The first copy finds the service it set up and signs its session with the installation's key, which the
        # service accepts (it stores only a session whose signature holds).
        wait_until(lambda: "Updated session info: SessionInfo" in setup.service_log(), timeout=120,
                   what="the session in the service")
        stored = [line for line in setup.service_log().splitlines() if "Updated session info: " in line]
        assert 'session_user: "root"' in stored[0] and "session_id: 0" in stored[0], stored[0]
        assert "No session signature" not in setup.app_log()
        assert "Run as root failed" not in setup.app_log()
        assert setup.app.process.poll() is None, "the first copy goes on"
        setup.app.process.send_signal(signal.SIGTERM)
        assert setup.app.wait() == 0
    finally:
        setup.close()


def test_a_failed_step_is_shown_and_ends_the_registration(user, stage, polkit, fake_server):
    fake_server.answer("GET", "/api/v1/account", status=404)
    setup = Setup(user, stage, polkit, fake_server.ca_file, registration(fake_server.host))
    try:
        set_up_service(setup)
        assert setup.steps() == [(True, "Checking server connectivity"), (False, "No account with this domain name!")]
        assert not (setup.service_data() / "vortad.conf").exists()
        assert not any(r.method == "PUT" for r in fake_server.requests)
        assert setup.loaded_pid() is None
    finally:
        setup.close()


def test_the_installed_apps_copy_shows_its_dialog_on_the_display(user, stage, polkit, fake_server, desktop):
    """pkexec keeps the display for the installed app alone (its action's allow_gui): the copy's dialog appears."""
    setup = Setup(user, stage, polkit, fake_server.ca_file, registration(fake_server.host), display=desktop.display)
    try:
        setup.app.request("taskbar_menu")
        setup.app.send("service")
        def dialog():
            return desktop.window(lambda w: w.name == "Service configuration" and w.width > 100 and w.height > 100)
        wait_until(lambda: dialog() is not None, timeout=120, what="the service dialog on the display")
        desktop.screenshot("service-setup-copy")
        pid = setup.copy_pid()
        environment = dict(entry.split("=", 1) for entry in
                           Path(f"/proc/{pid}/environ").read_text().split("\0") if "=" in entry)
        assert (environment.get("DISPLAY"), os.path.realpath(f"/proc/{pid}/exe")) == (
            desktop.display, str(setup.root / stage.prefix.lstrip("/") / "bin" / "vortaclient"))
    finally:
        setup.close()


# pkexec as a user without the right would run it: the dialog dismissed.
DISMISSED_PKEXEC = "#!/bin/sh\nexit 126\n"
NO_POLKITD = "polkitd does not answer on the system bus (unix:path=/run/dbus/system_bus_socket): No such file or directory"


@pytest.mark.parametrize("launcher,app,text", [
    ("real", "installed", "The authorization was denied."),
    ("dismissed", "installed", "The authorization was canceled by the user."),
    ("missing", "installed", "The specified program could not be executed."),
    ("real", "built", "polkit has no action for {built}: the service setup runs from the installed app, {installed}"),
    ("real", "no polkitd", NO_POLKITD),
], ids=["refused", "dismissed", "no pkexec", "from the build tree", "no polkitd"])
def test_a_setup_that_cannot_start_is_shown_and_changes_nothing(user, stage, polkit, service, launcher, app, text):
    """As a user without the right and without an authentication agent, the real pkexec refuses; from the build
    tree, or with no polkitd to ask, the app says what is missing and runs no pkexec."""
    path = f"{stage.prefix}/bin:{SYSTEM_PATH}"
    bin_dir = user.root / "bin"
    bin_dir.mkdir()
    if launcher == "dismissed":
        (bin_dir / "pkexec").write_text(DISMISSED_PKEXEC)
        (bin_dir / "pkexec").chmod(0o755)
        path = f"{bin_dir}:{path}"
    elif launcher == "missing":
        path = str(bin_dir)
    root, state = user.root / "root", user.root / "state"
    state.mkdir()
    if app != "no polkitd":
        polkit.link_into(state / "run")
    program_path = str(program("vortaclient")) if app == "built" else stage.app
    text = text.format(built=os.path.realpath(program_path), installed=stage.app)
    command = private_view(root, state, "/etc/ssl/certs/ca-certificates.crt",
                           ["/usr/bin/setpriv", f"--reuid={user.uid}", f"--regid={user.uid}", "--clear-groups", "--",
                            program_path, "--log=debug"],
                           stage.view_options(hide_trees=app != "built"))
    env = user.environment(service.path, PATH=path)
    app_process = App(user, None, command=command, env={"PRIVATE_ROOT_ENV": json.dumps(env), "PATH": SYSTEM_PATH})
    try:
        service.wait_for("GetServiceConfig")
        app_process.send("service")
        app_process.send("service")  # two requests, two attempts
        for _ in range(2):
            note = app_process.request("notify", timeout=60)
            assert (note["message"], note["flags"]) == (f"Run as root failed: {text}", 512)
        assert user.log().count(f"Run as root failed: {text}") == 2
        assert app_process.process.poll() is None
        app_process.process.send_signal(signal.SIGTERM)
        assert app_process.wait() == 0
    finally:
        app_process.stop()
    assert not any((root / "Library").rglob("*.plist")), "nothing was installed"


def test_the_installation_puts_the_polkit_action_where_polkit_reads_it(stage, polkit):
    assert [path.relative_to(stage.dir) for path in polkit.installed] == [Path(POLKIT_ACTIONS.lstrip("/")) / ACTION]
    shown = subprocess.run(["pkaction", "--verbose", "--action-id", "com.tarvel.vortaclient.service-setup"],
                           capture_output=True, text=True, timeout=60, env=polkit.env)
    assert shown.returncode == 0, shown.stderr
    fields = [tuple(part.strip() for part in line.split(":", 1)) for line in shown.stdout.splitlines()[1:]]
    for field in (("message", "VORTA Vizid client wants to perform service setup"), ("implicit active", "auth_admin"),
                  ("annotation", f"org.freedesktop.policykit.exec.path -> {stage.app}"),
                  ("annotation", "org.freedesktop.policykit.exec.allow_gui -> true")):
        assert field in fields, shown.stdout


def test_the_service_copy_needs_root_and_takes_no_other_argument(user, service):
    done = user.run(service.path, "--log=error", "--service")
    assert done.returncode == 0
    assert "Service setup requires root privileges!" in user.log()
    assert not user.lock.exists()

    as_root = subprocess.run([str(program("vortaclient")), "--service", "--log=trace"], capture_output=True, text=True,
                             timeout=60, env={"PATH": "/usr/bin:/bin", "HOME": str(user.home)})
    assert (as_root.returncode, as_root.stderr) == (0, "vortaclient: Service setup takes no argument but --service\n")


def readme_commands(heading):
    """The first code block after `heading` in the README, as one shell script."""
    section = (SOURCE_DIR / "README.md").read_text().split(f"\n{heading}\n", 1)[1]
    return section.split("```", 2)[1].strip()


def test_the_readmes_commands_install_a_running_service(tmp_path, stage, fake_server):
    """The README's way with a real organisation, command for command, as root in the private view: the product
    installed (`make install`: here the stage of this build, seen at its prefix), register with the API key and a
    key store, install, load the job; the service that starts is the installed one, the trees out of its sight."""
    fake_server.answer("PUT", "/api/v1/server", json={"errorCode": 0, "message": "registered"})
    fake_server.answer("GET", re.compile(r"/api/v1/server/[0-9a-f-]{36}/keystore"), body=b"\x30" * 64,
                       headers={"Content-Type": "application/octet-stream"})
    script = readme_commands("### With a real organisation")
    assert script.startswith("make install\n")
    script = script.removeprefix("make install\n")
    for example, value in (("print.example.com", fake_server.host), ("example.com", "acme.example"),
                           ("API_KEY", API_KEY), ("KEYSTORE_PASSWORD", "store-pass")):
        script = script.replace(example, value)
    root, state = tmp_path / "root", tmp_path / "state"
    # root's PATH holds the prefix's bin, as Debian's does /usr/local/bin.
    env = {"PATH": f"{stage.prefix}/bin:{SYSTEM_PATH}", "HOME": "/root", "LANG": "C.UTF-8"}
    done = subprocess.run(private_view(root, state, fake_server.ca_file, ["/bin/sh", "-ec", script],
                                       stage.view_options()),
                          env={"PRIVATE_ROOT_ENV": json.dumps(env), "PATH": SYSTEM_PATH},
                          capture_output=True, text=True, timeout=300)
    pid_file = state / "run" / "launchctl" / f"{LABEL}.pid"
    try:
        assert done.returncode == 0, done.stdout + done.stderr
        assert done.stdout.startswith("Client UUID: Some("), done.stdout
        put = next(r for r in fake_server.requests if r.path == "/api/v1/server")
        assert put.header("X-Api-Key") == API_KEY and ("accountdomain", "acme.example") in put.form
        data = root / "Library" / "vortad"
        config = (data / "vortad.conf").read_text().splitlines()
        assert 'keystore = "/Library/vortad/identity.p12"' in config
        assert any(line.startswith("session-verifying-key = ") for line in config)
        assert (data / "session-signing.key").exists()
        job = plistlib.loads((root / "Library" / "LaunchDaemons" / f"{LABEL}.plist").read_bytes())
        assert job["ProgramArguments"][0] == f"{stage.prefix}/bin/vortad"
        assert pid_file.exists(), "the job was loaded and started"
        log = data / "logs" / "vortad.log"
        wait_until(lambda: log.exists() and "Started IPC service" in log.read_text(), timeout=120,
                   what="the service's start")
    finally:
        if pid_file.exists():
            try:
                os.kill(int(pid_file.read_text().split()[0]), signal.SIGKILL)
            except ProcessLookupError:
                pass
