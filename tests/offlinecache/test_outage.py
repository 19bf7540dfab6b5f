"""An outage of the print server, end to end: the real `vortad run` takes a job online with the print server's channel
double, the server goes away, jobs printed into the service's IPP endpoint are handled from the offline cache (their
documents saved and their sign-in audit events recorded into the cache's queues), the service is killed with SIGKILL,
started again on the same data, and once the server is back every queued document and event reaches it once and
the queues are empty."""

import collections
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parents[1] / "intake"))
from fakeserver import FakeChannel  # noqa: E402
from fakeserver.pb import message  # noqa: E402
from intake_service import session, start_intake  # noqa: E402
from outage import ACCOUNT as ACCOUNT_ROWS, INPUT_PORT, TRIGGERS, USER, Arrivals, Queued, document_key, has_row, \
    restart  # noqa: E402

INTAKE = Path(__file__).parents[1] / "intake"
ACCOUNT, PROVIDER, AUTH_SERVICE, PORT_ID = 5, 2, 30, 12
OFFLINE_JOBS = ["north.pdf", "south.pdf", "east.pdf"]
CACHE = "morvik::actor::offlinecache"


def filled(msg):
    """The message with every required field it lacks set to its default, so that it can be sent."""
    for field in msg.DESCRIPTOR.fields:
        if field.message_type is not None:
            if field.label == field.LABEL_REPEATED:
                for item in getattr(msg, field.name):
                    filled(item)
            elif msg.HasField(field.name) or field.label == field.LABEL_REQUIRED:
                filled(getattr(msg, field.name))
        elif field.label == field.LABEL_REQUIRED and not msg.HasField(field.name):
            setattr(msg, field.name, field.default_value)
    return msg


def make(kind, **fields):
    return filled(message(kind)(**fields))


def midlevel(channel, **member):
    return channel.message(MidLevelResponse=make("RMidLevelResponse", **member))


def script(channel):
    """The organisation: an account whose one trigger marks each new job of jdoe (a document saved per job)."""
    account = make("RAccount", id=ACCOUNT, name="Acme", domain_names=["acme.example"], configuration="{}")
    provider = make("RAuthProvider", id=PROVIDER, name="local", provider_type=0, active=True, account_id=ACCOUNT,
                    configuration="{}", services=[make("RService", id=AUTH_SERVICE, name="directory", service_type=2)])
    port = make("RInputPort", id=PORT_ID, name="Reception", port_type=1, configuration="{}")
    jdoe = make("RUser", name="jdoe.print", active=True, account_id=ACCOUNT, provider_id=PROVIDER, id=9)
    condition = [make("RTriggerCondition", subject=subject, predicate=predicate, is_and=True,
                      param=make("RTriggerParam", param_type=1, value=value))
                 for subject, predicate, value in [(3, 0, "5"), (1, 0, "jdoe.print"), (6, 1, "seen=yes")]]
    mark = make("RTrigger", id=1, name="mark", active=True, account_id=ACCOUNT, conditions=condition,
                actions=[make("RTriggerAction", action_type=5, param=make("RTriggerParam", param_type=1,
                                                                          value="seen=yes"))])

    def signed_in(request):
        done = message("RWorkDoneItem")()
        done.AuthItem.Right.CopyFrom(make("RIntentResult", AuthUser=make(
            "RAuthUserIntentResult", account_id=ACCOUNT, result=make("RAuthResult", provider_id=PROVIDER, user=jdoe))))
        return channel.message(WorkerDoneWork=make("RWorkerDoneWork", work_done_item=done,
                                                   delivery_info=make("RDeliveryInfo", is_response=True)))

    taken = midlevel(channel, BoolResult=make("RBooleanResponse", result=True))
    channel.answer("MidLevelRequest/GetServices", midlevel(channel, Service=make("RServiceResponse")))
    channel.answer("MidLevelRequest/FindAccountByDomainName",
                   midlevel(channel, Account=make("RAccountResponse", accounts=[account])))
    channel.answer("MidLevelRequest/GetAuthProviders",
                   midlevel(channel, AuthProvider=make("RAuthProviderResponse", providers=[provider])))
    channel.answer("WorkItemToService", signed_in)
    channel.answer("ObjectTreeFinderRequest", channel.message(ObjectTreeFinderResponse=make(
        "RObjectTreeFinderResponseMsg", InputPort=make("RInputPortResponse", ports=[port]))))
    channel.answer("MidLevelRequest/GetTriggers", midlevel(channel, Trigger=make("RTriggerResponse", triggers=[mark])))
    channel.answer("MidLevelRequest/SaveDocument", taken)
    channel.answer("MidLevelRequest/SetDocumentOutputPort", taken)


def print_job(service, tmp_path, name):
    document = tmp_path / name
    document.write_bytes(b"%PDF-1.7\n% " + name.encode() + b"\n%%EOF\n")
    done = subprocess.run(["ipptool", "-t", "-f", str(document), "-d", "owner=jdoe", "-d", f"title={name}",
                           f"ipp://127.0.0.1:{service.web_port}/ipp/{PORT_ID}", str(INTAKE / "trigger-job.test")],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr


def finished(service):
    return [r[2] for r in service.records()
            if r[:2] == ("debug", "morvik::actor::documentinput") and r[2].startswith("Processing result: ")]


@pytest.fixture
def channel(tmp_path):
    with FakeChannel(tmp_path / "channel", require_client_cert=True) as c:
        yield c


def test_what_was_done_offline_reaches_the_server_once_after_a_kill_and_a_restart(tmp_path, channel):
    script(channel)
    service = start_intake(tmp_path, [session("jdoe")], channel=channel)
    try:
        # Online: the job's account, user, port and triggers are kept for the outage.
        print_job(service, tmp_path, "online.pdf")
        service.wait_for(lambda: finished(service), "the online job's end")
        assert finished(service)[0].startswith("Processing result: Ok"), finished(service)
        data = service.data
        for entry_type, key in [(ACCOUNT_ROWS, "acme.example"), (USER, f"{ACCOUNT}/jdoe.print"),
                                (INPUT_PORT, str(PORT_ID)), (TRIGGERS, str(ACCOUNT))]:
            service.wait_for(lambda: has_row(data, entry_type, key), f"the cached object {entry_type} {key}")
        assert Queued.read(data).empty()

        channel.close()
        service.wait_for_record("debug", "morvik::actor::dispatcher", "System went offline")
        for name in OFFLINE_JOBS:
            print_job(service, tmp_path, name)
        service.wait_for(lambda: len(finished(service)) == 1 + len(OFFLINE_JOBS), "the offline jobs' ends")
        assert all(f.startswith("Processing result: Ok") for f in finished(service)), finished(service)
        before = Queued.read(data)
        names = sorted(d.document_name for d in before.documents.values())
        assert names == sorted(OFFLINE_JOBS), "each offline job's document is queued"
        assert len(before.events) >= 2 * len(OFFLINE_JOBS), "each sign-in files its audit events"

        service = restart(service, tmp_path, channel)
        mark = len(channel.envelopes)
        channel.come_back()
        service.wait_for_record("info", "morvik::actor::remoting", "Hello exchange with ZEP server succeeded")
        service.wait_for(lambda: Queued.read(data).empty(), "the queues emptied", timeout=120)
        service.wait_for(lambda: len(Arrivals(channel, mark).events) >= len(before.events), "the queued events")

        arrived = Arrivals(channel, mark)
        assert arrived.document_counts() == collections.Counter(map(document_key, before.documents.values())), \
            "every document once"
        assert collections.Counter(arrived.events) == collections.Counter(before.events), "every event once"
        assert arrived.events == before.events, "in filing order"
        sent_ports = {uuid: port.SerializeToString(deterministic=True) for uuid, port in arrived.output_ports}
        assert sent_ports == {uuid: port.SerializeToString(deterministic=True)
                              for uuid, port in before.output_ports.items()}
        assert not (tmp_path / "data" / "temp").exists() or not list((tmp_path / "data" / "temp").iterdir())
        assert ("debug", CACHE, "System went online, syncing cache") in service.records()
    finally:
        service.kill()
