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
from fakeserver.pb import make, message
from intake_service import session, start_intake

HERE = Path(__file__).parent
sys.path.insert(0, str(HERE.parent / "storage"))
sys.path.insert(0, str(HERE.parent / "printers"))
sys.path.insert(0, str(HERE.parent / "delivery"))
import zedf  # noqa: E402
from peers import TcpSink  # noqa: E402
from ipp_everywhere import IppEverywhere  # noqa: E402

ACCOUNT, PROVIDER, AUTH_SERVICE, MAIL_SERVICE, PORT_ID = 5, 2, 30, 66, 12
STORAGE_SERVICE, OUTPUT_PORT, KEY_ID, KEY_TEXT = 41, 77, 17, "account 5 key of the server"
STORAGE_UUID = "0b7c6f2e-9d41-4c55-8a3e-5f0e2d7c9b14"
CHAIN, ACTION = "morvik::triggers::executor", "morvik::triggers::action"
RESULT = "Processing result: "
# The job the user prints: a PDF (so that the printer takes it) with bytes of every value.
JOB = b"%PDF-1.7\n" + bytes(range(256)) * 64 + b"\n%%EOF\n"
# The same behind the PJL header a driver writes: three colour pages, two copies.
PJL_JOB = (b"\x1b%-12345X@PJL JOB\r\n@PJL SET TRQPAGECOUNT=3\r\n@PJL SET TRQCOLORMODE=COLOR\r\n"
           b"@PJL SET TRQCOPIES=2\r\n@PJL ENTER LANGUAGE=PDF\r\n" + JOB)


def user(name, *details, groups=()):
    return make("RUser", name=name, active=True, account_id=ACCOUNT, provider_id=PROVIDER, id=len(name),
                details=[make("RUserDetail", detail_type=kind, detail_data=data) for kind, data in details],
                groups=[make("RGroup", name=group, provider_id=PROVIDER, id=index + 1)
                        for index, group in enumerate(groups)])


def trigger(ident, name, conditions, actions):
    def condition(subject, predicate, value, is_and=True):
        return make("RTriggerCondition", subject=subject, predicate=predicate, is_and=is_and,
                    param=make("RTriggerParam", param_type=1, value=value))
    return make("RTrigger", id=ident, name=name, active=True, account_id=ACCOUNT,
                conditions=[condition(*c) for c in conditions],
                actions=[make("RTriggerAction", action_type=kind, param=make("RTriggerParam", param_type=1, value=v))
                         for kind, v in actions])


# Subjects, predicates, actions, document states and detail types by their codes.
USER_NAME, DOCUMENT_STATUS, DOCUMENT_ATTRIBUTE = 1, 3, 6
IS, IS_NOT = 0, 1
OUTPUT, SET_ATTRIBUTE, STORE, ASSIGN, SEND_EMAIL = 0, 5, 6, 7, 9
PRINTED, RECEIVED, STORED = 1, 5, 9
EMAIL, DEPARTMENT = 1, 11
DEPARTMENT_TAG, GROUP_TAG = 0, 1

ROUTE_AND_MAIL = [
    # A new job of jdoe is routed to floor 2 (once: the condition stops holding after the action) ...
    trigger(1, "route", [(DOCUMENT_STATUS, IS, str(RECEIVED)), (USER_NAME, IS, "jdoe.print"),
                         (DOCUMENT_ATTRIBUTE, IS_NOT, "route=floor2")], [(SET_ATTRIBUTE, "route=floor2")]),
    # ... then handed to bob, whom the next trigger mails.
    trigger(2, "hand over", [(DOCUMENT_ATTRIBUTE, IS, "route=floor2"), (USER_NAME, IS, "jdoe.print")],
            [(ASSIGN, f"bob#{PROVIDER}")]),
    trigger(3, "tell bob", [(USER_NAME, IS, "bob")], [(SEND_EMAIL, "3:4")]),
]
# A new job is kept for release; its status then stops the trigger from matching again.
HOLD = [trigger(4, "hold", [(DOCUMENT_STATUS, IS, str(RECEIVED)), (USER_NAME, IS, "jdoe.print")], [(STORE, "")])]
# A kept job of jdoe goes straight to the printer on the port of the double.
def print_kept(port):
    return HOLD + [trigger(5, "print kept", [(DOCUMENT_STATUS, IS, str(STORED)), (USER_NAME, IS, "jdoe.print")],
                           [(OUTPUT, port)])]


HOLD_AND_PRINT = print_kept(str(OUTPUT_PORT))
# Printing takes the job from the store: one never kept cannot be printed.
PRINT_UNKEPT = [trigger(6, "print new", [(DOCUMENT_STATUS, IS, str(RECEIVED)), (USER_NAME, IS, "jdoe.print")],
                        [(OUTPUT, str(OUTPUT_PORT))])]
# ... or on the printer of the queue the job came in on.
QUEUE_PRINTER = "(Associated output port)"
HOLD_AND_PRINT_ON_QUEUE_PRINTER = print_kept(QUEUE_PRINTER)


def account_configuration(encrypted):
    return json.dumps({
        "applicationName": "Acme print", "locale": "en-US", "defaultPaperSize": "A4", "strictDomain": False,
        "pkixConfig": {"certificatePolicy": 0, "trustAllClients": False, "enableOcsp": False, "ocspUrl": ""},
        "encryptionConfig": {"storageEncryption": encrypted, "keyRetentionPeriod": 30, "keyRotationPeriod": 7}})


def work_done(item_kind, result):
    done = message("RWorkDoneItem")()
    getattr(done, item_kind).Right.CopyFrom(result)
    return make("RWorkerDoneWork", work_done_item=done, delivery_info=make("RDeliveryInfo", is_response=True))


def answer_work(channel):
    """The authentication service knows jdoe.print (of the finance department, in two groups) and bob; the message
    service takes every e-mail."""
    def answer(request):
        work = request.message.WorkItemToService
        if work.work_item.WhichOneof("item_type") == "MessageItem":
            result = make("RIntentResult", MessageSend=make("RMessageSendIntentResult", account_id=ACCOUNT, result=True))
            return channel.message(WorkerDoneWork=work_done("MessageItem", result))
        name = "bob" if "bob" in str(work) else "jdoe.print"
        found = (user(name, (EMAIL, f"{name}@acme.example")) if name == "bob" else
                 user(name, (DEPARTMENT, "Finance"), groups=("Staff", "Floor 2")))
        result = make("RIntentResult", AuthUser=make("RAuthUserIntentResult", account_id=ACCOUNT,
                                                      result=make("RAuthResult", provider_id=PROVIDER, user=found)))
        return channel.message(WorkerDoneWork=work_done("AuthItem", result))
    return answer


def midlevel(channel, **member):
    return channel.message(MidLevelResponse=make("RMidLevelResponse", **member))


def done(channel):
    return midlevel(channel, BoolResult=make("RBooleanResponse", result=True))


def script(channel, triggers, encrypted=True, printer=None):
    account = make("RAccount", id=ACCOUNT, name="Acme", domain_names=["acme.example"],
                   configuration=account_configuration(encrypted))
    auth_service = make("RService", id=AUTH_SERVICE, name="directory", service_type=2)
    provider = make("RAuthProvider", id=PROVIDER, name="local", provider_type=0, active=True, account_id=ACCOUNT,
                    configuration="{}", services=[auth_service])
    port = make("RInputPort", id=PORT_ID, name="Reception", port_type=1, configuration="{}")
    if printer:
        port.output_port.CopyFrom(output_port(printer))
        channel.answer("MidLevelRequest/FindOutputPortById", midlevel(channel, OutputPort=make(
            "ROutputPortResponse", ports=[output_port(printer)])))
    template = make("RTemplateConfig", id=3, account_id=ACCOUNT, topic="Handed over", configuration=(
        '{"subject":"{{documentname}} for {{username}}","bodyText":"{{documentname}}",'
        '"bodyHtml":"<p>{{documentname}}</p>"}'))
    mail_service = make("RService", id=MAIL_SERVICE, name="mail", service_type=8)
    messaging = make("RMessagingConfig", id=4, account_id=ACCOUNT, config_name="smtp", configuration="{}",
                     services=[mail_service])
    # This client runs the storage service of the account's documents.
    storage_service = make("RService", id=STORAGE_SERVICE, name="client storage", service_type=5)
    storage = make("RStorage", id=9, name="client storage", storage_type=0, uuid=STORAGE_UUID, configuration="{}")
    key = make("REncryptionKey", id=KEY_ID, account_id=ACCOUNT, key=KEY_TEXT)
    channel.answer("MidLevelRequest/GetServices", midlevel(channel, Service=make("RServiceResponse",
                                                                                services=[storage_service])))
    channel.answer("MidLevelRequest/FindAccountByDomainName", midlevel(channel, Account=make("RAccountResponse",
                                                                                            accounts=[account])))
    channel.answer("MidLevelRequest/FindAccountById", midlevel(channel, Account=make("RAccountResponse",
                                                                                    accounts=[account])))
    channel.answer("MidLevelRequest/GetAuthProviders", midlevel(channel, AuthProvider=make(
        "RAuthProviderResponse", providers=[provider])))
    channel.answer("WorkItemToService", answer_work(channel))
    channel.answer("ObjectTreeFinderRequest", channel.message(ObjectTreeFinderResponse=make(
        "RObjectTreeFinderResponseMsg", InputPort=make("RInputPortResponse", ports=[port]))))
    channel.answer("MidLevelRequest/GetTriggers", midlevel(channel, Trigger=make("RTriggerResponse",
                                                                                triggers=triggers)))
    channel.answer("MidLevelRequest/SaveDocument", done(channel))
    channel.answer("MidLevelRequest/FindTemplateConfigById", midlevel(channel, TemplateConfig=make(
        "RTemplateConfigResponse", configs=[template])))
    channel.answer("MidLevelRequest/FindMessagingConfigById", midlevel(channel, MessagingConfig=make(
        "RMessagingConfigResponse", configs=[messaging])))
    # The store: a tag group made of the tags asked for, this client's storage, the account's key.
    channel.answer("MidLevelRequest/CreateTagGroup", lambda request: midlevel(channel, TagGroup=make(
        "RTagGroupResponse", groups=[make("RTagGroup", id=8, group_name="jdoe.print",
                                          tags=request.message.MidLevelRequest.CreateTagGroup.tags)])))
    channel.answer("MidLevelRequest/FindStorageForService", midlevel(channel, Storage=make("RStorageResponse",
                                                                                          storages=[storage])))
    channel.answer("MidLevelRequest/GetEncryptionKey", midlevel(channel, EncryptionKey=make(
        "REncryptionKeyResponse", keys=[key])))
    channel.answer("MidLevelRequest/AddDocument", done(channel))
    # The server knows a stored document as it was added, and in which storage service it is.
    channel.answer("MidLevelRequest/FindDocumentByUuid", lambda request: midlevel(channel, Document=make(
        "RDocumentResponse", documents=[d for d in added(channel)
                                        if d.document_id == request.message.MidLevelRequest.FindDocumentByUuid.uuid])))
    channel.answer("MidLevelRequest/FindStorageServiceForDocumentUuid", midlevel(channel, Id=make(
        "RIdResponse", ids=[STORAGE_SERVICE])))
    channel.answer("MidLevelRequest/SetDocumentOutputPort", done(channel))


def output_port(printer):
    """An output port of the double that prints on `printer` the document as it is: over IPP, or to a raw socket
    printer (a black-and-white one)."""
    raw = isinstance(printer, SocketPrinter)
    configuration = {"protocol": 0 if raw else 1, "outputType": 0, "reverseFinisher": False,
                     "printUrl": "" if raw else printer.uri, "deviceSerial": "VT-1", "monoDevice": raw}
    return make("ROutputPort", id=OUTPUT_PORT, name="Floor 2 printer", port_type=1,
                address=f"127.0.0.1:{printer.port}" if raw else "127.0.0.1", configuration=json.dumps(configuration),
                details=make("ROutputPortDetails", PrinterDetails=make("RPrinterDetails", vendor="Other")))


def added(channel):
    return [r.message.MidLevelRequest.AddDocument.document for r in channel.requests("MidLevelRequest/AddDocument")]


def saved(channel):
    return [r.message.MidLevelRequest.SaveDocument.document for r in channel.requests("MidLevelRequest/SaveDocument")]


def audited(channel, kinds=("AddDocument", "PrintOutput")):
    """The operations on documents of the intent-action events the service reported, in order: ("Intent" or
    "IntentResult", kind)."""
    out = []
    for request in channel.requests("BatchAuditEvents"):
        for event in request.message.BatchAuditEvents.events:
            if event.WhichOneof("event") == "ActionEvent":
                operation = event.ActionEvent.WhichOneof("operation")
                kind = getattr(event.ActionEvent, operation).WhichOneof("intent_type")
                if kind in kinds:
                    out.append((operation, kind))
    return out


def mails(channel):
    return [r.message.WorkItemToService for r in channel.requests("WorkItemToService")
            if r.message.WorkItemToService.work_item.WhichOneof("item_type") == "MessageItem"]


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

    assert kept(run, stored.document_id) == run.scenario.job
    if run.encrypted:
        # The key to seal with is the account's latest: no key id asked.
        assert key_queries(channel)[0] == (ACCOUNT, None)
    else:
        assert not channel.requests("MidLevelRequest/GetEncryptionKey")
    channel.wait_for(lambda: ("IntentResult", "AddDocument") in audited(channel), "the store's audit events")
    assert audited(channel)[:2] == [("Intent", "AddDocument"), ("IntentResult", "AddDocument")]
    return stored


def key_queries(channel):
    return [(q.account_id, q.key_id if q.HasField("key_id") else None) for q in
            (r.message.MidLevelRequest.GetEncryptionKey for r in channel.requests("MidLevelRequest/GetEncryptionKey"))]


def kept(run, document_id):
    """The content of a stored document, read from the document store as the account's settings have it kept."""
    data = run.service.data
    sealed = zedf.document_path(data / "private", document_id)
    plain = zedf.document_path(data / "documents", document_id)
    if not run.encrypted:
        assert not sealed.exists()
        return plain.read_bytes()
    assert not plain.exists()
    container = sealed.read_bytes()
    assert zedf.header(container) == (0, KEY_ID, zedf.CHUNK_SIZE), "sealed with the account's key"
    return zedf.open_container(KEY_TEXT, zedf.secret_text(data).encode(), container)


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
    scenario = SCENARIOS[name]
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
            assert not [p for p in service.temp.rglob("*") if p.is_file()], "the job's files are removed at the end"
            code, _, _ = service.stop()
            assert code == 0
            # What was kept stays kept, printed or not, once everything the job started has ended.
            assert [kept(run, d.document_id) for d in added(channel)] == [scenario.job] * len(added(channel))
        finally:
            service.kill()
    finally:
        if printer:
            printer.stop()


def processing_results(service):
    return [r[2][len(RESULT):].partition(",")[0] for r in service.records()
            if r[:2] == ("debug", "morvik::actor::documentinput") and r[2].startswith(RESULT)]
