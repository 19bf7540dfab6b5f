"""An organisation at the print server's channel double for jobs that run the account's triggers, shared by the
trigger scenarios (`test_triggers.py`) and the print road while the server is away (`tests/e2e/`): the account
Acme (its documents sealed with its key, or kept in the clear), its sign-in provider that knows jdoe.print (of the
finance department, in two groups) and bob, the input port 12 (printing, when given a printer, on that printer's
output port 77), this client's storage service, the message service, and the trigger sets of the scenarios.

    script(channel, HOLD_AND_PRINT, encrypted=True, printer=IppEverywhere().start())
    ...                                              # a job printed into the input port PORT_ID as jdoe
    [stored] = added(channel)                        # what the service stored, as the double was told
    kept(service.data, stored.document_id, True)     # its content, opened as the service keeps it
"""

import json
import sys
from pathlib import Path

from fakeserver.pb import make, message

sys.path.insert(0, str(Path(__file__).parents[1] / "storage"))
import zedf  # noqa: E402

ACCOUNT, PROVIDER, AUTH_SERVICE, MAIL_SERVICE, PORT_ID = 5, 2, 30, 66, 12
STORAGE_SERVICE, OUTPUT_PORT, KEY_ID, KEY_TEXT = 41, 77, 17, "account 5 key of the server"
STORAGE_UUID = "0b7c6f2e-9d41-4c55-8a3e-5f0e2d7c9b14"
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
            result = make("RIntentResult", MessageSend=make("RMessageSendIntentResult", account_id=ACCOUNT,
                                                            result=True))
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


def requester(request):
    """The user name and the account a mid-level request is made for, or None for one of nobody's."""
    context = request.message.MidLevelRequest.event_context
    if context.WhichOneof("request") != "AuthReq" or not context.AuthReq.executing_user.HasField("user"):
        return None
    return context.AuthReq.executing_user.user.name, context.AuthReq.account_id


def for_a_user(channel, response):
    """The answer of a server that looks at who asks: a request of the rules' actions made in nobody's name, or
    for another account, is refused."""
    def answer(request):
        asker = requester(request)
        if asker is None or asker[1] != ACCOUNT:
            return midlevel(channel, Error=make("RMidLevelErrorResponse", error="Not allowed"))
        return response
    return answer


def script(channel, triggers, encrypted=True, printer=None):
    account = make("RAccount", id=ACCOUNT, name="Acme", domain_names=["acme.example"],
                   configuration=account_configuration(encrypted))
    auth_service = make("RService", id=AUTH_SERVICE, name="directory", service_type=2)
    provider = make("RAuthProvider", id=PROVIDER, name="local", provider_type=0, active=True, account_id=ACCOUNT,
                    configuration="{}", services=[auth_service])
    port = make("RInputPort", id=PORT_ID, name="Reception", port_type=1, configuration="{}")
    if printer:
        port.output_port.CopyFrom(output_port(printer))
        channel.answer("MidLevelRequest/FindOutputPortById", for_a_user(channel, midlevel(channel, OutputPort=make(
            "ROutputPortResponse", ports=[output_port(printer)]))))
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
    channel.answer("MidLevelRequest/FindTemplateConfigById", for_a_user(channel, midlevel(channel, TemplateConfig=make(
        "RTemplateConfigResponse", configs=[template]))))
    channel.answer("MidLevelRequest/FindMessagingConfigById", for_a_user(channel, midlevel(
        channel, MessagingConfig=make("RMessagingConfigResponse", configs=[messaging]))))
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
    printer (a black-and-white one) when `printer.raw` is true."""
    raw = getattr(printer, "raw", False)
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


def key_queries(channel):
    return [(q.account_id, q.key_id if q.HasField("key_id") else None) for q in
            (r.message.MidLevelRequest.GetEncryptionKey for r in channel.requests("MidLevelRequest/GetEncryptionKey"))]


def kept(data, document_id, encrypted):
    """The content of a stored document, read from the document store under the service's data folder `data` as
    the account's settings have it kept (`encrypted`: sealed with the account's key)."""
    sealed = zedf.document_path(data / "private", document_id)
    plain = zedf.document_path(data / "documents", document_id)
    if not encrypted:
        assert not sealed.exists()
        return plain.read_bytes()
    assert not plain.exists()
    container = sealed.read_bytes()
    assert zedf.header(container) == (0, KEY_ID, zedf.CHUNK_SIZE), "sealed with the account's key"
    return zedf.open_container(KEY_TEXT, zedf.secret_text(data).encode(), container)
