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
    data.mkdir(exist_ok=True)
    (data / "uuid").write_text(CLIENT)
    store = channel.ca.keystore("vortad-client", "store pw")
    config = tmp_path / "vortad.toml"
    config.write_text("[core]\n"
                      f'primary-address = "{channel.host}"\n'
                      f"primary-port = {channel.port}\n"
                      f'uuid = "{CLIENT}"\n'
                      f'data-location = "{data}"\n'
                      f'keystore = "{store}"\n'
                      'keystore-password = "store pw"\n')
    return config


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
    if expected == {"error": "InvalidResponse"}:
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
