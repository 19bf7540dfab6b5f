"""The IPP endpoint as ipptool, the print system's own IPP client, meets it: our .test files hold what every
answer must carry; the documents it sends arrive at document input byte for byte."""

import socket
import subprocess
import time
from pathlib import Path

import pytest

from intake_service import CLIENT, session, start_intake

HERE = Path(__file__).parent
PORT_ID = 12


@pytest.fixture
def service(tmp_path):
    running = start_intake(tmp_path, [session("jdoe")])
    yield running
    running.kill()


def ipptool(service, test, *args):
    done = subprocess.run(["ipptool", "-t", *args, f"ipp://127.0.0.1:{service.web_port}/ipp/{PORT_ID}",
                           str(HERE / test)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr


def test_the_printer_attributes_are_the_advertised_set(service):
    ipptool(service, "printer-attributes.test", "-d", f"queue={PORT_ID}")


def test_the_job_operations_and_the_spooled_document(service, tmp_path):
    document = tmp_path / "report.pdf"
    document.write_bytes(b"%PDF-1.7\n" + bytes(range(256)) * 4096 + b"\n%%EOF\n")
    ipptool(service, "jobs.test", "-f", str(document), "-d", "owner=jdoe", "-d", "stranger=anna")
    job = service.wait_for_job()
    assert (job["port_id"], job["document_name"], job["session_user"]) == (PORT_ID, "quarterly report", "jdoe")
    spooled = Path(job["file_path"])
    assert spooled.parent == service.temp
    # Document input keeps the file while it waits for the server's answer.
    assert spooled.read_bytes() == document.read_bytes()
    assert spooled.stat().st_mode & 0o777 == 0o600
    assert sorted(service.temp.iterdir()) == [spooled, spooled.with_name(spooled.name + ".job")], \
        "the job and its record; the refused jobs left nothing"
    records = service.records()
    assert ("warn", "morvik::serviceutil::ipp", "Missing session info, is frontend running?") in records
    assert ("warn", "morvik::serviceutil::ipp", "Missing requesting-user-name attribute") in records
    # The job taken in was announced to the print server over the channel, by this client, as it came; the
    # refused ones were not.
    service.channel.wait_for(lambda: service.channel.received("HeartBeat"), "heartbeat")
    [beat] = [e.HeartBeat for e in service.channel.received("HeartBeat")]
    assert beat.uuid == CLIENT
    assert abs(beat.timestamp.instant - time.time() * 1000) < 600_000


def test_a_body_cut_off_in_the_document_is_an_error_and_leaves_no_file(service):
    attributes = (b"\x01\x01\x00\x02\x00\x00\x00\x01\x01"
                  b"\x47\x00\x12attributes-charset\x00\x05utf-8"
                  b"\x48\x00\x1battributes-natural-language\x00\x02en"
                  b"\x42\x00\x14requesting-user-name\x00\x04jdoe\x03")
    head = (f"POST /ipp/{PORT_ID} HTTP/1.1\r\nHost: 127.0.0.1:{service.web_port}\r\n"
            f"Content-Type: application/ipp\r\nContent-Length: {len(attributes) + 1_000_000}\r\n\r\n").encode()
    with socket.create_connection(("127.0.0.1", service.web_port), timeout=30) as s:
        s.sendall(head + attributes + b"%PDF-1.7\n" + b"x" * 300_000)
        s.shutdown(socket.SHUT_WR)
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
    assert answer.startswith(b"HTTP/1.1 500"), answer[:200]
    assert answer.endswith(b"Request body ended early")
    service.wait_for_record("error", "morvik::serviceutil::ipp", "I/O error: Request body ended early")
    assert list(service.temp.iterdir()) == []
