"""A job through the real `vortad run`: the IPP endpoint spools it, document input finds the account, the user and
the queue at the print server's channel double, and the account's triggers, as the double's table lists them,
decide what happens to it. What the chain did is seen at the double and beside it, one scenario per outcome:

routed, assigned, mailed   the documents saved and the e-mail handed to the message service;
held                       the job kept in the service's document store (sealed or plain, as the account's
                           settings say) under a tag group of the user's department and groups, with its
                           status "Stored" at the double;
printed                    the stored job printed on an output port of a running ippeveprinter (or of a raw socket
                           printer): the printer keeps the very bytes the user printed, and the printed copy is
                           recorded at the double with the pages it is charged;
not printed                a printer that is off, or a job never kept: the chain fails with the reason, nothing
                           counts as printed, and what was kept stays kept.
"""

import json
import socket
import subprocess
import sys
import uuid
from pathlib import Path
from typing import Callable, NamedTuple

import pytest

from fakeserver import FakeChannel
from intake_service import session, start_intake

HERE = Path(__file__).parent
sys.path.insert(0, str(HERE.parent / "printers"))
sys.path.insert(0, str(HERE.parent / "delivery"))
from peers import TcpSink  # noqa: E402
from ipp_everywhere import IppEverywhere  # noqa: E402
from trigger_organisation import (  # noqa: E402
    ACCOUNT, DEPARTMENT_TAG, GROUP_TAG, HOLD, HOLD_AND_PRINT, HOLD_AND_PRINT_ON_QUEUE_PRINTER, JOB, KEY_ID,
    MAIL_SERVICE, OUTPUT_PORT, PJL_JOB, PORT_ID, PRINTED, PRINT_UNKEPT, PROVIDER, QUEUE_PRINTER, ROUTE_AND_MAIL,
    STORAGE_SERVICE, STORAGE_UUID, STORED, added, audited, kept, key_queries, mails, requester, saved, script)
import zedf  # noqa: E402 (on the path through trigger_organisation)

CHAIN, ACTION = "morvik::triggers::executor", "morvik::triggers::action"
RESULT = "Processing result: "

def routed_assigned_and_mailed(run):
    channel = run.channel
    routed, assigned = saved(channel)
    assert routed.document_name == "<b>Q3</b>"
    assert json.loads(routed.document_details.metadata)["route"] == "floor2"
    assert routed.document_details.user_name == "jdoe.print"
    assert (assigned.document_details.user_name, assigned.document_details.provider_id) == ("bob", PROVIDER)
    assert json.loads(assigned.document_details.metadata)["route"] == "floor2"

    [mail] = mails(channel)
    assert mail.service_id == MAIL_SERVICE
    sent = mail.work_item.MessageItem.intent.EmailMessageSend
    assert (sent.account_id, sent.config_id) == (ACCOUNT, 4)
    assert [(r.name, r.address) for r in sent.recipients] == [("bob", "bob@acme.example")]
    direct = sent.info.DirectEmail
    # The job's own name is outside text: escaped in the HTML body, as it is in the subject and the text.
    assert direct.subject == "<b>Q3</b> for bob"
    assert direct.body_text == "<b>Q3</b>"
    assert direct.body_html == "<p>&lt;b&gt;Q3&lt;/b&gt;</p>"
    assert not channel.requests("MidLevelRequest/AddDocument"), "nothing is stored"
    # The actions asked in the name of the job's user: the hand-over as jdoe, the mail's look-ups as bob.
    assert [requester(r) for r in channel.requests("MidLevelRequest/FindAccountById")] == [("jdoe.print", ACCOUNT)]
    assert [requester(r) for kind in ("FindTemplateConfigById", "FindMessagingConfigById")
            for r in channel.requests(f"MidLevelRequest/{kind}")] == [("bob", ACCOUNT)] * 2


def held(run):
    """The stored job: its record at the double and its file in the service's document store."""
    channel = run.channel
    [request] = channel.requests("MidLevelRequest/CreateTagGroup")
    tags = request.message.MidLevelRequest.CreateTagGroup.tags
    assert [(t.tag_name, t.tag_type, t.group_id, t.id) for t in tags] == [
        ("Finance", DEPARTMENT_TAG, 0, 0), ("Staff", GROUP_TAG, 0, 0), ("Floor 2", GROUP_TAG, 0, 0)]
    [storage_query] = channel.requests("MidLevelRequest/FindStorageForService")
    assert storage_query.message.MidLevelRequest.FindStorageForService.service_id == STORAGE_SERVICE

    [stored] = added(channel)
    assert stored.document_status == STORED
    assert stored.document_name == "<b>Q3</b>"
    assert stored.storage_details.primary_storage_id == STORAGE_UUID
    assert stored.document_details.user_name == "jdoe.print"
    assert stored.document_details.tag_group.id == 8
    assert [t.tag_name for t in stored.document_details.tag_group.tags] == ["Finance", "Staff", "Floor 2"]

    assert kept(run.service.data, stored.document_id, run.encrypted) == run.scenario.job
    if run.encrypted:
        # The key to seal with is the account's latest: no key id asked.
        assert key_queries(channel)[0] == (ACCOUNT, None)
    else:
        assert not channel.requests("MidLevelRequest/GetEncryptionKey")
    channel.wait_for(lambda: ("IntentResult", "AddDocument") in audited(channel), "the store's audit events")
    assert audited(channel)[:2] == [("Intent", "AddDocument"), ("IntentResult", "AddDocument")]
    return stored


def printed(run):
    """The kept job printed on the double's IPP port: at the printer byte for byte, and recorded as printed."""
    stored = held(run)
    assert run.printer.wait_for_job(1) == run.scenario.job
    channel = run.channel
    # The sealed job was opened with the key its container names.
    assert key_queries(channel) == ([(ACCOUNT, None), (ACCOUNT, KEY_ID)] if run.encrypted else [])
    channel.wait_for(lambda: channel.requests("MidLevelRequest/SetDocumentOutputPort"), "the printed copy's port")
    [copy] = saved(channel)
    assert copy.document_status == PRINTED
    assert copy.document_id != stored.document_id and uuid.UUID(copy.document_id).version == 4
    assert copy.document_details.user_name == "jdoe.print"
    details = copy.document_details
    assert (details.total_pages, details.color_pages, details.copies) == run.scenario.recorded, \
        "the pages charged: all copies, none in colour on a black-and-white printer"
    [port] = channel.requests("MidLevelRequest/SetDocumentOutputPort")
    assert port.message.MidLevelRequest.SetDocumentOutputPort.uuid == copy.document_id
    assert port.message.MidLevelRequest.SetDocumentOutputPort.output_port.id == OUTPUT_PORT
    channel.wait_for(lambda: ("IntentResult", "PrintOutput") in audited(channel), "the print's audit events")
    assert audited(channel)[2:] == [("Intent", "PrintOutput"), ("IntentResult", "PrintOutput")]
    lookups = [r.message.MidLevelRequest.FindOutputPortById.port_id for r in
               channel.requests("MidLevelRequest/FindOutputPortById")]
    # The queue's own printer is the input port's: nothing to look up.
    assert lookups == ([] if run.scenario.triggers[-1].actions[0].param.value == QUEUE_PRINTER else [OUTPUT_PORT])
    # The plain copy the printer was given is gone once the print has ended.
    run.service.wait_for(lambda: not zedf.document_path(run.service.temp, stored.document_id).exists(),
                         "the printed copy's removal")


def not_printed(run):
    """A printer that takes no job: the print fails, no printed copy is recorded, and the kept job stays kept."""
    stored = held(run)
    assert ("warn", ACTION, "Print error: NotReady") in run.service.records()
    assert not saved(run.channel), "no printed copy"
    assert not run.channel.requests("MidLevelRequest/SetDocumentOutputPort")
    run.service.wait_for(lambda: not zedf.document_path(run.service.temp, stored.document_id).exists(),
                         "the plain copy's removal")


def not_fetched(run):
    """A print of a job the store does not have: the chain fails with the reason, and nothing counts as printed."""
    assert ("warn", ACTION, "Print error: Cannot retrieve document!") in run.service.records()
    assert not saved(run.channel), "no printed copy"
    assert not added(run.channel)
    [lookup] = run.channel.requests("MidLevelRequest/FindDocumentByUuid")
    assert lookup.message.MidLevelRequest.FindDocumentByUuid.only_active


class Run:
    def __init__(self, scenario, channel, service, printer):
        self.scenario, self.channel, self.service, self.printer = scenario, channel, service, printer
        self.encrypted = scenario.encrypted


class Refusing:
    """An IPP address where nothing listens: a printer that is switched off."""

    def __init__(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.uri = f"ipp://127.0.0.1:{s.getsockname()[1]}/ipp/print"

    def start(self):
        return self

    def stop(self):
        pass


class SocketPrinter(TcpSink):
    """A raw socket printer (port 9100's protocol) that keeps the bytes of each job."""

    raw = True  # its output port prints to the socket

    def start(self):
        return self

    def stop(self):
        self.close()

    def wait_for_job(self, number, timeout=60):
        assert self.got_job.wait(timeout), "no job at the socket printer"
        return self.jobs[number - 1]


class Scenario(NamedTuple):
    triggers: list
    outcome: Callable          # checks what the chain did, given the Run
    encrypted: bool = True     # the account's documents are stored sealed
    printer: Callable = None   # makes the printer of the double's output port
    result: str = "Ok"         # document input's processing result
    job: bytes = JOB           # what the user prints
    recorded: tuple = (0, 0, 1)  # total pages, colour pages and copies of the printed copy at the double


SCENARIOS = {
    "routed, assigned and mailed": Scenario(ROUTE_AND_MAIL, routed_assigned_and_mailed),
    "held, sealed with the account's key": Scenario(HOLD, held),
    "held in the clear, as the account asks": Scenario(HOLD, held, encrypted=False),
    "held, then printed": Scenario(HOLD_AND_PRINT, printed, printer=IppEverywhere),
    # The printer reads the store's own plain copy: printing leaves it kept.
    "held in the clear, then printed": Scenario(HOLD_AND_PRINT, printed, encrypted=False, printer=IppEverywhere),
    "held, then printed on the queue's printer": Scenario(HOLD_AND_PRINT_ON_QUEUE_PRINTER, printed,
                                                          printer=IppEverywhere),
    "held, then printed as its header asks on a raw socket printer":
        Scenario(HOLD_AND_PRINT, printed, printer=SocketPrinter, job=PJL_JOB, recorded=(6, 0, 2)),
    "held, the printer off": Scenario(HOLD_AND_PRINT, not_printed, printer=Refusing, result="Err(PrintError)"),
    "printed without being kept": Scenario(PRINT_UNKEPT, not_fetched, printer=Refusing, result="Err(PrintError)"),
}


@pytest.fixture
def channel(tmp_path):
    with FakeChannel(tmp_path / "channel", require_client_cert=True) as c:
        yield c


@pytest.mark.parametrize("name", SCENARIOS)
def test_a_job_runs_the_accounts_triggers_and_the_outcome_reaches_the_server(tmp_path, channel, name):
    run_job(tmp_path, channel, SCENARIOS[name])


def test_a_server_a_round_trip_away_is_asked_side_by_side_what_needs_no_answer_of_the_other(tmp_path):
    """The double holds each answer back, as a server a network away: the look-ups that need no answer of each
    other are asked together, and whatever needs an answer is asked only once it came."""
    with FakeChannel(tmp_path / "channel", require_client_cert=True, delay=0.2) as channel:
        run_job(tmp_path, channel, SCENARIOS["held, then printed"])
        exchanges = channel.exchanges()

    def first(kind, after=None):
        return next(e for e in exchanges if e.kind == f"MidLevelRequest/{kind}"
                    and (after is None or e.received >= after.received))

    tag_group = first("CreateTagGroup")
    storage, encryption = first("FindStorageForService"), first("FindAccountById", tag_group)
    add = first("AddDocument")
    document, holder = first("FindDocumentByUuid"), first("FindStorageServiceForDocumentUuid")
    copy, port = first("SaveDocument"), first("SetDocumentOutputPort")
    for a, b in ((storage, encryption), (document, holder)):
        assert a.answered and b.answered
        assert a.received < b.answered[0] and b.received < a.answered[0], f"{a} and {b} are asked side by side"
    # Each waits for what it needs: the storage and the account's settings before the record of the stored job,
    # the stored job before its print, the printed copy saved before its port is set.
    for needed, then in ((tag_group, storage), (storage, add), (encryption, add), (add, document), (holder, copy),
                         (document, copy), (copy, port)):
        assert needed.answered and needed.answered[0] <= then.received, f"{then} waits for {needed}"


def run_job(tmp_path, channel, scenario):
    if scenario.printer is IppEverywhere and IppEverywhere.available():
        pytest.skip(IppEverywhere.available())
    printer = scenario.printer().start() if scenario.printer else None
    try:
        script(channel, scenario.triggers, scenario.encrypted, printer)
        service = start_intake(tmp_path, [session("jdoe")], channel=channel)
        try:
            # The server's services for this client are in place before the first job.
            service.wait_for_record("debug", "morvik::actor::servicemaster", f"Provisioning service {STORAGE_SERVICE}: "
                                    "Storage")
            document = tmp_path / "q3.pdf"
            document.write_bytes(scenario.job)
            done = subprocess.run(["ipptool", "-t", "-f", str(document), "-d", "owner=jdoe", "-d",
                                   "title=<b>Q3</b>", f"ipp://127.0.0.1:{service.web_port}/ipp/{PORT_ID}",
                                   str(HERE / "trigger-job.test")], capture_output=True, text=True, timeout=120)
            assert done.returncode == 0, done.stdout + done.stderr
            service.wait_for(lambda: processing_results(service), "the job's end")
            assert processing_results(service) == [scenario.result]
            assert ("debug", CHAIN, f"Executing trigger chain for account {ACCOUNT}: {len(scenario.triggers)} "
                    "triggers") in service.records()
            run = Run(scenario, channel, service, printer)
            scenario.outcome(run)
            # Removed right after the result's record: the job's file, its record and the printed copy.
            service.wait_for(lambda: not [p for p in service.temp.rglob("*") if p.is_file()],
                             "the job's files removed at the end")
            code, _, _ = service.stop()
            assert code == 0
            # What was kept stays kept, printed or not, once everything the job started has ended.
            stored = added(channel)
            assert [kept(service.data, d.document_id, run.encrypted) for d in stored] == [scenario.job] * len(stored)
        finally:
            service.kill()
    finally:
        if printer:
            printer.stop()


def processing_results(service):
    return [r[2][len(RESULT):].partition(",")[0] for r in service.records()
            if r[:2] == ("debug", "morvik::actor::documentinput") and r[2].startswith(RESULT)]
