"""An outage of the print server, end to end (the scenario of outage.py): jobs printed into the real `vortad run`'s
IPP endpoint while the print server's channel double is gone are handled from the offline cache, the service is
killed with SIGKILL and started again on the same data, and once the double is back every queued document and
audit event reaches it once and the queues are empty."""

import subprocess
from pathlib import Path

import pytest

from fakeserver import FakeChannel
from outage import PORT_ID, USER, Queued, make, midlevel, run_outage, script

JOB_TEST = Path(__file__).parents[1] / "intake" / "trigger-job.test"


def print_with_ipptool(service, name):
    document = service.data.parent / name
    document.write_bytes(b"%PDF-1.7\n% " + name.encode() + b"\n%%EOF\n")
    done = subprocess.run(["ipptool", "-t", "-f", str(document), "-d", f"owner={USER}", "-d", f"title={name}",
                           f"ipp://127.0.0.1:{service.web_port}/ipp/{PORT_ID}", str(JOB_TEST)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr


@pytest.fixture
def channel(tmp_path):
    with FakeChannel(tmp_path / "channel", require_client_cert=True) as c:
        script(c)
        yield c


def test_what_was_done_offline_reaches_the_server_once_after_a_kill_and_a_restart(tmp_path, channel):
    names = ["north.pdf", "south.pdf", "east.pdf"]
    outcome = run_outage(tmp_path, channel, print_with_ipptool, names)
    try:
        outcome.check(names)
        assigned = ("debug", "morvik::triggers::action", f"Found target user: {USER}.print")
        assert outcome.offline_records.count(assigned) == 1 + len(names), \
            "every job was assigned, the offline ones with the account and the user of the cache"
        assert not list(outcome.service.data.joinpath("temp").iterdir()), "no job file stays behind"
    finally:
        outcome.service.kill()


def test_saves_the_server_refuses_stay_queued_and_go_again_once_connected_anew(tmp_path, channel):
    """At the first synchronisation the server refuses two documents' saves, one with a false flag and one with its
    error report: those two alone stay queued and go at the next one, after the connection was cut and made again;
    nothing else comes twice."""
    names = ["north.pdf", "south.pdf", "east.pdf"]
    refusals = {"south.pdf": midlevel(channel, BoolResult=make("RBooleanResponse", result=False)),
                "east.pdf": midlevel(channel, Error=make("RMidLevelErrorResponse", error="Document is locked"))}
    refused = []
    taken = midlevel(channel, BoolResult=make("RBooleanResponse", result=True))

    def save(request):
        document = request.message.MidLevelRequest.SaveDocument.document
        name = next((n for n in refusals if document.document_name.endswith(n)), None)
        if name and not any(d.document_name == document.document_name for d in refused):
            refused.append(document)
            return refusals[name]
        return taken

    def cut_after_the_refusals(service, before):
        kept = sorted(uuid for uuid, d in before.documents.items() if d.document_name.endswith(tuple(refusals)))
        service.wait_for(lambda: len(refused) == 2 and sorted(Queued.read(service.data).documents) == kept
                         and not Queued.read(service.data).events, "the first synchronisation's end")
        channel.drop()

    channel.answer("MidLevelRequest/SaveDocument", save)
    outcome = run_outage(tmp_path, channel, print_with_ipptool, names, while_back=cut_after_the_refusals)
    try:
        assert len(refused) == 2
        outcome.check(names, refused=refused)
        assert outcome.service.records().count(("debug", "morvik::actor::offlinecache",
                                                "System went online, syncing cache")) == 2
        assert ("error", "morvik::actor::offlinecache",
                'Error while syncing document to the server: '
                'RequestFailed("The server refused the write: Document is locked")') \
            in outcome.service.records()
    finally:
        outcome.service.kill()
