"""The print intake and the IPC socket while bad clients attack the web server and the IPC socket. The service
runs with a low limit of open descriptors, so that a few hundred connections are more than it could hold:
while each attack holds, a normal Print-Job (ipptool) and an IPC request as root are still answered."""

import socket
import struct
import subprocess
import threading
from pathlib import Path

import pytest

from intake_service import jobs, session, start_intake
from ipc_service import Client, pack

HERE = Path(__file__).parent
PORT_ID = 12
WEB = "morvik::actor::web"
# Raised to the hard limit at start-up; the web server's caps leave a quarter (at least 128) to the rest.
DESCRIPTORS = (64, 256)
ATTACKERS = 300
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"


def h2_frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def literal(name, value):
    """An HPACK literal field without indexing (short names and values)."""
    return b"\x00" + bytes([len(name)]) + name + bytes([len(value)]) + value


def request_block(port, method, path):
    return (literal(b":method", method) + literal(b":scheme", b"http") + literal(b":path", path)
            + literal(b":authority", f"127.0.0.1:{port}".encode()) + literal(b"content-type", b"application/ipp"))


@pytest.fixture(scope="module")
def service(tmp_path_factory):
    tmp_path = tmp_path_factory.mktemp("bad-clients")
    running = start_intake(tmp_path, [session("jdoe")], config="max-job-size = 1048576\n", nofile=DESCRIPTORS)
    yield running
    running.kill()


def print_job(service, tmp_path):
    """A normal Print-Job through ipptool: it must be answered successful-ok, and its job reach document input."""
    document = tmp_path / "report.pdf"
    document.write_bytes(b"%PDF-1.7\n" + b"x" * 10_000 + b"\n%%EOF\n")
    before = len(jobs(service))
    done = subprocess.run(["ipptool", "-T", "30", "-t", "-f", str(document), "-d", "owner=jdoe",
                           f"ipp://127.0.0.1:{service.web_port}/ipp/{PORT_ID}", str(HERE / "print-job.test")],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr
    service.wait_for(lambda: len(jobs(service)) > before, "the job at document input", timeout=30)


def ipc_request(service):
    with Client(service.socket) as client:
        client.sock.settimeout(30)
        reply = client.ask("GetServiceConfig")
    assert "Success" in reply, reply


def test_the_descriptor_limit_is_raised_and_the_connections_capped_below_it(service):
    service.wait_for_record("debug", "zepmorvik::executor", "Open descriptor limit raised from 64 to 256")
    service.wait_for_record("debug", WEB, "Web server takes at most 128 connections, 96 from one address")


@pytest.mark.parametrize("attack", ["an HTTP/2 header block that never ends", "half an HTTP/1.1 head"])
def test_connections_that_never_finish_a_head_starve_nobody(service, tmp_path, attack):
    held = []
    try:
        for _ in range(ATTACKERS):
            s = socket.create_connection(("127.0.0.1", service.web_port), timeout=30)
            if attack.startswith("an HTTP/2"):
                block = request_block(service.web_port, b"POST", f"/ipp/{PORT_ID}".encode())
                s.sendall(PREFACE + h2_frame(4, 0, 0) + h2_frame(1, 0, 1, block[:12]))  # HEADERS, no END_HEADERS
            else:
                s.sendall(f"POST /ipp/{PORT_ID} HTTP/1.1\r\nHost: 127.0.0.1:{service.web_port}\r\n".encode())
            held.append(s)
        print_job(service, tmp_path)
        ipc_request(service)
        assert any(m.startswith("Web connections at their limit") for _, t, m in service.records()
                   if t == "morvik::websupport"), "the attack reached the web server's caps"
    finally:
        for s in held:
            s.close()


def read_h2_answer(s, stream):
    """The frames of the stream up to its END_STREAM, as (type, flags, payload)."""
    buffered, frames = b"", []
    while True:
        while len(buffered) >= 9 and len(buffered) >= 9 + int.from_bytes(buffered[:3], "big"):
            length = int.from_bytes(buffered[:3], "big")
            kind, flags, sid = buffered[3], buffered[4], int.from_bytes(buffered[5:9], "big") & 0x7FFFFFFF
            payload, buffered = buffered[9:9 + length], buffered[9 + length:]
            if sid == stream and kind in (0, 1):
                frames.append((kind, flags, payload))
                if flags & 1:
                    return frames
        chunk = s.recv(65536)
        if not chunk:
            return frames
        buffered += chunk


def test_an_ipp_head_sent_a_byte_at_a_time_holds_up_no_other_request(service, tmp_path):
    # 60 KB of attributes in one-byte HTTP/2 DATA frames: within the stream's first window, so that the sender
    # needs no WINDOW_UPDATE.
    attributes = (b"\x01\x01\x00\x0b\x00\x00\x00\x01\x01" + b"\x47\x00\x12attributes-charset\x00\x05utf-8"
                  + b"\x48\x00\x1battributes-natural-language\x00\x02en" + b"\x02")
    while len(attributes) < 60_000:
        attributes += b"\x44\x00\x09x-padding\x00\x20" + b"k" * 32
    attributes += b"\x03"
    frames = b"".join(h2_frame(0, 0, 1, attributes[i:i + 1]) for i in range(len(attributes)))
    block = request_block(service.web_port, b"POST", f"/ipp/{PORT_ID}".encode())
    with socket.create_connection(("127.0.0.1", service.web_port), timeout=120) as s:
        sender = threading.Thread(target=s.sendall, args=(PREFACE + h2_frame(4, 0, 0) + h2_frame(1, 4, 1, block)
                                                          + frames + h2_frame(0, 1, 1),))
        sender.start()
        try:
            print_job(service, tmp_path)
            ipc_request(service)
        finally:
            sender.join(timeout=120)
        answer = read_h2_answer(s, 1)
    body = b"".join(payload for kind, _, payload in answer if kind == 0)
    assert body[2:4] == b"\x00\x00" and body[4:8] == b"\x00\x00\x00\x01", "Get-Printer-Attributes answered ok"


def test_undecodable_ipc_frames_close_their_connection_and_cannot_flood_the_log(service):
    def warnings():
        return [m for level, target, m in service.records()
                if target == "zepipc::ipc" and m.startswith("Deserialization error: ")]

    def closed(client):
        try:
            return client.reply_bytes() is None
        except ConnectionResetError:
            return True

    before = len(warnings())
    for _ in range(50):
        with Client(service.socket) as client:
            client.sock.settimeout(30)
            for _ in range(10):
                try:
                    client.send_raw(b"\xa3Foo" + b"x" * 800)
                except (BrokenPipeError, ConnectionResetError):
                    break
            assert closed(client), "the connection is closed after a few undecodable frames"
    ipc_request(service)
    assert 0 < len(warnings()) - before <= 5, "at most five warnings a minute for one user"


def test_a_job_larger_than_the_limit_is_refused_and_leaves_nothing(service):
    attributes = (b"\x01\x01\x00\x02\x00\x00\x00\x07\x01" + b"\x47\x00\x12attributes-charset\x00\x05utf-8"
                  + b"\x48\x00\x1battributes-natural-language\x00\x02en"
                  + b"\x42\x00\x14requesting-user-name\x00\x04jdoe\x03")
    document = b"%PDF-1.7\n" + b"x" * (2 * 1024 * 1024)
    head = (f"POST /ipp/{PORT_ID} HTTP/1.1\r\nHost: 127.0.0.1:{service.web_port}\r\n"
            f"Content-Type: application/ipp\r\nContent-Length: {len(attributes) + len(document)}\r\n\r\n").encode()
    answer = b""
    with socket.create_connection(("127.0.0.1", service.web_port), timeout=30) as s:
        try:
            s.sendall(head + attributes + document)
        except (BrokenPipeError, ConnectionResetError):
            pass  # answered early: the rest of the document is not wanted
        try:
            while chunk := s.recv(65536):
                answer += chunk
        except ConnectionResetError:
            pass
    assert answer.startswith(b"HTTP/1.1 200"), answer[:200]
    body = answer.partition(b"\r\n\r\n")[2]
    assert body[2:4] == b"\x04\x09", "client-error-request-entity-too-large"
    service.wait_for_record("warn", "morvik::serviceutil::ipp",
                            "Job refused: its document is larger than the 1048576 bytes a job may have")
    taken = {Path(j["file_path"]) for j in jobs(service)}
    assert set(service.temp.iterdir()) == taken | {path.with_suffix(".job") for path in taken}, \
        "only the jobs taken, each with its record"
