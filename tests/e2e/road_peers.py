"""Every peer of the print road, started together on this machine, for the end-to-end scenarios.

    with PrintRoad(tmp_path) as road:          # or the fixture: def test_x(print_road): ...
        queue = road.sign_in()                 # the app signs its user in; the service creates the queue
        road.lp(queue, document)               # lp to the service's queue in the private cupsd, as the user
        data = road.wait_for_kept(1)           # the file ippeveprinter kept of its job 1
        road.wait_for_app_log("IPC event received: PrintFinished")

What runs:
- a private cupsd (``road.cupsd``) where the service creates its queues, each printing by IPP to the service's
  own endpoint (the ``Ipp`` port type, on the service's web port);
- ippeveprinter (``road.printer``), keeping every file it takes;
- the print server's channel double (``road.channel``) scripted as one organisation (``road.organisation``,
  ``Organisation``): the account acme.example, its sign-in provider, the user ann, the service's own storage
  and document-output services, one input port whose output port is an IPP port of the ippeveprinter, and two
  rules: a new job is stored, a stored job is printed on the input port's output port. The double keeps the
  documents the service saves (``road.organisation.documents``, by uuid) and finds them again;
- the local OpenID provider (``road.idp``), the service's Microsoft provider in its identity-provider settings;
- ``vortad run`` (``road.service``) in channel mode, registered, its data in the test's folder; it can be killed
  (``road.service.kill()`` is SIGKILL) and started again on the same data with ``road.start_service()``
  (``road.wait_for_online(count)`` waits for the channel's count-th hello since the first start);
- the app's user's fake logind (``road.user.bus``), which names that user the console user to both programs;
- ``vortaclient`` headless (``road.app``, logging at trace level) under a user id of its own, talking to the
  service; its UI is lines of JSON on its standard streams, which this scenario does not need.

A scenario can change the double's rows before or after ``sign_in()`` (``road.channel.answer(kind, ...)``), cut
the channel (``road.channel.drop()``, ``refuse()``, ``come_back()``) and read what reached the server
(``road.channel.requests(kind)``). Requests the double leaves unanswered fail after 30 s (``TIMINGS``).
"""

import json
import os
import plistlib
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest

TESTS = Path(__file__).parents[1]
for folder in ("", "app", "cups", "e2e", "serviceipc", "signin", "platform", "printers", "startup"):
    sys.path.insert(0, str(TESTS / folder))
from app_fixture import App, AppUser, browser_program, signing_key_file  # noqa: E402
from fakeserver import FakeChannel  # noqa: E402
from organisation import DOMAIN, Organisation  # noqa: E402,F401 (DOMAIN for the scenarios)
from ipc_peer import as_user  # noqa: E402
from ipc_service import DISPATCHER, Client, SessionKeys, pack, unpack  # noqa: E402
from ipp_everywhere import IppEverywhere  # noqa: E402
from peers import OpenIdProvider, browse, require_peers  # noqa: E402
from private_cupsd import PrivateCupsd  # noqa: E402
from service import Service  # noqa: E402

CLIENT = "vorta-app"
CLIENT_UUID = "3f2504e0-4f89-11d3-9a0c-0305e82c3301"
INSTALL_ID = "5d1e0f2a-3b4c-4d5e-8f60-718293a4b5c6"
# Short channel timings, so that a cut channel is seen and mended within a test, and a request the double
# leaves unanswered fails within it.
TIMINGS = "ask=30000,hello=1500,retry_closed=200,retry_connect=200,retry_registration=200,close=500"
REMOTING = "morvik::actor::remoting"
INPUT = "morvik::actor::documentinput"


# --- the documents ---------------------------------------------------------------------------------------

# Two pages each, so that the page count at the printer says the whole document came through.
POSTSCRIPT = b"""%!PS-Adobe-3.0
%%Pages: 2
%%EndComments
%%Page: 1 1
/Helvetica findfont 48 scalefont setfont
72 700 moveto (first page) show showpage
%%Page: 2 2
72 700 moveto (second page) show showpage
%%EOF
"""


def make_pdf(path):
    source = path.with_suffix(".src.ps")
    source.write_bytes(POSTSCRIPT)
    subprocess.run(["gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", f"-sOutputFile={path}",
                    str(source)], check=True, capture_output=True, timeout=60)
    return path


def pages(path):
    """The page count Ghostscript finds when it runs the file (PostScript or PDF)."""
    done = subprocess.run(["gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=bbox", str(path)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stderr.count("%%BoundingBox:")


# --- the app's side ------------------------------------------------------------------------------------------

def write_app_config(user):
    """Sign-in through the service's page in the browser, and the service's install id, so the app keeps it."""
    for folder in (user.home / "Library", user.home / "Library" / "Application Support", user.app_dir):
        folder.mkdir(exist_ok=True)
        os.chown(folder, user.uid, user.uid)
    config = user.app_dir / "vortaclient.plist"
    config.write_bytes(plistlib.dumps({"install_id": INSTALL_ID, "auth_type": 5, "prompt_type": 0},
                                      fmt=plistlib.FMT_XML))
    os.chown(config, user.uid, user.uid)




def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def device_uris(cupsd):
    out = cupsd.run("lpstat", "-v", check=False).stdout
    return {line[len("device for "):].split(": ", 1)[0]: line.split(": ", 1)[1]
            for line in out.splitlines() if line.startswith("device for ")}


def ask_as(uid, socket_path, request):
    """The reply to one IPC request of a peer running as the user id, on the service's socket in a folder that
    shared_dir() made (the peer's program is there)."""
    done = subprocess.run(as_user(uid, str(Path(socket_path).parent), "send", str(socket_path), pack(request).hex()),
                          capture_output=True, text=True, timeout=120, check=True)
    answer = json.loads(done.stdout)["answer"]
    payload = bytes.fromhex(answer or "")
    return unpack(payload[4:]) if payload else None


def wait(condition, what, timeout=120, explain=lambda: ""):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail(f"no {what} within {timeout} s\n{explain()}")
        time.sleep(0.1)


class PrintRoad:
    def __init__(self, tmp_path, output_type=2):
        self.tmp = tmp_path
        self.user = None
        self.cupsd = None
        self.printer = None
        self.channel = None
        self.idp = None
        self.service = None
        self.app = None
        self.output_type = output_type
        self.web_port = free_port()

    # --- start and stop ---

    def start(self):
        reason = IppEverywhere.available()
        if reason:
            pytest.skip(reason)
        require_peers()
        self.user = AppUser()
        self.cupsd = PrivateCupsd().__enter__()
        self.printer = IppEverywhere().start()
        self.organisation = Organisation(self.printer.uri, self.output_type)
        self.channel = FakeChannel(self.tmp / "channel", require_client_cert=True)
        self.organisation.script(self.channel)
        self.callback_url = f"http://127.0.0.1:{self.web_port}/oidc/callback"
        self.idp = OpenIdProvider(CLIENT, [self.callback_url], access_ttl=3600, select_account=True)
        self.key_file, public_hex = signing_key_file(self.user)
        self.keys = SessionKeys()
        self.keys.public_hex = public_hex
        self.browser, self.opened = browser_program(self.user)
        self._write_service_config()
        self.start_service()
        write_app_config(self.user)
        self.start_app()
        return self

    def stop(self):
        if self.app is not None:
            self.app.stop()
        if self.service is not None:
            self.service.kill()
        for peer in (self.idp, self.channel):
            if peer is not None:
                peer.close()
        if self.printer is not None:
            self.printer.stop()
        if self.cupsd is not None:
            self.cupsd.__exit__(None, None, None)
        if self.user is not None:
            self.user.remove()

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.stop()
            raise

    def __exit__(self, *exc):
        self.stop()

    # --- the service ---

    def _write_service_config(self):
        data = self.tmp / "data"
        # Registered: the sign-in goes by the channel.
        self.channel.client_config(self.tmp, data, CLIENT_UUID,
                                   'operation-mode = "Channel"\n'
                                   f'account-domain = "{DOMAIN}"\n'
                                   f'install-id = "{INSTALL_ID}"\n'
                                   f'session-verifying-key = "{self.keys.public_hex}"\n'
                                   'port-type = "Ipp"\n'
                                   'log-level = "trace"\n')
        (data / "identity-providers.toml").write_text(
            "[microsoft]\n"
            f'discover-url = "{self.idp.discover_url}"\n'
            f'client-id = "{CLIENT}"\n'
            f'issuer = "{self.idp.issuer}"\n')

    def start_service(self):
        """vortad run on the test's data; its IPC socket in a folder every user may enter."""
        from ipc_peer import shared_dir
        self.socket = Path(shared_dir()) / "service.local"
        env = {"SSL_CERT_FILE": str(self.channel.ca_file), "VORTA_TEST_CHANNEL_TIMINGS": TIMINGS,
               "CUPS_SERVER": self.cupsd.server, "LANG": "C", "LC_ALL": "C"}
        self.service = Service(self.tmp, "-c", self.tmp / "vortad.toml", "--ipc-path", self.socket, "--web-port",
                               self.web_port, env=env, bus=self.user.bus.address)
        self.service.wait_for_record("debug", DISPATCHER, "Started IPC service")
        return self.service

    def ask(self, request):
        with Client(self.socket) as client:
            return client.ask(request)

    def wait_for_online(self, count=1):
        """Until the service has said hello to the channel double `count` times since its first start."""
        self.service.wait_for(lambda: self.service.records().count(
            ("info", REMOTING, "Hello exchange with ZEP server succeeded")) >= count, "the channel's hello")

    # --- the app ---

    def app_env(self):
        return self.user.environment(self.socket, BROWSER=str(self.browser),
                                     VORTA_SESSION_SIGNING_KEY_FILE=str(self.key_file))

    def start_app(self):
        self.app = App(self.user, self.socket, "--log=trace", env=self.app_env())
        self.wait_for_app_log("Transitioning to new state: Idle", "the app's connection to the service")
        wait(self.user.socket.exists, "the app socket", explain=self.app_log_tail)
        return self.app

    def finished_events(self):
        """How many times the service told the app that a job finished."""
        return self.user.log().count("IPC event received: PrintFinished")

    def app_log_tail(self, lines=80):
        return "the app's log ends:\n" + "\n".join(self.user.log().splitlines()[-lines:])

    def wait_for_app_log(self, text, what=None, timeout=120, since=0):
        """Until the app's log holds the text after its first `since` characters; the log's length then."""
        wait(lambda: text in self.user.log()[since:], what or repr(text), timeout, self.app_log_tail)
        return len(self.user.log())

    def sign_in(self):
        """The user signs in through the service's page at the OpenID provider; then the service has set up
        the user's queue. Returns the queue's name."""
        assert self.user.run(self.socket, "--login", env=self.app_env()).returncode == 0
        wait(self.opened.exists, "the browser's address", explain=self.app_log_tail)
        url = self.opened.read_text().strip()
        base = url.split("/oidc/", 1)[0]
        page = browse(url, stop_at=[f"{base}/oidc/login_succeeded", f"{base}/oidc/authorize"], login=Organisation.USER)
        assert page["url"].startswith(f"{base}/oidc/login_succeeded"), page
        self.wait_for_app_log("Sync succeeded", "the printer synchronisation")
        self.queue = "Lab"
        endpoint = f"http://127.0.0.1:{self.web_port}/ipp/{Organisation.INPUT_PORT}"
        wait(lambda: device_uris(self.cupsd).get(self.queue) == endpoint, "the service's queue",
             explain=lambda: str(device_uris(self.cupsd)))
        return self.queue

    # --- printing ---

    def failed_jobs(self):
        return [r for r in self.service.records()
                if r[1] == INPUT and r[2].startswith("Processing result: Err")]

    def wait_for_kept(self, job_id, timeout=180):
        """The bytes of the printer's job `job_id` once it has kept them; fails at once when the service has
        reported a job's processing as failed."""
        deadline = time.monotonic() + timeout
        while True:
            path = self.printer.kept_jobs().get(job_id)
            if path is not None and path.with_suffix(".prn").exists():
                return path.read_bytes()
            failed = self.failed_jobs()
            if failed or time.monotonic() > deadline:
                records = "\n".join("|".join(r) for r in self.service.records()[-60:] if r[0] != "trace")
                pytest.fail(f"job {job_id} did not reach the printer: {failed}\n{records}\n{self.printer.log()}\n"
                            f"--- cupsd\n{self.cupsd.log_tail(400)}")
            time.sleep(0.1)

    def session_user(self):
        """The desktop user name the app gives its session (the requesting user of the user's jobs)."""
        return self.user.environment(self.socket)["USER"]

    def lp(self, queue, document, *options):
        """Prints the file to the queue as the app's user; the job id cupsd gives it."""
        done = self.cupsd.run("lp", "-d", queue, "-U", self.session_user(), "-t", Path(document).name, *options,
                              str(document))
        return int(done.stdout.split(f"{queue}-", 1)[1].split()[0])


@pytest.fixture
def print_road(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("runs the app under a user id of its own")
    with PrintRoad(tmp_path) as road:
        yield road
