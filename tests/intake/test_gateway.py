"""The gateway road of the API operation mode, against the print server's REST double: a job printed into the IPP
endpoint is taken in only once the heartbeat has reached the session's gateway (its version, asked with the
configured key and the session's account domain); it is then uploaded to the gateway as the session's user on the
input port, whatever the session's storage type, its file goes, and the user's app hears how it went. An upload the
gateway fails for now (a 5xx) keeps the job, which is uploaded once the gateway takes it."""

import struct
import sys
import urllib.request
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parents[1] / "web"))
sys.path.insert(0, str(Path(__file__).parents[1] / "serviceipc"))
sys.path.insert(0, str(Path(__file__).parents[1] / "ipcsupport"))
from fakeserver.rest import FakeServer  # noqa: E402
from ipc_service import SessionKeys, start_ipc_service  # noqa: E402
from test_event_push import Listener, free_uids  # noqa: E402
from web_service import web_port  # noqa: E402

PORT_ID = 12
API_KEY = "api-key-of-the-test"
INPUT = "morvik::actor::documentinput"
# A job that waits is tried again within a second, not after the service's 20 s.
RETRY_TIMINGS = "first=300,longest=1200,check=50"
VERSION = {"version": "9", "buildDate": "d", "buildTimeStamp": 1}
# The server's record of the uploaded document.
DOCUMENT = {"providerId": 0, "uuid": "3f2504e0-4f89-11d3-9a0c-0305e82c3301", "documentName": "job", "documentType": 1,
            "userName": "jdoe.print", "totalPages": 1, "colorPages": 0, "duplex": 0, "copies": 1, "grayscale": True,
            "paperSize": "A4", "dateTime": 1714651200000}


@pytest.fixture
def fake_server(tmp_path):
    with FakeServer(tmp_path / "fakeserver") as server:
        yield server


def ipp_attribute(tag, name, value):
    return bytes([tag]) + struct.pack(">H", len(name)) + name.encode() + struct.pack(">H", len(value)) + value.encode()


def print_job(service, user, title, document):
    """Posts one Print-Job to the input port's endpoint; the IPP status of the answer."""
    body = (b"\x01\x01\x00\x02\x00\x00\x00\x01\x01" + ipp_attribute(0x47, "attributes-charset", "utf-8")
            + ipp_attribute(0x48, "attributes-natural-language", "en")
            + ipp_attribute(0x42, "requesting-user-name", user) + ipp_attribute(0x42, "job-name", title)
            + b"\x03" + document)
    request = urllib.request.Request(f"http://127.0.0.1:{service.web_port}/ipp/{PORT_ID}", data=body,
                                     headers={"Content-Type": "application/ipp"})
    with urllib.request.urlopen(request, timeout=120) as answer:
        assert answer.status == 200
        return struct.unpack(">H", answer.read()[2:4])[0]


def test_a_job_reaches_the_gateway_after_its_heartbeat_and_the_app_hears_how_it_went(tmp_path, fake_server):
    keys = SessionKeys()
    service = start_ipc_service(tmp_path, fake_server, keys, extra=f'api-key = "{API_KEY}"\n',
                                env={"VORTA_TEST_RETRY_TIMINGS": RETRY_TIMINGS})
    uid = next(u for u in free_uids(50) if not Path(f"/var/tmp/zepclient-{u}.local").exists())
    app_socket = Path(f"/var/tmp/zepclient-{uid}.local")
    app = None
    try:
        service.wait_for(lambda: web_port(service) is not None, "the web server's port")
        service.web_port = web_port(service)
        # Storage type 1 would be processed locally in the channel mode: the API mode uploads every job.
        record = ["jdoe", "jdoe.print", None, uid, 1, fake_server.host, "acme.example"]
        assert service.ask({"SyncSession": keys.signed(record)}) == {"Success": None}
        app = Listener(app_socket, uid)
        cases = [  # name, the version's status, the upload's, the IPP status, what the app hears, uploaded
            ("taken in and uploaded", 200, 200, 0x0000, "PrintFinished", True),
            ("the upload refused", 200, 400, 0x0000, "ServerError", True),
            ("the heartbeat refused", 503, 200, 0x0504, "ServerError", False),
        ]
        count = 0
        for name, version, upload, status, heard, uploaded in cases:
            count += 1
            fake_server.reset()
            fake_server.answer("GET", "/api/v1/version", status=version, json=VERSION)
            fake_server.answer("PUT", "/api/v1/documents", status=upload, json=DOCUMENT if upload == 200 else {})
            document = b"%PDF-1.7\n% " + name.encode() + b"\n" + bytes(range(256)) * 64 + b"\n%%EOF\n"
            assert print_job(service, "jdoe@acme.example", name, document) == status, name
            assert app.wait_for_messages(count)[-1] == heard, name

            requests = fake_server.requests
            assert [(r.method, r.path) for r in requests] == \
                [("GET", "/api/v1/version")] + ([("PUT", "/api/v1/documents")] if uploaded else []), name
            for request in requests:
                assert (request.header("X-Api-Key"), request.header("X-Account-Domain")) == (API_KEY, "acme.example")
            if uploaded:
                parts = {p.name: p for p in requests[1].parts}
                assert {n: p.text for n, p in parts.items() if n != "data"} == \
                    {"username": "jdoe.print", "portname": str(PORT_ID), "title": name, "providerid": "0"}, name
                assert parts["data"].content == document, name
            # The app hears once the job's file is gone; a job refused at its heartbeat was never spooled.
            assert list((service.data / "temp").iterdir()) == [], name

        # The gateway fails the upload for now: the job stays, its app hears that it waits, and it is uploaded, once,
        # as soon as the gateway takes it.
        fake_server.reset()
        fake_server.answer("GET", "/api/v1/version", status=200, json=VERSION)
        fake_server.answer("PUT", "/api/v1/documents", status=503, json={})
        document = b"%PDF-1.7\n% later\n" + bytes(range(256)) * 64 + b"\n%%EOF\n"
        assert print_job(service, "jdoe@acme.example", "later", document) == 0x0000
        count += 1
        assert app.wait_for_messages(count)[-1] == "ServerError", "told that the job waits"
        assert [p.name for p in (service.data / "temp").iterdir() if not p.name.endswith(".job")], "the job is kept"
        service.wait_for(lambda: [m for (level, target, m) in service.records() if target == INPUT
                                  and level == "warn" and " waits for the gateway " in m], "the wait's record")
        fake_server.answer("PUT", "/api/v1/documents", status=200, json=DOCUMENT)
        count += 1
        assert app.wait_for_messages(count)[-1] == "PrintFinished", "told how it ended"
        uploads = [r for r in fake_server.requests if r.method == "PUT"]
        assert len(uploads) >= 2 and all({p.name: p for p in r.parts}["data"].content == document for r in uploads)
        service.wait_for(lambda: list((service.data / "temp").iterdir()) == [], "the job's files removed")
        assert len([r for r in fake_server.requests if r.method == "PUT"]) == len(uploads), "taken once, sent no more"

        records = service.records()
        assert [m for (level, target, m) in records if target == INPUT and level == "debug"
                and m.startswith("Document sent to the gateway: ")], "the upload's record"
        assert [m for (level, target, m) in records if target == INPUT and level == "warn"
                and m.startswith("Cannot send document to the gateway: ")], "the refused upload's record"
        beats = [(level, m) for (level, target, m) in records if target == "morvik::heartbeat"]
        assert beats == [("debug", "Sending heartbeat via public API")] * (len(cases) + 1)
    finally:
        if app is not None and app.process.poll() is None:
            app.finish()
        app_socket.unlink(missing_ok=True)
        service.kill()
