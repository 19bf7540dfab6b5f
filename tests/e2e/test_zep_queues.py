"""The Zep queues print. The service's printer synchronisation makes the user's queue in a private cupsd with the
default port type, so its device URI is zepportmon://<input port id>, and the scheduler's zepportmon backend is the
built one as installed (mode 0755: cupsd runs it as "lp"), beside CUPS's own backends. `lp` to the queue reaches the
service's IPP endpoint on the web port the service really uses (a free one, not 7311), which the backend reads from
the service's data location, and the organisation's rules (organisation.py) store the job and print it on an
ippeveprinter. A job of a user without a session is held, the queue going on. While the service is stopped a job
stays with CUPS: its backend waits, gives it back and is started again; once the service is back, on another web
port, and the app has told it the user's session again, the job prints.

The service is real (`vortad run`, channel mode, registered with the print server's double as the organisation);
the app is played by root's IPC requests, as it sends them. One service and scheduler serve the module's tests.
"""

import os
import re
import signal
import sys
from pathlib import Path

import pytest

TESTS = Path(__file__).parents[1]
for folder in ("", "cups", "e2e", "ipc", "printers", "serviceipc", "startup"):
    sys.path.insert(0, str(TESTS / folder))
from fakeserver import FakeChannel  # noqa: E402
from ipc_peer import shared_dir  # noqa: E402
from ipc_service import DISPATCHER, Client, SessionKeys  # noqa: E402
from ipp_everywhere import IppEverywhere  # noqa: E402
from organisation import DOMAIN, Organisation  # noqa: E402
from private_accounts import account  # noqa: E402
from private_cupsd import PrivateCupsd  # noqa: E402
from road_peers import CLIENT_UUID, TIMINGS, device_uris, free_port, make_pdf, wait  # noqa: E402
from service import Service  # noqa: E402

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="cupsd runs the backend as lp, which needs root")

INPUT = "morvik::actor::documentinput"
FILED = re.compile(r'Processing input document request: InputDocumentMsg \{ .*port_id: (\d+), .*session: '
                   r'SessionInfo \{ session_user: "([^"]*)"')
ACCEPTED = {"Success": None}
# The backend looks for the service five times a second and gives a job back after 2 s; a service that has just
# started gets 4 s, in which root, playing the app, tells it the session again.
BACKEND_TIMINGS = "poll=200,settle=4000,give_up=2000"
QUEUE = "Lab"


class ZepRoad:
    def __init__(self, tmp):
        self.tmp = tmp
        self.printer = IppEverywhere().start()
        self.organisation = Organisation(self.printer.uri)
        self.channel = FakeChannel(tmp / "channel", require_client_cert=True)
        self.organisation.script(self.channel)
        self.keys = SessionKeys()
        self.data = tmp / "data"
        # No port-type: the default, Zep.
        self.channel.client_config(tmp, self.data, CLIENT_UUID,
                                   'operation-mode = "Channel"\n'
                                   f'account-domain = "{DOMAIN}"\n'
                                   f'session-verifying-key = "{self.keys.public_hex}"\n')
        self.cupsd = PrivateCupsd(backend_env={"VORTA_DATA_LOCATION": self.data,
                                               "VORTA_TEST_ZEPPORTMON_TIMINGS": BACKEND_TIMINGS}).start()
        self.socket = Path(shared_dir()) / "service.local"
        self.ann = account("vorta-ann").pw_uid
        self.document = make_pdf(tmp / "report.pdf")
        self.service = None
        self.start_service()

    def start_service(self):
        """vortad run on the module's data, on a free web port; the log of a run before is kept aside."""
        if self.service is not None:
            self.service.log_file.rename(self.service.log_file.with_suffix(".log.before-restart"))
        self.web_port = free_port()
        env = {"SSL_CERT_FILE": str(self.channel.ca_file), "VORTA_TEST_CHANNEL_TIMINGS": TIMINGS,
               "CUPS_SERVER": self.cupsd.server, "CUPS_SERVERROOT": str(self.cupsd.root / "etc"), "LANG": "C",
               "LC_ALL": "C"}
        self.service = Service(self.tmp, "-c", self.tmp / "vortad.toml", "--ipc-path", self.socket, "--web-port",
                               self.web_port, env=env)
        self.service.wait_for_record("debug", DISPATCHER, "Started IPC service")
        # As the app does whenever it finds the service (again).
        assert self.ask({"SyncSession": self.keys.signed(["vorta-ann", Organisation.USER, Organisation.PROVIDER,
                                                          self.ann, 1, self.channel.host, DOMAIN, []])}) == ACCEPTED
        self.service.wait_for_record("info", "morvik::actor::remoting", "Hello exchange with ZEP server succeeded")
        self.service.wait_for_record("debug", "morvik::actor::servicemaster",
                                     f"Provisioning service {Organisation.STORAGE_SERVICE}: Storage")

    def close(self):
        if self.service is not None:
            self.service.kill()
        self.cupsd.stop()
        self.channel.close()
        self.printer.stop()

    def ask(self, request):
        with Client(self.socket) as client:
            return client.ask(request)

    def lp(self, user):
        """The document printed to the queue in the user's name, as root may; cupsd's job id."""
        done = self.cupsd.run("lp", "-d", QUEUE, "-U", user, "-t", self.document.name, str(self.document))
        return int(done.stdout.split(f"{QUEUE}-", 1)[1].split()[0])

    def filed(self):
        """(input port, session user) of each job document input took, oldest first."""
        return [(int(m[1]), m[2]) for (_, target, message) in self.service.records()
                if target == INPUT and (m := FILED.match(message))]

    def cupsd_log(self):
        return (self.cupsd.log_dir / "error_log").read_text(errors="replace")

    def explain(self):
        return f"{self.cupsd.log_tail(80)}\n" + "\n".join("|".join(r) for r in self.service.records()[-40:])


@pytest.fixture(scope="module")
def road(tmp_path_factory):
    reason = IppEverywhere.available()
    if reason:
        pytest.skip(reason)
    running = ZepRoad(tmp_path_factory.mktemp("zep"))
    try:
        yield running
    finally:
        running.close()


def test_the_synchronisations_zep_queue_prints_through_the_endpoint_by_the_organisations_rules(road):
    assert road.web_port != 7311
    # The app's driver unless the organisation turns ps_to_pdf on. The service renders a PDF job for the output
    # port (PostScript); a job of the Postscript driver goes out as CUPS made it, its PJL header first, which
    # ippeveprinter cannot type, as the service names no document-format.
    assert road.ask({"SyncDriver": ["Pdf"]}) == ACCEPTED
    reply = road.ask({"SyncPrinters": [road.ann, None, None, "A4", False]})
    assert [printer[:3] for printer in reply["Success"]] == [[Organisation.INPUT_PORT, QUEUE, "zepportmon://41"]]
    assert device_uris(road.cupsd)[QUEUE] == "zepportmon://41"
    # The port the service listens on, where the backend finds it.
    assert (road.data / "web-port").read_text() == f"{road.web_port}\n"

    job = road.lp("vorta-ann")
    kept = road.printer.wait_for_job(1, timeout=180)
    assert kept.startswith(b"%!PS"), kept[:64]
    assert road.filed() == [(Organisation.INPUT_PORT, "vorta-ann")]
    wait(lambda: road.cupsd.run("lpstat", "-o", QUEUE).stdout == "", "the queue's job completed", explain=road.explain)
    assert f"[Job {job}] Handing the job to http://127.0.0.1:{road.web_port}/ipp/41 through" in road.cupsd_log()


def test_a_job_of_a_user_without_a_session_is_held_and_the_queue_goes_on(road):
    kept = len(road.printer.kept_jobs())
    held = road.lp("vorta-bob")
    road.lp("vorta-ann")
    assert road.printer.wait_for_job(kept + 1, timeout=180).startswith(b"%!PS")
    jobs = road.cupsd.run("lpstat", "-l", "-o", QUEUE).stdout
    assert f"{QUEUE}-{held} " in jobs and "account-info-needed" in road.cupsd_log(), road.explain()
    road.cupsd.run("cancel", f"{QUEUE}-{held}")


def test_a_job_printed_while_the_service_is_stopped_is_kept_and_prints_once_it_is_back(road):
    kept = len(road.printer.kept_jobs())
    code, _, _ = road.service.stop(signal.SIGTERM)
    assert code == 0
    job = road.lp("vorta-ann")
    # The backend waits, gives the job back after its 2 s and is started again with it: the job stays with CUPS.
    wait(lambda: road.cupsd_log().count(f"[Job {job}] Started backend ") >= 2, "the job started again",
         explain=road.explain)
    assert f"[Job {job}] Waiting for the print service" in road.cupsd_log()
    assert f"{QUEUE}-{job} " in road.cupsd.run("lpstat", "-o", QUEUE).stdout
    assert "enabled" in road.cupsd.run("lpstat", "-p", QUEUE).stdout

    road.start_service()
    assert road.printer.wait_for_job(kept + 1, timeout=180).startswith(b"%!PS")
    assert road.filed() == [(Organisation.INPUT_PORT, "vorta-ann")], "filed under the session told again"
    wait(lambda: road.cupsd.run("lpstat", "-o", QUEUE).stdout == "", "the queue's job completed", explain=road.explain)
    assert f"[Job {job}] Handing the job to http://127.0.0.1:{road.web_port}/ipp/41 through" in road.cupsd_log()
