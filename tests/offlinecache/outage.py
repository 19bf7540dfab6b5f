"""An outage of the print server against the real ``vortad run``, for the system tests that cut the print server's
channel double off: the organisation the double serves, what the offline cache holds (read from its SQLite file and
decoded with python3-protobuf), the kill and restart of the service on the same data, and what reached the double
after a given moment. One scenario, whatever road the jobs take into the service:

    script(channel)                                  # the organisation at the double
    outcome = run_outage(tmp_path, channel, print_job, ["a.pdf", "b.pdf"])
    # print_job(service, name) prints one job into the service and returns; the scenario waits for its end
    outcome.check()                                  # every queued document, port and event reached the double once

The scenario: online, one job (its account, user, input port and triggers are kept in the cache); the double goes
away; the jobs are printed and handled from the cache (each job's document saved and its sign-in's audit events
recorded, into the cache's queues); the service is killed with SIGKILL and started again on the same data; the
double listens again on the same address; the synchronisation empties the queues.
"""

import collections
import signal
import sqlite3
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parents[1] / "intake"))
sys.path.insert(0, str(Path(__file__).parents[1] / "web"))
from fakeserver.pb import make, message  # noqa: E402
from intake_service import TIMINGS, session, start_intake  # noqa: E402
from ipc_service import shared_dir  # noqa: E402
from web_service import start_service  # noqa: E402

# The entry types of the cache's rows.
ACCOUNT_ROW, USER_ROW, INPUT_PORT_ROW, OUTPUT_PORT_ROW, DOCUMENT_ROW, TRIGGERS_ROW, EVENT_ROW = 0, 1, 2, 3, 4, 6, 7

ACCOUNT, PROVIDER, AUTH_SERVICE, PORT_ID = 5, 2, 30, 12
USER = "jdoe"
INPUT = "morvik::actor::documentinput"
CACHE = "morvik::actor::offlinecache"


# --- the organisation at the double ---


def midlevel(channel, **member):
    return channel.message(MidLevelResponse=make("RMidLevelResponse", **member))


def script(channel):
    """An account whose one trigger marks each new job of jdoe once and assigns it to jdoe.print (the action
    looks the account up by its id and the user by name: one document saved per job, twice); its provider's
    authentication service knows jdoe.print; the input port 12; every document write is taken."""
    account = make("RAccount", id=ACCOUNT, name="Acme", domain_names=["acme.example"], configuration="{}")
    provider = make("RAuthProvider", id=PROVIDER, name="local", provider_type=0, active=True, account_id=ACCOUNT,
                    configuration="{}", services=[make("RService", id=AUTH_SERVICE, name="directory", service_type=2)])
    port = make("RInputPort", id=PORT_ID, name="Reception", port_type=1, configuration="{}")
    jdoe = make("RUser", name=f"{USER}.print", active=True, account_id=ACCOUNT, provider_id=PROVIDER, id=9)
    # Status received (5), user jdoe.print, and not marked yet; the actions set the attribute seen=yes (5) and
    # assign the job to jdoe.print of the provider (7).
    conditions = [make("RTriggerCondition", subject=subject, predicate=predicate, is_and=True,
                       param=make("RTriggerParam", param_type=1, value=value))
                  for subject, predicate, value in [(3, 0, "5"), (1, 0, f"{USER}.print"), (6, 1, "seen=yes")]]
    mark = make("RTrigger", id=1, name="mark", active=True, account_id=ACCOUNT, conditions=conditions,
                actions=[make("RTriggerAction", action_type=kind, param=make("RTriggerParam", param_type=1, value=v))
                         for kind, v in [(5, "seen=yes"), (7, f"{USER}.print#{PROVIDER}")]])

    def signed_in(request):
        done = message("RWorkDoneItem")()
        done.AuthItem.Right.CopyFrom(make("RIntentResult", AuthUser=make(
            "RAuthUserIntentResult", account_id=ACCOUNT, result=make("RAuthResult", provider_id=PROVIDER, user=jdoe))))
        return channel.message(WorkerDoneWork=make("RWorkerDoneWork", work_done_item=done,
                                                   delivery_info=make("RDeliveryInfo", is_response=True)))

    taken = midlevel(channel, BoolResult=make("RBooleanResponse", result=True))
    channel.answer("MidLevelRequest/GetServices", midlevel(channel, Service=make("RServiceResponse")))
    for by in ("FindAccountByDomainName", "FindAccountById"):
        channel.answer(f"MidLevelRequest/{by}", midlevel(channel, Account=make("RAccountResponse", accounts=[account])))
    channel.answer("MidLevelRequest/GetAuthProviders",
                   midlevel(channel, AuthProvider=make("RAuthProviderResponse", providers=[provider])))
    channel.answer("WorkItemToService", signed_in)
    channel.answer("ObjectTreeFinderRequest", channel.message(ObjectTreeFinderResponse=make(
        "RObjectTreeFinderResponseMsg", InputPort=make("RInputPortResponse", ports=[port]))))
    channel.answer("MidLevelRequest/GetTriggers", midlevel(channel, Trigger=make("RTriggerResponse", triggers=[mark])))
    channel.answer("MidLevelRequest/SaveDocument", taken)
    channel.answer("MidLevelRequest/SetDocumentOutputPort", taken)


# --- the cache's file ---

def rows(data, entry_type):
    """The rows of one entry type in <data>/cache.db as (lookup id, data bytes), oldest first, read without
    writing to the file (no checkpoint of its write-ahead log)."""
    path = Path(data) / "cache.db"
    if not path.exists():
        return []
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=30)
    try:
        return db.execute("SELECT lookup_id, data FROM cache_entry WHERE entry_type=? ORDER BY id",
                          (entry_type,)).fetchall()
    finally:
        db.close()


def has_row(data, entry_type, lookup_id):
    return any(key == lookup_id for key, _ in rows(data, entry_type))


def document_key(document):
    """What identifies a document's content, whatever storage it was sent under: the sync sets the storage."""
    copy = message("RDocument")()
    copy.CopyFrom(document)
    copy.ClearField("storage_details")
    return copy.SerializeToString(deterministic=True)


def event_key(event):
    return event.SerializeToString(deterministic=True)


class Queued:
    """What the cache holds queued: documents by UUID text, the output ports filed under a queued document's UUID
    text, and the events' keys in filing order."""

    def __init__(self, documents, output_ports, events):
        self.documents, self.output_ports, self.events = documents, output_ports, events

    @classmethod
    def read(cls, data):
        document_type, port_type = message("RDocument"), message("ROutputPort")
        event_type = message("RAuditLogEventType")
        documents = {key: document_type.FromString(blob) for key, blob in rows(data, DOCUMENT_ROW)}
        ports = {key: port_type.FromString(blob) for key, blob in rows(data, OUTPUT_PORT_ROW) if key in documents}
        events = [event_key(event_type.FromString(blob)) for _, blob in rows(data, EVENT_ROW)]
        return cls(documents, ports, events)

    def empty(self):
        return not self.documents and not self.events


# --- what reached the double ---

class Arrivals:
    """The requests that reached the channel double from envelope number `mark` on."""

    def __init__(self, channel, mark):
        deliveries = [e.RemoteDelivery for _, e in channel.envelopes[mark:]
                      if e.WhichOneof("content_type") == "RemoteDelivery" and not e.RemoteDelivery.is_response]
        mid = [d.message.MidLevelRequest for d in deliveries
               if d.message.WhichOneof("message_type") == "MidLevelRequest"]
        self.documents = [m.SaveDocument.document for m in mid if m.WhichOneof("request_type") == "SaveDocument"]
        self.output_ports = [(m.SetDocumentOutputPort.uuid, m.SetDocumentOutputPort.output_port) for m in mid
                             if m.WhichOneof("request_type") == "SetDocumentOutputPort"]
        self.events = [event_key(event) for d in deliveries
                       if d.message.WhichOneof("message_type") == "BatchAuditEvents"
                       for event in d.message.BatchAuditEvents.events]


# --- the service ---

def kill(service):
    """SIGKILL, as a crash or a power cut would end it: nothing of the service's own shutdown runs."""
    service.proc.send_signal(signal.SIGKILL)
    service.proc.communicate(timeout=60)
    assert service.proc.returncode == -signal.SIGKILL


def restart(service, tmp_path, channel):
    """Kills the service with SIGKILL and starts `vortad run` again on the same data and configuration (as
    intake_service.start_intake wrote it); the log of the killed run is kept beside the new one."""
    kill(service)
    log = service.log_file
    if log.exists():
        log.rename(log.with_name("killed-run.log"))
    env = {"SSL_CERT_FILE": str(channel.ca_file), "VORTA_TEST_CHANNEL_TIMINGS": TIMINGS}
    return start_service(tmp_path, "--ipc-path", Path(shared_dir()) / "service.local", env=env)


def finished(service):
    """The outcomes of the jobs document input ended, oldest first ("Ok", "Err(UserError)" ...)."""
    prefix = "Processing result: "
    return [r[2][len(prefix):].split(",")[0] for r in service.records()
            if r[:2] == ("debug", INPUT) and r[2].startswith(prefix)]


class Outcome:
    def __init__(self, service, before, arrived, channel, offline_records=()):
        self.service, self.before, self.arrived, self.channel = service, before, arrived, channel
        self.offline_records = offline_records  # the log records of the run that handled the jobs

    def check(self, names, refused=(), statuses=None):
        """Every queued document (with its output port) and every queued event reached the double once, and the
        events in filing order; `names` are the jobs that were to be queued (a queued document's name ends with
        its job's name: a spooler may put its own text before it), one document each, or one of each of
        `statuses` (document status codes) when the rules keep several; `refused` the documents whose first save
        the double refused, which come once more."""
        before, arrived = self.before, self.arrived
        queued = [(d.document_name, d.document_status) for d in before.documents.values()]
        for name in names:
            of_job = sorted(status for queued_name, status in queued if queued_name.endswith(name))
            assert (of_job == sorted(statuses)) if statuses else (len(of_job) == 1), \
                f"each offline job's documents were queued: {queued}"
        assert len(queued) == len(names) * len(statuses or [None]), f"no other document was queued: {queued}"
        assert len(before.events) >= 2 * len(names), "each offline sign-in queued its audit events"
        documents = collections.Counter(map(document_key, arrived.documents))
        expected = collections.Counter(map(document_key, before.documents.values()))
        expected.update(map(document_key, refused))
        assert documents == expected, "each document once, and once more for a refused save"
        assert collections.Counter(arrived.events) == collections.Counter(before.events), "each event once"
        assert arrived.events == before.events, "the events in filing order"
        sent_ports = collections.Counter((uuid, port.SerializeToString(deterministic=True))
                                         for uuid, port in arrived.output_ports)
        assert sent_ports == collections.Counter((uuid, port.SerializeToString(deterministic=True))
                                                 for uuid, port in before.output_ports.items())


def run_outage(tmp_path, channel, print_job, names, while_back=None):
    """The scenario of the module's text; returns its Outcome, the restarted service running (the caller kills
    it). `print_job(service, name)` prints the job `name` as jdoe into the service's input port PORT_ID;
    `while_back(service, before)`, when given, runs once the restarted service has greeted the double again,
    before the scenario waits for the queues to empty."""
    service = start_intake(tmp_path, [session(USER)], channel=channel)
    try:
        print_job(service, "online.pdf")
        service.wait_for(lambda: finished(service), "the online job's end")
        assert finished(service) == ["Ok"]
        data = service.data
        for entry_type, key in [(ACCOUNT_ROW, "acme.example"), (ACCOUNT_ROW, str(ACCOUNT)),
                                (USER_ROW, f"{ACCOUNT}/{USER}.print"),
                                (INPUT_PORT_ROW, str(PORT_ID)), (TRIGGERS_ROW, str(ACCOUNT))]:
            service.wait_for(lambda: has_row(data, entry_type, key), f"the cached object {entry_type} {key}")
        assert Queued.read(data).empty()

        channel.close()
        service.wait_for_record("debug", "morvik::actor::dispatcher", "System went offline")
        for name in names:
            print_job(service, name)
        service.wait_for(lambda: len(finished(service)) == 1 + len(names), "the offline jobs' ends")
        assert finished(service) == ["Ok"] * (1 + len(names)), "the offline jobs were handled from the cache"
        offline_records = service.records()
        before = Queued.read(data)

        service = restart(service, tmp_path, channel)
        mark = len(channel.envelopes)
        channel.come_back()
        service.wait_for_record("info", "morvik::actor::remoting", "Hello exchange with ZEP server succeeded")
        if while_back:
            while_back(service, before)
        service.wait_for(lambda: Queued.read(data).empty(), "the queues emptied", timeout=120)
        # The last batch's rows go once it is written to the connection: it may still be on its way.
        service.wait_for(lambda: len(Arrivals(channel, mark).events) >= len(before.events), "the queued events")
        assert ("debug", CACHE, "System went online, syncing cache") in service.records()
        return Outcome(service, before, Arrivals(channel, mark), channel, offline_records)
    except BaseException:
        service.kill()
        raise
