"""The user's print road while the print server is unreachable. The account's triggers, cached while online, handle
each job offline: they mark it for the server, or keep it in the service's document store and print the kept job
on the queue's printer (a running ippeveprinter). The jobs' documents and their audit events wait in the offline
cache through a SIGKILL and a restart of the service, and reach the print server once when it is back (the
scenario of tests/offlinecache/outage.py).

Three roads in: `lp` to a queue of a private cupsd that prints to the service's IPP endpoint, as the queues the
service creates do, for a session the test signs; the whole road of tests/e2e/road_peers.py, where the user
signs in through the app and prints to the queue the service created; and the password road, where a local account
signs in by password, as the app's login dialog does, and prints to the queue the service made for its session.
"""

import os
import shutil
import sys
from pathlib import Path

import pytest

TESTS = Path(__file__).parents[1]
for folder in ("offlinecache", "cups", "intake", "printers"):
    sys.path.insert(0, str(TESTS / folder))
import trigger_organisation as organisation  # noqa: E402
from fakeserver import FakeChannel  # noqa: E402
from ipp_everywhere import IppEverywhere  # noqa: E402
from outage import (  # noqa: E402
    ACCOUNT_ROW, INPUT, INPUT_PORT_ROW, PORT_ID, TRIGGERS_ROW, USER, USER_ROW, Arrivals, Outcome, Queued, finished,
    has_row, kill, run_outage, script)
from private_accounts import account  # noqa: E402
from private_cupsd import PrivateCupsd  # noqa: E402
from road_peers import (  # noqa: E402,F401 (a fixture)
    CLIENT_UUID, DISPATCHER, DOMAIN, POSTSCRIPT, REMOTING, TIMINGS, Client, Organisation, SessionKeys, ask_as,
    device_uris, make_pdf, pages, print_road, wait)
from ipc_service import shared_dir  # noqa: E402 (on the path through road_peers)
from service import Service  # noqa: E402
from web_service import web_port  # noqa: E402

pytestmark = pytest.mark.skipif(shutil.which("cupsd") is None or shutil.which("lp") is None,
                                reason="cupsd and lp (cups, cups-client) are not installed")

VERIFIER_ROW = 8  # the offline cache's entry type of a password's sign-in verifier
PDF = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n" + bytes(range(256)) * 64 + b"%%EOF\n"
NAMES = ["offline-1.pdf", "offline-2.pdf"]


def document(name):
    return PDF.replace(b"<< /Type", b"% " + name.encode() + b"\n<< /Type")


@pytest.fixture
def channel(tmp_path):
    with FakeChannel(tmp_path / "channel", require_client_cert=True) as c:
        yield c


def print_road_while_away(tmp_path, channel, cupsd):
    """The outage with the jobs of NAMES printed with `lp` as jdoe; returns its Outcome."""
    def print_with_lp(service, name):
        # The queue follows the service's endpoint (only the first run's jobs go through it); it is set once, as
        # modifying a queue restarts a job its backend is still finishing.
        endpoint = f"http://127.0.0.1:{service.web_port}/ipp/{PORT_ID}"
        if device_uris(cupsd).get("Office") != endpoint:
            cupsd.lpadmin("-p", "Office", "-E", "-v", endpoint)
        path = tmp_path / name
        path.write_bytes(document(name))
        cupsd.run("lp", "-d", "Office", "-U", f"{USER}@acme.example", "-t", name, str(path))

    outcome = run_outage(tmp_path, channel, print_with_lp, NAMES)
    # cupsd heard that each job was taken: none is left pending.
    assert cupsd.run("lpstat", "-o", "Office").stdout == "", cupsd.log_tail()
    return outcome


def test_jobs_marked_for_the_server_while_it_is_away_reach_it_once_after_a_kill_and_a_restart(tmp_path, channel):
    script(channel)
    with PrivateCupsd() as cupsd:
        outcome = print_road_while_away(tmp_path, channel, cupsd)
        try:
            outcome.check(NAMES)
        finally:
            outcome.service.kill()


@pytest.mark.skipif(IppEverywhere.available() is not None, reason=str(IppEverywhere.available()))
def test_jobs_held_and_printed_while_the_server_is_away_come_out_and_reach_it_once_after_a_kill(tmp_path, channel):
    printer = IppEverywhere().start()
    try:
        organisation.script(channel, organisation.HOLD_AND_PRINT_ON_QUEUE_PRINTER, encrypted=True, printer=printer)
        with PrivateCupsd() as cupsd:
            outcome = print_road_while_away(tmp_path, channel, cupsd)
            try:
                # Each job came out at the queue's printer as the user printed it, the online one first.
                for number, name in enumerate(["online.pdf"] + NAMES, 1):
                    assert printer.wait_for_job(number) == document(name), name
                # Kept offline, sealed with the account's key the service had cached, and queued for the server
                # with its printed copy.
                outcome.check(NAMES, statuses=[organisation.STORED, organisation.PRINTED])
                data = outcome.service.data
                stored = [d for d in outcome.before.documents.values() if d.document_status == organisation.STORED]
                assert sorted(organisation.kept(data, d.document_id, True) for d in stored) == \
                    sorted(document(name) for name in NAMES)
                assert not [p for p in (data / "temp").rglob("*") if p.is_file()], "no plain copy is left"
            finally:
                outcome.service.kill()
    finally:
        printer.stop()


def test_a_signed_in_user_prints_while_the_server_is_away_and_every_job_reaches_it_once_after_a_kill(
        tmp_path, print_road):
    road = print_road
    queue = road.sign_in()
    service, data = road.service, road.service.data
    road.lp(queue, make_pdf(tmp_path / "online.pdf"))
    road.wait_for_kept(1)
    account = Organisation.ACCOUNT
    for entry_type, key in [(ACCOUNT_ROW, DOMAIN), (USER_ROW, f"{account}/{Organisation.USER}"),
                            (INPUT_PORT_ROW, str(Organisation.INPUT_PORT)), (TRIGGERS_ROW, str(account))]:
        wait(lambda: has_row(data, entry_type, key), f"the cached object {entry_type} {key}")
    wait(lambda: finished(service) == ["Ok"], "the online job's end")
    assert Queued.read(data).empty()

    road.channel.close()
    service.wait_for_record("debug", "morvik::actor::dispatcher", "System went offline")
    documents = [make_pdf(tmp_path / "report.pdf"), tmp_path / "slides.ps"]
    documents[1].write_bytes(POSTSCRIPT)
    for number, document in enumerate(documents, start=2):
        road.lp(queue, document)
        # Rendered for the printer from the cached port, every page of it.
        path = tmp_path / f"kept-{number}.ps"
        path.write_bytes(road.wait_for_kept(number))
        assert pages(path) == 2, document.name
        wait(lambda: road.finished_events() >= number, f"the app's word that job {number} finished",
             explain=road.app_log_tail)
    wait(lambda: len(finished(service)) == 3, "the offline jobs' ends")
    assert finished(service) == ["Ok"] * 3
    before = Queued.read(data)

    kill(service)
    road.start_service()
    mark = len(road.channel.envelopes)
    road.channel.come_back()
    road.wait_for_online(2)
    road.service.wait_for(lambda: Queued.read(data).empty(), "the queues emptied", timeout=120)
    road.service.wait_for(lambda: len(Arrivals(road.channel, mark).events) >= len(before.events), "the queued events")
    Outcome(road.service, before, Arrivals(road.channel, mark), road.channel).check(
        [d.name for d in documents], statuses=[organisation.STORED, organisation.PRINTED])
    # The server's database now holds each offline job kept and printed, as it does the online one.
    saved = road.organisation.documents.values()
    for status in (organisation.STORED, organisation.PRINTED):
        assert sorted(d.document_name.split(" - ")[-1] for d in saved if d.document_status == status) == \
            ["online.pdf", "report.pdf", "slides.ps"], status


class PasswordRoad:
    """`vortad run` registered with the organisation, whose directory takes ann's password only, its queues in a
    private cupsd; vorta-ann signs in as ann by password and registers her session over the IPC socket, as her
    app does, and the service makes her queue."""

    PASSWORD = "s3cret"

    def __init__(self, tmp_path, channel, cupsd, printer):
        self.channel, self.cupsd, self.printer = channel, cupsd, printer
        self.organisation = Organisation(printer.uri, password=self.PASSWORD)
        self.organisation.script(channel)
        keys = SessionKeys()
        channel.client_config(tmp_path, tmp_path / "data", CLIENT_UUID,
                              'operation-mode = "Channel"\n'
                              f'account-domain = "{DOMAIN}"\n'
                              f'session-verifying-key = "{keys.public_hex}"\n'
                              'port-type = "Ipp"\n')
        self.socket = Path(shared_dir()) / "service.local"
        self.service = Service(tmp_path, "-c", tmp_path / "vortad.toml", "--ipc-path", self.socket,
                               env={"SSL_CERT_FILE": str(channel.ca_file), "VORTA_TEST_CHANNEL_TIMINGS": TIMINGS,
                                    "CUPS_SERVER": cupsd.server, "LANG": "C", "LC_ALL": "C"})
        try:
            self.service.wait_for_record("debug", DISPATCHER, "Started IPC service")
            self.service.wait_for_record("info", REMOTING, "Hello exchange with ZEP server succeeded")
            self.service.wait_for(lambda: web_port(self.service) is not None, "the web server's port")
            self.ann = account("vorta-ann").pw_uid
            signed_in = ask_as(self.ann, self.socket, {"Authenticate": [channel.host, DOMAIN, "Password", "ann",
                                                                        self.PASSWORD]})
            assert signed_in["Success"][3] == "ann", signed_in
            session = ["vorta-ann", "ann", Organisation.PROVIDER, self.ann, 1, channel.host, DOMAIN, []]
            assert ask_as(self.ann, self.socket, {"SyncSession": keys.signed(session)}) == {"Success": None}
            with Client(self.socket) as root:
                assert root.ask({"SyncDriver": ["Pdf"]}) == {"Success": None}
            synced = ask_as(self.ann, self.socket, {"SyncPrinters": [self.ann, None, None, None, False]})
            assert "Success" in synced, synced
            endpoint = f"http://127.0.0.1:{web_port(self.service)}/ipp/{Organisation.INPUT_PORT}"
            wait(lambda: device_uris(cupsd).get("Lab") == endpoint, "ann's queue",
                 explain=lambda: str(device_uris(cupsd)))
        except BaseException:
            self.service.kill()
            raise

    def print_and_wait(self, document, number):
        """`lp` of the document to ann's queue as vorta-ann; the bytes the printer kept of its job `number`, once
        document input has ended that many jobs, each of them well."""
        self.cupsd.run("lp", "-d", "Lab", "-U", "vorta-ann", "-t", document.name, str(document))
        self.service.wait_for(lambda: len(finished(self.service)) >= number, f"the end of job {number}", timeout=180)
        assert finished(self.service) == ["Ok"] * number, "\n".join(
            "|".join(r) for r in self.service.records() if r[1] == INPUT or r[0] in ("warn", "error"))
        return self.printer.wait_for_job(number, timeout=180)


@pytest.mark.skipif(os.geteuid() != 0, reason="runs the IPC peer as vorta-ann with setpriv")
@pytest.mark.skipif(IppEverywhere.available() is not None, reason=str(IppEverywhere.available()))
def test_a_user_signed_in_by_password_prints_while_the_server_is_away_and_every_job_reaches_it_once(
        tmp_path, channel):
    printer = IppEverywhere().start()
    try:
        with PrivateCupsd() as cupsd:
            road = PasswordRoad(tmp_path, channel, cupsd, printer)
            service, data = road.service, road.service.data
            try:
                # The password sign-in filed ann and the verifier of her password under the same key; her jobs
                # look her up under it by her name alone.
                key = f"{Organisation.ACCOUNT}/{Organisation.USER}"
                assert has_row(data, USER_ROW, key) and has_row(data, VERIFIER_ROW, key)
                road.print_and_wait(make_pdf(tmp_path / "online.pdf"), 1)
                for entry_type, cached in [(ACCOUNT_ROW, DOMAIN), (INPUT_PORT_ROW, str(Organisation.INPUT_PORT)),
                                           (TRIGGERS_ROW, str(Organisation.ACCOUNT))]:
                    wait(lambda: has_row(data, entry_type, cached), f"the cached object {entry_type} {cached}")
                assert Queued.read(data).empty()

                channel.close()
                service.wait_for_record("debug", DISPATCHER, "System went offline")
                names = ["away-1.pdf", "away-2.pdf"]
                for number, name in enumerate(names, start=2):
                    # Stored and printed by the cached rules, rendered for the cached port, every page.
                    kept = tmp_path / f"kept-{number}.ps"
                    kept.write_bytes(road.print_and_wait(make_pdf(tmp_path / name), number))
                    assert pages(kept) == 2, name
                before = Queued.read(data)

                mark = len(channel.envelopes)
                channel.come_back()
                service.wait_for(lambda: service.records().count(
                    ("info", REMOTING, "Hello exchange with ZEP server succeeded")) >= 2, "the hello once back")
                service.wait_for(lambda: Queued.read(data).empty(), "the queues emptied", timeout=120)
                service.wait_for(lambda: len(Arrivals(channel, mark).events) >= len(before.events), "the queued events")
                Outcome(service, before, Arrivals(channel, mark), channel).check(
                    names, statuses=[organisation.STORED, organisation.PRINTED])
                saved = road.organisation.documents.values()
                for status in (organisation.STORED, organisation.PRINTED):
                    assert sorted(d.document_name.split(" - ")[-1] for d in saved if d.document_status == status) \
                        == ["away-1.pdf", "away-2.pdf", "online.pdf"], status
            finally:
                service.kill()
    finally:
        printer.stop()
