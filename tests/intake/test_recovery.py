"""Nothing a print queue was told is taken is lost: `vortad run` killed with SIGKILL (or stopped with SIGTERM)
while a job is under way, then started again on the same data, takes the job up again and delivers it exactly
once, to the printer, to the service's store at the server, to the gateway, and leaves nothing behind in its
temp folder.

    the channel road   the organisation of trigger_organisation.py keeps each new job and prints it on an
                       ippeveprinter port; the print server's double holds the service
                         after the answer     at the account's look-up: nothing done yet
                         after the store      at the fetch of the kept job for its print
                         after the delivery   at the record of the printed copy: the printer has the job
    the API road       the REST double holds the upload midway, then drops it

Each crash point is a request a double leaves unanswered, seen at the double; no test waits on a clock.
"""

import signal
import subprocess
import sys
import threading
from pathlib import Path

import pytest

from fakeserver import FakeChannel, FakeServer
from intake_service import session, session_record, start_intake

HERE = Path(__file__).parent
for folder in ("printers", "serviceipc", "web", "zepapi"):
    sys.path.insert(0, str(HERE.parent / folder))
from ipc_service import Client, SessionKeys, start_ipc_service  # noqa: E402
from ipp_everywhere import IppEverywhere  # noqa: E402
from rest_probe import document_info  # noqa: E402
from trigger_organisation import HOLD_AND_PRINT, JOB, PORT_ID, STORAGE_SERVICE, added, script  # noqa: E402
from web_service import web_port  # noqa: E402

INPUT = "morvik::actor::documentinput"
RESULT = "Processing result: "


def hold_first(channel, kind):
    """The first request of `kind` is left unanswered, so the service waits there; later ones are answered as
    the double's row says. The event is set when the first has come."""
    [row] = channel.answers[kind]
    came = threading.Event()

    def answer(request):
        if not came.is_set():
            came.set()
            return None
        return row(request) if callable(row) else row
    channel.answer(kind, answer)
    return came


def print_job(service, job, title="Q3"):
    """The job through ipptool as jdoe; it returns once the service has answered successful-ok."""
    document = Path(service.data).parent / "job.pdf"
    document.write_bytes(job)
    done = subprocess.run(["ipptool", "-t", "-f", str(document), "-d", "owner=jdoe", "-d", f"title={title}",
                           f"ipp://127.0.0.1:{service.web_port}/ipp/{PORT_ID}", str(HERE / "trigger-job.test")],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr


def set_aside_log(service):
    """The ended run's log under another name, so that the next run's records are its own."""
    service.log_file.rename(service.log_file.with_name("first-run.log"))


def records_of(service):
    """The job records in the service's temp folder."""
    return sorted(p.name for p in service.temp.glob("*.job"))


def processing_results(service):
    return [r[2][len(RESULT):].partition(",")[0] for r in service.records()
            if r[:2] == ("debug", INPUT) and r[2].startswith(RESULT)]


def taken_up(service):
    return [r[2] for r in service.records() if r[:2] == ("info", INPUT) and r[2].startswith("Taking up job ")]


def left_in_temp(service):
    return [p.name for p in service.temp.rglob("*") if p.is_file()]


@pytest.fixture
def channel(tmp_path):
    with FakeChannel(tmp_path / "channel", require_client_cert=True) as c:
        yield c


@pytest.fixture
def printer():
    if IppEverywhere.available():
        pytest.skip(IppEverywhere.available())
    with IppEverywhere() as p:
        yield p


# (the request the double holds, how the service ends, the SaveDocument requests the double sees: the printed
# copy's record, asked again after a crash that came while it was unanswered)
POINTS = {
    "after the answer, killed": ("MidLevelRequest/FindAccountByDomainName", signal.SIGKILL, 1),
    "after the store, stopped": ("MidLevelRequest/FindDocumentByUuid", signal.SIGTERM, 1),
    "after the delivery, killed": ("MidLevelRequest/SaveDocument", signal.SIGKILL, 2),
}


@pytest.mark.parametrize("point", POINTS)
def test_a_job_of_the_channel_road_is_kept_and_printed_once_after_the_service_ends_midway(tmp_path, channel,
                                                                                           printer, point):
    held_kind, how, saves = POINTS[point]
    script(channel, HOLD_AND_PRINT, printer=printer)
    held = hold_first(channel, held_kind)
    service = start_intake(tmp_path, [session("jdoe")], channel=channel)
    try:
        service.wait_for_record("debug", "morvik::actor::servicemaster", f"Provisioning service {STORAGE_SERVICE}: "
                                "Storage")
        print_job(service, JOB)
        channel.wait_for(held.is_set, f"the held {held_kind}")
        if held_kind == "MidLevelRequest/SaveDocument":
            assert printer.wait_for_job(1) == JOB
        assert len(records_of(service)) == 1, "the job's record is on disk"
        if how == signal.SIGKILL:
            service.kill()
        else:
            code, _, _ = service.stop(how)
            assert code == 0
    finally:
        service.kill()
    assert len(records_of(service)) == 1, "and stays for the next start"
    set_aside_log(service)

    again = start_intake(tmp_path, [session("jdoe")], channel=channel)
    try:
        again.wait_for(lambda: processing_results(again), "the job's end")
        assert processing_results(again) == ["Ok"]
        assert len(taken_up(again)) == 1
        assert printer.wait_for_job(1) == JOB
        assert sorted(printer.kept_jobs()) == [1], "printed once"
        [stored] = added(channel)  # kept once
        assert len(channel.requests("MidLevelRequest/CreateTagGroup")) == 1
        channel.wait_for(lambda: channel.requests("MidLevelRequest/SetDocumentOutputPort"), "the printed copy")
        assert len(channel.requests("MidLevelRequest/SaveDocument")) == saves
        assert len(channel.requests("MidLevelRequest/SetDocumentOutputPort")) == 1
        again.wait_for(lambda: not left_in_temp(again), "an empty temp folder")
        code, _, _ = again.stop()
        assert code == 0
    finally:
        again.kill()
    assert stored.document_status == 9


VERSION = {"version": "9.2.1", "buildDate": "2024-05-02", "buildTimeStamp": 1714651200}


def start_api_service(tmp_path, gateway, keys):
    service = start_ipc_service(tmp_path, gateway, keys, extra='log-level = "trace"\n')
    service.wait_for(lambda: web_port(service) is not None, "the web server's port")
    service.web_port = web_port(service)
    service.temp = service.data / "temp"
    record = session_record(dict(session("jdoe", storage_type=0), gateway=gateway.host))
    with Client(service.socket) as client:
        assert client.ask({"SyncSession": keys.signed(record)}) == {"Success": None}
    return service


def test_a_job_whose_upload_was_cut_off_is_uploaded_once_after_the_service_is_killed(tmp_path):
    job = JOB * 64  # more than the double takes before it holds the upload
    with FakeServer(tmp_path / "rest") as gateway:
        gateway.answer("GET", "/api/v1/version", json=VERSION)
        gateway.answer("PUT", "/api/v1/documents", json=document_info())
        held = gateway.hold_body("PUT", "/api/v1/documents", after=64 * 1024)
        keys = SessionKeys()
        service = start_api_service(tmp_path, gateway, keys)
        try:
            print_job(service, job)
            assert held.reached.wait(60), "no upload"
            service.kill()
        finally:
            service.kill()
            held.release()
        assert len(records_of(service)) == 1
        assert not [r for r in gateway.requests if r.method == "PUT"], "the cut-off upload was not taken"
        set_aside_log(service)

        again = start_api_service(tmp_path, gateway, keys)
        try:
            again.wait_for(lambda: ("debug", INPUT, "Document sent to the gateway: DocumentInfo") in
                           [(r[0], r[1], r[2].partition(" {")[0]) for r in again.records()], "the upload")
            assert len(taken_up(again)) == 1
            [upload] = [r for r in gateway.requests if r.method == "PUT"]
            assert upload.parts[-1].content == job
            assert [p.text for p in upload.parts[:3]] == ["jdoe.print", str(PORT_ID), "Q3"]
            again.wait_for(lambda: not left_in_temp(again), "an empty temp folder")
            code, _, _ = again.stop()
            assert code == 0
        finally:
            again.kill()
