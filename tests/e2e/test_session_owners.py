"""Whose session is whose, end to end: the real ``vortad run`` (registered, in channel mode with the channel double
as the organisation acme.example, its output port an ippeveprinter), local accounts as the IPC peers the kernel
names, and jobs posted to the service's IPP endpoint as root, as the print system posts them.

One local account tries to take over or push out another's session: with its own user id but the victim's login
name and a cloud user of its choice (the take-over), or under its own name with the victim's cloud user and
provider without having signed in as that user (the eviction). Each is refused, the victim's session stays, and the
victim's next job is filed under the victim's own session and comes out at the printer. Victims: root (whose
session root registers) and vorta-ann (who signs in by password); attackers: nobody and vorta-bob. Then the
service restarts: the accounts' sign-ins are still known, until a logout forgets one.
"""

import json
import os
import re
import stat
import subprocess
import sys
from pathlib import Path

import pytest

TESTS = Path(__file__).parents[1]
for folder in ("", "e2e", "intake", "ipc", "printers", "serviceipc", "startup", "web"):
    sys.path.insert(0, str(TESTS / folder))
from fakeserver import FakeChannel  # noqa: E402
from ipc_peer import NOBODY  # noqa: E402
from ipc_service import DISPATCHER, Client, SessionKeys, shared_dir  # noqa: E402
from ipp_everywhere import IppEverywhere  # noqa: E402
from organisation import DOMAIN, Organisation  # noqa: E402
from private_accounts import account  # noqa: E402
from road_peers import CLIENT_UUID, TIMINGS, ask_as, make_pdf  # noqa: E402
from service import Service  # noqa: E402
from web_service import web_port  # noqa: E402

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="plays local accounts against each other with setpriv")

HANDLER = "morvik::serviceutil::ipc"
INPUT = "morvik::actor::documentinput"
FILED = re.compile(r'session: SessionInfo \{ session_user: "(?P<session_user>[^"]*)", '
                   r'user_name: "(?P<user_name>[^"]*)", provider_id: [^,]*, session_id: (?P<session_id>\d+),')
PASSWORD = "s3cret"
REFUSED = {"Failure": 403}
ACCEPTED = {"Success": None}


def refusal(uid):
    return ("warn", HANDLER, f"Session refused from uid {uid}: not that account's own session and sign-in")


class Owners:
    """The service and its peers, shared by the module's tests."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.printer = IppEverywhere().start()
        self.organisation = Organisation(self.printer.uri, password=PASSWORD)
        self.channel = FakeChannel(tmp / "channel", require_client_cert=True)
        self.organisation.script(self.channel)
        self.keys = SessionKeys()
        self.channel.client_config(tmp, tmp / "data", CLIENT_UUID,
                                   'operation-mode = "Channel"\n'
                                   f'account-domain = "{DOMAIN}"\n'
                                   f'session-verifying-key = "{self.keys.public_hex}"\n')
        self.shared = Path(shared_dir())
        self.socket = self.shared / "service.local"
        self.ann, self.bob = account("vorta-ann").pw_uid, account("vorta-bob").pw_uid
        self.document = make_pdf(tmp / "report.pdf")
        self.printed = 0
        self.service = None
        self.start_service()

    def start_service(self):
        """vortad run on the module's data; a running one is killed first (its log kept aside), as a crash would
        end it."""
        if self.service is not None:
            self.service.kill()
            self.service.log_file.rename(self.service.log_file.with_suffix(".log.before-restart"))
        self.service = Service(self.tmp, "-c", self.tmp / "vortad.toml", "--ipc-path", self.socket,
                               env={"SSL_CERT_FILE": str(self.channel.ca_file), "VORTA_TEST_CHANNEL_TIMINGS": TIMINGS})
        self.service.wait_for_record("debug", DISPATCHER, "Started IPC service")
        self.service.wait_for_record("info", "morvik::actor::remoting", "Hello exchange with ZEP server succeeded")
        self.service.wait_for(lambda: web_port(self.service) is not None, "the web server's port")
        # The client's storage keeps the jobs the organisation's rules store before they print.
        self.service.wait_for_record("debug", "morvik::actor::servicemaster",
                                     f"Provisioning service {Organisation.STORAGE_SERVICE}: Storage")

    def close(self):
        if self.service is not None:
            self.service.kill()
        self.channel.close()
        self.printer.stop()

    def session(self, session_user, user_name, provider_id, session_id):
        """A SessionInfo as an app sends it, signed with the installation's key, which every account may read."""
        return {"SyncSession": self.keys.signed([session_user, user_name, provider_id, session_id, 1,
                                                 self.channel.host, DOMAIN, []])}

    def sign_in(self, user="ann", password=PASSWORD):
        return {"Authenticate": [self.channel.host, DOMAIN, "Password", user, password]}

    def as_root(self, request):
        with Client(self.socket) as client:
            return client.ask(request)

    def as_user(self, uid, request):
        """The reply to one request of a peer running as the user id."""
        return ask_as(uid, self.socket, request)

    def taken_jobs(self):
        """Document input's record of each job it took, oldest first."""
        return [m for (_, target, m) in self.service.records()
                if target == INPUT and m.startswith("Processing input document request: ")]

    def print_as(self, user):
        """Posts a job of the user to the input port, as cupsd does, and waits for it at the printer. Returns the
        session's fields (session_user, user_name, session_id) the service filed the job under."""
        before = len(self.taken_jobs())
        done = subprocess.run(["ipptool", "-t", "-f", str(self.document), "-d", f"owner={user}",
                               f"ipp://127.0.0.1:{web_port(self.service)}/ipp/{Organisation.INPUT_PORT}",
                               str(TESTS / "intake" / "print-job.test")], capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stdout + done.stderr
        self.service.wait_for(lambda: len(self.taken_jobs()) > before, "the job at document input")
        self.printed += 1
        kept = self.printer.wait_for_job(self.printed, timeout=180)
        assert kept.startswith(b"%!PS"), kept[:64]
        filed = FILED.search(self.taken_jobs()[before])
        assert filed, self.taken_jobs()[before]
        return filed["session_user"], filed["user_name"], int(filed["session_id"])


@pytest.fixture(scope="module")
def owners(tmp_path_factory):
    reason = IppEverywhere.available()
    if reason:
        pytest.skip(reason)
    road = Owners(tmp_path_factory.mktemp("owners"))
    try:
        yield road
    finally:
        road.close()


def test_nobody_neither_takes_over_nor_pushes_out_roots_session(owners):
    assert owners.as_root(owners.session("root", "ann", Organisation.PROVIDER, 0)) == ACCEPTED
    # Root's login name under nobody's own id, filed under a cloud user of nobody's choice.
    assert owners.as_user(NOBODY, owners.session("root", "mallory", Organisation.PROVIDER, NOBODY)) == REFUSED
    # nobody's own name with root's cloud user and provider, never having signed in as that user.
    assert owners.as_user(NOBODY, owners.session("nobody", "ann", Organisation.PROVIDER, NOBODY)) == REFUSED
    assert owners.service.records().count(refusal(NOBODY)) == 2
    assert not [m for (_, _, m) in owners.service.records() if "mallory" in m], "nothing of the session is logged"

    assert owners.print_as("root") == ("root", "ann", 0)


def test_bob_neither_takes_over_nor_pushes_out_anns_session_and_both_may_be_the_same_cloud_user(owners):
    ann, bob = owners.ann, owners.bob
    assert owners.as_user(ann, owners.sign_in())["Success"][3] == "ann"
    assert owners.as_user(ann, owners.session("vorta-ann", "ann", Organisation.PROVIDER, ann)) == ACCEPTED

    assert owners.as_user(bob, owners.session("vorta-ann", "bob", Organisation.PROVIDER, bob)) == REFUSED
    assert owners.as_user(bob, owners.session("vorta-ann", "ann", Organisation.PROVIDER, ann)) == REFUSED
    assert owners.as_user(bob, owners.session("vorta-bob", "ann", Organisation.PROVIDER, bob)) == REFUSED
    assert owners.service.records().count(refusal(bob)) == 3
    # A wrong password signs bob in as nobody at all.
    assert owners.as_user(bob, owners.sign_in(password="guess")) == {"Failure": 401}
    assert owners.as_user(bob, owners.session("vorta-bob", "ann", Organisation.PROVIDER, bob)) == REFUSED

    assert owners.print_as("vorta-ann") == ("vorta-ann", "ann", ann)

    # Bob, knowing ann's password, is ann at the print server as well: his session stays beside hers.
    assert owners.as_user(bob, owners.sign_in())["Success"][3] == "ann"
    assert owners.as_user(bob, owners.session("vorta-bob", "ann", Organisation.PROVIDER, bob)) == ACCEPTED
    assert owners.print_as("vorta-ann") == ("vorta-ann", "ann", ann)
    assert owners.print_as("vorta-bob") == ("vorta-bob", "ann", bob)


def test_the_sign_ins_outlive_a_restart_of_the_service_until_a_logout(owners):
    ann, bob = owners.ann, owners.bob
    assert owners.as_user(ann, owners.sign_in())["Success"][3] == "ann"
    assert owners.as_user(bob, owners.sign_in())["Success"][3] == "ann"
    register = owners.service.data / "sign-ins.json"
    assert stat.S_IMODE(register.stat().st_mode) == 0o600
    owners.start_service()

    # The apps tell the new service their sessions again, without signing in again.
    assert owners.as_user(ann, owners.session("vorta-ann", "ann", Organisation.PROVIDER, ann)) == ACCEPTED
    assert owners.as_user(bob, owners.session("vorta-bob", "ann", Organisation.PROVIDER, bob)) == ACCEPTED
    # An account's own name needs no sign-in; another's cloud user still does.
    assert owners.as_user(NOBODY, owners.session("nobody", "nobody", None, NOBODY)) == ACCEPTED
    assert owners.as_user(NOBODY, owners.session("nobody", "ann", Organisation.PROVIDER, NOBODY)) == REFUSED

    # Bob logs out: his sign-in is forgotten, ann's stays.
    assert owners.as_user(bob, {"DeleteSession": [bob]}) == ACCEPTED
    assert owners.as_user(bob, owners.session("vorta-bob", "ann", Organisation.PROVIDER, bob)) == REFUSED
    assert owners.as_user(ann, owners.session("vorta-ann", "ann", Organisation.PROVIDER, ann)) == ACCEPTED
    kept = json.loads(register.read_text())["sign_ins"]
    assert kept == [{"uid": ann, "provider_id": Organisation.PROVIDER, "user_name": "ann"}]
    assert owners.print_as("vorta-ann") == ("vorta-ann", "ann", ann)
