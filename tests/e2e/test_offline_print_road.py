"""The user's print road while the print server is unreachable. The account's triggers, cached while online, handle
each job offline: they mark it for the server, or keep it in the service's document store and print the kept job
on the queue's printer (a running ippeveprinter). The jobs' documents and their audit events wait in the offline
cache through a SIGKILL and a restart of the service, and reach the print server once when it is back (the
scenario of tests/offlinecache/outage.py).

Two roads in: `lp` to a queue of a private cupsd that prints to the service's IPP endpoint, as the queues the
service creates do, for a session the test signs; and the whole road of tests/e2e/road_peers.py, where the user
signs in through the app and prints to the queue the service created.
"""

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
    ACCOUNT_ROW, INPUT_PORT_ROW, PORT_ID, TRIGGERS_ROW, USER, USER_ROW, Arrivals, Outcome, Queued, finished, has_row,
    kill, run_outage, script)
from private_cupsd import PrivateCupsd  # noqa: E402
from road_peers import (  # noqa: E402,F401 (a fixture)
    DOMAIN, POSTSCRIPT, Organisation, device_uris, make_pdf, pages, print_road, wait)

pytestmark = pytest.mark.skipif(shutil.which("cupsd") is None or shutil.which("lp") is None,
                                reason="cupsd and lp (cups, cups-client) are not installed")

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
