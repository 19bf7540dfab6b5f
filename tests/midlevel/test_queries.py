"""The document, storage, server, port and trigger queries through the real remoting actor, remoting proxy and
offline cache (midlevel_probe) against the print server's channel double: online, each query's request as the
double records it and what the query makes of each kind of answer (the expected list, an empty one, the wrong
kind, the server's error report); offline, the proxy's answers from the offline cache, fed by what the online
queries filed there."""

import json
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parents[1]))
from conftest import program  # noqa: E402
from fakeserver import FakeChannel  # noqa: E402
from fakeserver.pb import message  # noqa: E402

CLIENT = "3f2504e0-4f89-11d3-9a0c-0305e82c3301"
DOCUMENT = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"
TIMINGS = "hello=5000,retry_closed=200,retry_connect=200,retry_registration=200,close=500"


@pytest.fixture
def channel(tmp_path):
    with FakeChannel(tmp_path / "channel", require_client_cert=True) as c:
        yield c


def configure(tmp_path, channel):
    data = tmp_path / "data"
    return channel.client_config(tmp_path, data, CLIENT, f'data-location = "{data}"\n')


def probe(tmp_path, channel, *queries, online=True):
    """The probe's answer to each query, as JSON, and its log records."""
    config = configure(tmp_path, channel)
    env = {"SSL_CERT_FILE": str(channel.ca_file), "VORTA_TEST_CHANNEL_TIMINGS": TIMINGS, "PATH": "/usr/bin:/bin"}
    args = [str(program("midlevel_probe")), str(config)] + (["--online"] if online else []) + list(queries)
    done = subprocess.run(args, capture_output=True, text=True, timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    assert len(lines) == len(queries), done.stdout + done.stderr
    records = [tuple(line.split("|", 2)) for line in done.stderr.splitlines() if line.count("|") >= 2]
    return lines, records


def response(**member):
    return message("RMidLevelResponse")(**member)


def storage(name, uuid="0b7e1d2c-3a4f-4e5d-8c6b-7a8f9e0d1c2b"):
    return message("RStorage")(id=1, name=name, storage_type=0, uuid=uuid, configuration="{}", server_id=1,
                               created_date=0)


def trigger(name, id, account=42):
    return message("RTrigger")(name=name, trigger_type=0, active=True, account_id=account, id=id, created_date=0,
                               modified_date=0)


def error_report(text):
    return response(Error=message("RMidLevelErrorResponse")(error=text))


def mid(channel, **member):
    return channel.message(MidLevelResponse=response(**member))


# (query, rows of the double {request kind: [answers]}, what the query returns)
ONLINE = [
    ("find_storage_for_service:12",
     {"MidLevelRequest/FindStorageForService": [
         lambda c: mid(c, Storage=message("RStorageResponse")(storages=[storage("first"), storage("second")]))]},
     {"ok": {"name": "second", "uuid": "0b7e1d2c-3a4f-4e5d-8c6b-7a8f9e0d1c2b"}}),
    ("find_storage_for_service:12",
     {"MidLevelRequest/FindStorageForService": [lambda c: mid(c, Storage=message("RStorageResponse")())]},
     {"ok": None}),
    ("find_storage_for_service:12",
     {"MidLevelRequest/FindStorageForService": [lambda c: mid(c, Id=message("RIdResponse")(ids=[1]))]},
     {"error": "InvalidResponse"}),
    ("find_storage_service_for_document:" + DOCUMENT,
     {"MidLevelRequest/FindStorageServiceForDocumentUuid": [lambda c: mid(c, Id=message("RIdResponse")(ids=[3, 12]))]},
     {"ok": 12}),
    ("find_server_uuid_for_service:12",
     {"RetrieveHostNameForServiceId": [lambda c: c.message(OptionalMessage=message("ROptionalMessage")(
         message=c.message(UuidMessage=message("RUuidMessage")(uuid="9a4f2c1e-0000-4000-8000-00000000abcd"))))]},
     {"ok": "9a4f2c1e-0000-4000-8000-00000000abcd"}),
    ("find_server_uuid_for_service:12",
     {"RetrieveHostNameForServiceId": [lambda c: c.message(OptionalMessage=message("ROptionalMessage")())]},
     {"ok": None}),
    ("get_services:" + CLIENT,
     {"MidLevelRequest/GetServices": [lambda c: mid(c, Service=message("RServiceResponse")(services=[
         message("RService")(name="storage", service_type=5, configuration="{}", node_id=1, id=12)]))]},
     {"ok": ["storage"]}),
    ("get_document_uri:5:%s:12" % DOCUMENT,
     {"WorkItemToService": [lambda c: c.message(WorkerDoneWork=message("RWorkerDoneWork")(
         work_done_item=message("RWorkDoneItem")(StorageItem=message("RStorageDoneItem")(
             Right=message("RIntentResult")(GetDocumentUri=message("RGetDocumentUriIntentResult")(
                 uri="file:///srv/docs/a%20b.pdf")))),
         delivery_info=message("RDeliveryInfo")(is_response=True)))]},
     {"ok": "file:///srv/docs/a%20b.pdf"}),
    # The answer to a data-layer question, where done work was expected.
    ("get_document_uri:5:%s:12" % DOCUMENT,
     {"WorkItemToService": [lambda c: mid(c, Storage=message("RStorageResponse")())]},
     {"error": "InvalidResponse"}),
    ("save_document:%s:report.pdf" % DOCUMENT,
     {"MidLevelRequest/SaveDocument": [lambda c: mid(c, Error=message("RMidLevelErrorResponse")(error="disk full"))]},
     {"error": 'RequestFailed("disk full")'}),
    ("save_document:%s:report.pdf" % DOCUMENT,
     {"MidLevelRequest/SaveDocument": [lambda c: mid(c, BoolResult=message("RBooleanResponse")(result=True))]},
     {"ok": True}),
    ("retrieve_triggers:42:1",
     {"MidLevelRequest/GetTriggers": [lambda c: mid(c, Trigger=message("RTriggerResponse")(
         triggers=[trigger("colour to mono", 3), trigger("delete old", 4)]))]},
     {"ok": ["colour to mono", "delete old"]}),
    ("disable_trigger:4",
     {"MidLevelRequest/FindTriggerById": [lambda c: mid(c, Trigger=message("RTriggerResponse")(
         triggers=[trigger("a", 3), trigger("delete old", 4, account=9)]))],
      "MidLevelRequest/SaveTrigger": [lambda c: c.message(MidLevelResponse=error_report("trigger is locked"))]},
     {"error": 'RequestFailed("trigger is locked")'}),
]




def account(id, name="Acme", kind=2, node=0, configuration="{}"):
    return message("RAccount")(account_type=kind, name=name, domain_names=["acme.example"], configuration=configuration,
                               node_id=node, id=id)


def input_port(id):
    return message("RInputPort")(name=f"queue {id}", port_type=1, configuration="{}", node_id=0, id=id,
                                 created_date=0)


def output_port(id):
    return message("ROutputPort")(name=f"printer {id}", port_type=0, address="ipp://printer.invalid/ipp",
                                  details=message("ROutputPortDetails")(DummyDetails=message("RDummyDetails")()),
                                  configuration="{}", node_id=0, id=id, created_date=0)


def finder(**member):
    return lambda c: c.message(ObjectTreeFinderResponse=message("RObjectTreeFinderResponseMsg")(**member))


def auth_service(id):
    return message("RService")(name=f"auth {id}", service_type=2, configuration="{}", node_id=0, id=id)


def auth_done(user_name):
    result = message("RAuthUserIntentResult")(account_id=42)
    if user_name:
        result.result.CopyFrom(message("RAuthResult")(provider_id=3, user=message("RUser")(
            name=user_name, active=True, account_id=42, provider_id=3, id=7, created_date=0)))
    return lambda c: c.message(WorkerDoneWork=message("RWorkerDoneWork")(
        work_done_item=message("RWorkDoneItem")(AuthItem=message("RAuthenticationDoneItem")(
            Right=message("RIntentResult")(AuthUser=result))),
        delivery_info=message("RDeliveryInfo")(is_response=True)))


def message_done(ok):
    status = message("RWorkItemStatus")(status_code=1 if ok else 2, msg="" if ok else "SMTP refused")
    return lambda c: c.message(WorkerDoneWork=message("RWorkerDoneWork")(
        work_done_item=message("RWorkDoneItem")(MessageItem=message("RMessageDoneItem")(Left=status)),
        delivery_info=message("RDeliveryInfo")(is_response=True)))


ENCRYPTED = ('{"applicationName":"Vizid","locale":"de-DE","defaultPaperSize":"A4","strictDomain":true,'
             '"pkixConfig":{"certificatePolicy":2,"trustAllClients":false,"enableOcsp":false,"ocspUrl":""},'
             '"encryptionConfig":{"storageEncryption":true,"keyRetentionPeriod":30,"keyRotationPeriod":7}}')

# The account, sign-in, port, location, document and message queries.
ONLINE += [
    ("find_account_by_domain:acme.example",
     {"MidLevelRequest/FindAccountByDomainName": [lambda c: mid(c, Account=message("RAccountResponse")(
         accounts=[account(41), account(42)]))]},
     {"ok": 42}),
    ("find_account_by_domain:acme.example",
     {"MidLevelRequest/FindAccountByDomainName": [lambda c: c.message(MidLevelResponse=error_report("no database"))]},
     {"error": "InvalidResponse"}),
    ("find_account:5",
     {"MidLevelRequest/FindAccountById": [lambda c: mid(c, Account=message("RAccountResponse")(
         accounts=[account(5, kind=3, node=77)]))],
      "ObjectTreeFinderRequest": [finder(Account=message("RAccountResponse")(
          accounts=[account(9, configuration=ENCRYPTED)]))]},
     {"ok": "Encrypted"}),
    ("find_account:5",
     {"MidLevelRequest/FindAccountById": [lambda c: mid(c, Account=message("RAccountResponse")(
         accounts=[account(5, configuration="not json")]))]},
     {"ok": "Unknown"}),
    ("authenticate:42:acme.example:anna@acme.example:pw",
     {"MidLevelRequest/GetAuthProviders": [lambda c: mid(c, AuthProvider=message("RAuthProviderResponse")(providers=[
         message("RAuthProvider")(name="local", provider_type=0, priority=0, active=True, configuration="{}",
                                  account_id=42, id=7, services=[auth_service(70), auth_service(71)])]))],
      "WorkItemToService": [auth_done(None)]},
     {"ok": None}),
    ("authenticate:42:acme.example:anna@acme.example:pw",
     {"MidLevelRequest/GetAuthProviders": [lambda c: mid(c, AuthProvider=message("RAuthProviderResponse")(providers=[
         message("RAuthProvider")(name="local", provider_type=0, priority=0, active=True, configuration="{}",
                                  account_id=42, id=7, services=[auth_service(70)])]))],
      "WorkItemToService": [auth_done("anna")]},
     {"ok": "anna"}),
    ("find_input_port:42:12",
     {"ObjectTreeFinderRequest": [finder(InputPort=message("RInputPortResponse")(ports=[input_port(12), input_port(13)]))]},
     {"ok": 13}),
    ("find_input_port:42:12",
     {"ObjectTreeFinderRequest": [finder(Account=message("RAccountResponse")(accounts=[account(1)]))]},
     {"error": "InvalidResponse"}),
    ("find_user_selected_input_ports:42:12:15",
     {"ObjectTreeFinderRequest": [finder(InputPort=message("RInputPortResponse")(ports=[input_port(13), input_port(12)]))]},
     {"ok": [13, 12]}),
    ("find_output_ports:42:12:15",
     {"ObjectTreeFinderRequest": [finder(NoSuchMethod=message("RNoSuchMethodResponse")(method="findOutputPorts"))]},
     {"error": "InvalidResponse"}),
    ("find_output_ports:42",
     {"ObjectTreeFinderRequest": [finder(OutputPort=message("ROutputPortResponse")(ports=[output_port(7)]))]},
     {"ok": [7]}),
    ("find_locations:42:Office",
     {"MidLevelRequest/FindLocations": [lambda c: mid(c, Location=message("RLocationResponse")(locations=[
         message("RLocation")(id=3, account_id=42, name="HQ", sort_order=0),
         message("RLocation")(id=1, account_id=42, name="Annex", sort_order=1)]))]},
     {"ok": [3, 1]}),
    ("find_user_documents:42:alice",
     {"MidLevelRequest/SearchDocumentsByField": [lambda c: mid(c, BoolResult=message("RBooleanResponse")(result=True))]},
     {"error": "InvalidResponse"}),
    ("find_messaging_config:4",
     {"MidLevelRequest/FindMessagingConfigById": [lambda c: mid(c, MessagingConfig=message("RMessagingConfigResponse")())]},
     {"ok": None}),
    ("send_message:42",
     {"ObjectTreeFinderRequest": [finder(Service=message("RServiceResponse")(services=[
         message("RService")(name="mail", service_type=8, configuration="{}", node_id=0, id=80)]))],
      "WorkItemToService": [message_done(False)]},
     {"error": 'RequestFailed("SMTP refused")'}),
    ("send_message:42:81",
     {"WorkItemToService": [message_done(True)]},
     {"ok": True}),
]


@pytest.mark.parametrize("query,rows,expected", ONLINE, ids=[f"{c[0].split(':')[0]}-{i}" for i, c in enumerate(ONLINE)])
def test_online_queries_against_each_kind_of_answer(tmp_path, channel, query, rows, expected):
    for kind, answers in rows.items():
        channel.answer(kind, *[lambda request, a=a: a(channel) for a in answers])
    [got], records = probe(tmp_path, channel, query)
    assert got == expected
    # Every request left with the process's client in its event context, addressed to the primary server.
    for kind in rows:
        sent = channel.requests(kind)
        assert sent, kind
        for delivery in sent:
            assert delivery.target_host == "00000008-0008-0008-0008-000000000008"
            if kind.startswith("MidLevelRequest/"):
                assert delivery.message.MidLevelRequest.event_context.server_id == CLIENT
    # A look-up answered with another member says so; a work item's wrong answer has no log line.
    if expected == {"error": "InvalidResponse"} and not query.startswith("get_document_uri"):
        assert any(r[0] == "error" and r[2] == "Invalid response!" for r in records)


def test_what_the_requests_carry(tmp_path, channel):
    channel.answer("MidLevelRequest/GetServices", lambda r: mid(channel, Service=message("RServiceResponse")()))
    channel.answer("MidLevelRequest/FindTriggerById", lambda r: mid(channel, Trigger=message("RTriggerResponse")(
        triggers=[trigger("delete old", 4, account=9)])))
    channel.answer("MidLevelRequest/SaveTrigger", lambda r: mid(channel, Trigger=message("RTriggerResponse")()))
    lines, _ = probe(tmp_path, channel, "get_services:" + CLIENT, "disable_trigger:4", "register_services:%s:12:15" % CLIENT)
    assert lines == [{"ok": []}, {"ok": True}, {"ok": True}]
    [services] = channel.requests("MidLevelRequest/GetServices")
    assert services.message.MidLevelRequest.GetServices.server_uuid == CLIENT
    [save] = channel.requests("MidLevelRequest/SaveTrigger")
    assert save.message.MidLevelRequest.SaveTrigger.account_id == 9
    assert save.message.MidLevelRequest.SaveTrigger.trigger.id == 4
    assert not save.message.MidLevelRequest.SaveTrigger.trigger.active
    channel.wait_for(lambda: channel.requests("RegisterServices"), "the registration")
    [registration] = channel.requests("RegisterServices")
    assert list(registration.message.RegisterServices.service_ids) == [12, 15]


def test_offline_answers_come_from_the_cache_the_online_queries_filled(tmp_path, channel):
    channel.answer("MidLevelRequest/GetTriggers", lambda r: mid(channel, Trigger=message("RTriggerResponse")(
        triggers=[trigger("colour to mono", 3), trigger("delete old", 4)])))
    online, _ = probe(tmp_path, channel, "retrieve_triggers:42:1")
    assert online == [{"ok": ["colour to mono", "delete old"]}]
    before = len(channel.envelopes)
    offline, _ = probe(
        tmp_path, channel,
        "retrieve_triggers:42:0",          # the filed list, whatever the type asked
        "retrieve_triggers:43:1",          # nothing filed: an empty list
        "find_storage_for_service:12",     # the offline storage
        "find_storage_service_for_document:" + DOCUMENT,  # the offline storage service
        "create_tag_group:sales",          # an empty list: none
        "save_document:%s:queued.pdf" % DOCUMENT,         # queued for the synchronisation
        "find_document:" + DOCUMENT,       # the queued document
        "disable_trigger:4",               # no offline answer
        "get_services:" + CLIENT,
        "find_output_port_by_id:7",
        "register_services:%s:12" % CLIENT,  # told to the remoting actor, which is offline
        online=False)
    assert offline == [
        {"ok": ["colour to mono", "delete old"]},
        {"ok": []},
        {"ok": {"name": "offline storage", "uuid": "11111111-1111-1111-1111-111111111111"}},
        {"ok": -10},
        {"ok": None},
        {"ok": True},
        {"ok": "queued.pdf"},
        {"error": "ChannelError(OfflineError)"},
        {"error": "ChannelError(OfflineError)"},
        {"error": "ChannelError(OfflineError)"},
        {"error": "ChannelError(OfflineError)"},
    ]
    assert len(channel.envelopes) == before  # nothing reached the server


def test_what_the_port_and_sign_in_requests_carry(tmp_path, channel):
    channel.answer("ObjectTreeFinderRequest", lambda r: finder(InputPort=message("RInputPortResponse")())(channel))
    channel.answer("MidLevelRequest/FindLocations", lambda r: mid(channel, Location=message("RLocationResponse")()))
    channel.answer("MidLevelRequest/SearchDocumentsByField",
                   lambda r: mid(channel, Document=message("RDocumentResponse")()))
    lines, _ = probe(tmp_path, channel, "find_input_port:42:12", "find_user_selected_input_ports:42:12:15",
                     "find_locations:42:Office", "find_user_documents:42:alice")
    assert lines == [{"ok": None}, {"ok": []}, {"ok": []}, {"ok": []}]
    by_id, selected = [r.message.ObjectTreeFinderRequest for r in channel.requests("ObjectTreeFinderRequest")]
    assert by_id.method == "findInputPort" and by_id.account_id == 42 and by_id.user.name == "probe"
    assert [a.WhichOneof("argument_type") for a in by_id.arguments] == ["StringArgument"]
    assert by_id.arguments[0].StringArgument == "12"
    assert list(by_id.permissions) == [26] and list(selected.permissions) == [26]
    assert selected.method == "findUserSelectedInputPortsWithLocations"
    assert list(selected.location_ids) == [12, 15] and len(selected.arguments) == 0
    [locations] = channel.requests("MidLevelRequest/FindLocations")
    criteria = locations.message.MidLevelRequest.FindLocations
    assert [(c.location_type, c.search_value) for c in criteria.identifiers] == [(4, "Office")]
    [documents] = channel.requests("MidLevelRequest/SearchDocumentsByField")
    search = documents.message.MidLevelRequest.SearchDocumentsByField
    assert (search.value, search.exact, search.negate, list(search.status_list)) == ("alice", True, False, [0])


def test_offline_the_account_and_the_sign_in_come_from_what_the_online_queries_filed(tmp_path, channel):
    channel.answer("MidLevelRequest/FindAccountById", lambda r: mid(channel, Account=message("RAccountResponse")(
        accounts=[account(5, kind=3, node=77)])))
    channel.answer("ObjectTreeFinderRequest", lambda r: finder(Account=message("RAccountResponse")(
        accounts=[account(9, configuration=ENCRYPTED)]))(channel))
    channel.answer("MidLevelRequest/GetAuthProviders", lambda r: mid(channel, AuthProvider=message(
        "RAuthProviderResponse")(providers=[message("RAuthProvider")(
            name="local", provider_type=0, priority=0, active=True, configuration="{}", account_id=42, id=7,
            services=[auth_service(70)])])))
    channel.answer("WorkItemToService", lambda r: auth_done("anna")(channel))
    online, _ = probe(tmp_path, channel, "find_account:5", "authenticate:42:acme.example:anna@acme.example:pw")
    assert online == [{"ok": "Encrypted"}, {"ok": "anna"}]
    before = len(channel.envelopes)
    offline, _ = probe(tmp_path, channel,
                       "find_account:5",                                      # the real account behind node 77
                       "get_auth_providers:42",                               # the offline provider
                       "authenticate:42:acme.example:anna@acme.example:pw",   # the verifier filed online
                       "authenticate:42:acme.example:anna@acme.example:guess",
                       "find_locations:42:Office",                            # no offline answer
                       "find_output_ports:42",
                       online=False)
    assert offline == [{"ok": "Encrypted"}, {"ok": [-100]}, {"ok": "anna"}, {"ok": None},
                       {"error": "ChannelError(OfflineError)"}, {"error": "ChannelError(OfflineError)"}]
    assert len(channel.envelopes) == before
