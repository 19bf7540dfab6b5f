"""The README's road with a real organisation, as a new user takes it, on the installed product: the build installed
as `make install` installs it (staged with DESTDIR, seen at its prefix in a private view of the system, the source
and build trees out of sight); the README's commands, as root, against the print server's double scripted as an
organisation with the default port type (register, install, `launchctl load`); the installed app signs its user
in by password, as the organisation's settings ask; the service makes the user's Zep queue in the machine's cupsd
(a private one listening at the view's /run/cups/cups.sock, with the installed backends); and `lp`, as the user,
prints on it by the organisation's rules."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

TESTS = Path(__file__).parents[1]
for folder in ("app", "cups", "e2e", "printers"):
    sys.path.insert(0, str(TESTS / folder))
from app_fixture import App, AppUser, wait_until  # noqa: E402
from conftest import BUILD_DIR, SOURCE_DIR, install_build, install_prefix  # noqa: E402
from fakeserver import FakeChannel, FakeServer, TestCA  # noqa: E402
from ipp_everywhere import IppEverywhere  # noqa: E402
from organisation import DOMAIN, Organisation  # noqa: E402
from private_cupsd import PrivateCupsd  # noqa: E402
from road_peers import make_pdf, pages  # noqa: E402

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="the README's commands run as root")

LABEL = "com.tarvel.vortad"
SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
API_KEY = "api-key-road"
KEYSTORE_PASSWORD = "road-pass"
PASSWORD = "acme-print"
CHANNEL_PORT = 2560  # the print server's, as the registration's configuration names it
# The organisation's settings for its apps, which the service hands over: a password sign-in, asked for at once.
CLIENT_CONFIG = {"auth_type": 2, "prompt_type": 2, "remember_login": True}


def readme_commands(heading):
    """The first code block after `heading` in the README."""
    section = (SOURCE_DIR / "README.md").read_text().split(f"\n{heading}\n", 1)[1]
    return section.split("```", 2)[1].strip()


def installed_backend(stage):
    """The zepportmon backend the installation put into CUPS's backend folder, if it did."""
    server_bin = subprocess.run(["cups-config", "--serverbin"], capture_output=True, text=True, check=True)
    backend = stage / server_bin.stdout.strip().lstrip("/") / "backend" / "zepportmon"
    return backend if backend.exists() else None


class InstalledRoad:
    def __init__(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="vorta-road-", dir="/tmp"))
        self.tmp.chmod(0o755)  # the app's user and the lp user pass through it
        self.stage = self.tmp / "stage"
        self.root, self.state = self.tmp / "root", self.tmp / "state"
        for path in (self.root, self.state):
            path.mkdir()
        self.prefix = install_prefix()
        self.printer = self.cupsd = self.rest = self.channel = self.user = self.app = None

    def start(self):
        install_build(self.stage)
        self.backend = installed_backend(self.stage)
        self.printer = IppEverywhere().start()
        ca = TestCA(self.tmp / "ca")
        self.ca_file = ca.cert
        self.rest = FakeServer(self.tmp / "rest", ca=ca)
        self.channel = FakeChannel(self.tmp / "channel", ca=ca, require_client_cert=True, host=self.rest.host,
                                   port=CHANNEL_PORT)
        Organisation(self.printer.uri, password=PASSWORD).script(self.channel)
        keystore = ca.keystore("vortad-client", KEYSTORE_PASSWORD)
        self.rest.answer("PUT", "/api/v1/server", json={"errorCode": 0, "message": "registered"})
        self.rest.answer("GET", re.compile(r"/api/v1/server/[0-9a-f-]{36}/keystore"), body=keystore.read_bytes(),
                         headers={"Content-Type": "application/octet-stream"})
        # The console user, on the view's system bus: the service's logind and the app's.
        self.user = AppUser()
        (self.state / "run" / "dbus").mkdir(parents=True)
        (self.state / "run" / "dbus" / "system_bus_socket").symlink_to(self.user.bus.address.split("=", 1)[1])
        # cupsd runs outside the view: its backend finds the installed service's data location where the view
        # keeps /Library.
        self.cupsd = PrivateCupsd(installed_backends={"zepportmon": self.backend} if self.backend else None,
                                  backend_env={"VORTA_DATA_LOCATION": self.root / "Library" / "vortad"},
                                  domain_socket=self.state / "run" / "cups" / "cups.sock").start()
        return self

    def view(self, command, env, **kwargs):
        """Runs `command` as root in the private view of the installed system, to its end."""
        options = ["--bind", f"{self.stage / self.prefix.lstrip('/')}:{self.prefix}", "--hide", str(SOURCE_DIR),
                   "--hide", str(BUILD_DIR)]
        return ["unshare", "--mount", "--propagation", "private", sys.executable,
                str(TESTS / "app" / "private_root.py"), *options, str(self.root), str(self.state), str(self.ca_file),
                *command], {"PRIVATE_ROOT_ENV": json.dumps(env), "PATH": SYSTEM_PATH}

    def as_user(self, *command):
        return ["/usr/bin/setpriv", f"--reuid={self.user.uid}", f"--regid={self.user.uid}", "--clear-groups", "--",
                *command]

    def user_env(self):
        return {"HOME": str(self.user.home), "USER": "tester", "LOGNAME": "tester", "LANG": "C.UTF-8",
                "PATH": f"{self.prefix}/bin:{SYSTEM_PATH}"}

    def data(self):
        return self.root / "Library" / "vortad"

    def service_log(self):
        log = self.data() / "logs" / "vortad.log"
        return log.read_text(errors="replace") if log.exists() else ""

    def explain(self):
        return (f"--- vortad\n{self.service_log()[-6000:]}\n--- vortaclient\n{self.user.log()[-4000:]}\n"
                f"--- cupsd\n{self.cupsd.log_tail(60)}")

    def devices(self):
        out = self.cupsd.run("lpstat", "-v", check=False).stdout
        return dict(line[len("device for "):].split(": ", 1) for line in out.splitlines()
                    if line.startswith("device for "))

    def stop(self):
        if self.app is not None:
            self.app.stop()
        pid_file = self.state / "run" / "launchctl" / f"{LABEL}.pid"
        if pid_file.exists():
            try:
                os.kill(int(pid_file.read_text().split()[0]), signal.SIGKILL)
            except ProcessLookupError:
                pass
        for peer in (self.cupsd, self.printer):
            if peer is not None:
                peer.stop()
        for peer in (self.channel, self.rest):
            if peer is not None:
                peer.close()
        if self.user is not None:
            self.user.remove()
        shutil.rmtree(self.tmp, ignore_errors=True)


@pytest.fixture
def road():
    reason = IppEverywhere.available()
    if reason:
        pytest.skip(reason)
    installed = InstalledRoad()
    try:
        yield installed.start()
    finally:
        installed.stop()


def test_the_readmes_road_prints_on_the_installed_product(road):
    # As root: the README's commands, `make install` being the stage of this build at its prefix.
    script = readme_commands("### With a real organisation")
    assert script.startswith("make install\n")
    script = script.removeprefix("make install\n")
    for example, value in (("print.example.com", road.rest.host), ("example.com", DOMAIN), ("API_KEY", API_KEY),
                           ("KEYSTORE_PASSWORD", KEYSTORE_PASSWORD)):
        script = script.replace(example, value)
    command, env = road.view(["/bin/sh", "-ec", script],
                             {"PATH": f"{road.prefix}/bin:{SYSTEM_PATH}", "HOME": "/root", "LANG": "C.UTF-8"})
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    (road.data() / "client_config.json").write_text(json.dumps(CLIENT_CONFIG) + "\n")
    wait_until(lambda: "Hello exchange with ZEP server succeeded" in road.service_log(), timeout=120,
               what=f"the installed service online\n{road.explain()}")

    # The user starts the installed app, which asks for the password at once and signs in.
    for folder in (road.user.home / "Library", road.user.home / "Library" / "Application Support"):
        folder.mkdir(exist_ok=True)
        os.chown(folder, road.user.uid, road.user.uid)
    command, env = road.view(road.as_user(f"{road.prefix}/bin/vortaclient", "--log=debug"), road.user_env())
    road.app = App(road.user, None, command=command, env=env)
    login = road.app.request("dialog", timeout=120)
    while login["name"] != "login":
        login = road.app.request("dialog", timeout=120)
    model = dict(login["model"], user_name=Organisation.USER, password=PASSWORD, remember_login=True)
    road.app.send("dialog", {"name": "login", "model": model})
    wait_until(lambda: "Sync succeeded" in road.user.log(), timeout=180,
               what=f"the app's printer synchronisation\n{road.explain()}")

    # The user's queue: the organisation's input port as a Zep queue, which only the installed backend serves.
    if road.backend is None:
        pytest.skip("the installation has no zepportmon backend, without which cupsd refuses the Zep queue")
    queue = "Lab"
    wait_until(lambda: road.devices().get(queue) == f"zepportmon://{Organisation.INPUT_PORT}", timeout=120,
               what=f"the user's Zep queue\n{road.devices()}\n{road.explain()}")

    document = make_pdf(road.user.root / "letter.pdf")
    document.chmod(0o644)
    command, env = road.view(road.as_user("lp", "-d", queue, str(document)), road.user_env())
    printed = subprocess.run(command, env=env, capture_output=True, text=True, timeout=120)
    assert printed.returncode == 0, printed.stderr
    kept = road.printer.wait_for_job(1, timeout=180)
    assert kept, road.explain()
    copy = road.user.root / "printed"
    copy.write_bytes(kept)
    assert pages(copy) == 2
