"""The outage scenario's pieces, for the system tests that cut the print server off from a running ``vortad run``:
what the offline cache holds (read from its SQLite file, decoded with python3-protobuf), the kill and restart of the
service on the same data, and what reached the print-server double after a given moment.

    before = Queued.read(service.data)          # the queued documents, their output ports and the queued events
    service = restart(service, tmp_path)        # kill -9, then vortad run again on the same data and configuration
    mark = len(channel.envelopes)               # ... channel.come_back()
    arrived = Arrivals(channel, mark)           # arrived.documents, arrived.output_ports, arrived.events
"""

import collections
import signal
import sqlite3
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parents[1] / "intake"))
sys.path.insert(0, str(Path(__file__).parents[1] / "web"))
from fakeserver.pb import message  # noqa: E402
from intake_service import TIMINGS  # noqa: E402
from ipc_service import shared_dir  # noqa: E402
from web_service import start_service  # noqa: E402

# The entry types of the cache's rows.
ACCOUNT, USER, INPUT_PORT, OUTPUT_PORT, DOCUMENT, TRIGGERS, EVENT = 0, 1, 2, 3, 4, 6, 7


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
    """What the cache holds queued: documents by UUID text, output ports by document UUID text (of the queued
    documents only), and the events' keys in filing order."""

    def __init__(self, documents, output_ports, events):
        self.documents, self.output_ports, self.events = documents, output_ports, events

    @classmethod
    def read(cls, data):
        document_type, port_type, event_type = message("RDocument"), message("ROutputPort"), message("RAuditLogEventType")
        documents = {key: document_type.FromString(blob) for key, blob in rows(data, DOCUMENT)}
        ports = {key: port_type.FromString(blob) for key, blob in rows(data, OUTPUT_PORT) if key in documents}
        events = [event_key(event_type.FromString(blob)) for _, blob in rows(data, EVENT)]
        return cls(documents, ports, events)

    def empty(self):
        return not self.documents and not self.events


class Arrivals:
    """The requests that reached the channel double from envelope number `mark` on."""

    def __init__(self, channel, mark):
        deliveries = [e.RemoteDelivery for _, e in channel.envelopes[mark:]
                      if e.WhichOneof("content_type") == "RemoteDelivery" and not e.RemoteDelivery.is_response]
        mid = [d.message.MidLevelRequest for d in deliveries if d.message.WhichOneof("message_type") == "MidLevelRequest"]
        self.documents = [m.SaveDocument.document for m in mid if m.WhichOneof("request_type") == "SaveDocument"]
        self.output_ports = [(m.SetDocumentOutputPort.uuid, m.SetDocumentOutputPort.output_port) for m in mid
                             if m.WhichOneof("request_type") == "SetDocumentOutputPort"]
        self.batches = [d.message.BatchAuditEvents for d in deliveries
                        if d.message.WhichOneof("message_type") == "BatchAuditEvents"]
        self.events = [event_key(event) for batch in self.batches for event in batch.events]

    def document_counts(self):
        return collections.Counter(document_key(d) for d in self.documents)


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
    restarted = start_service(tmp_path, "--ipc-path", Path(shared_dir()) / "service.local", env=env)
    restarted.temp = restarted.data / "temp"
    return restarted
