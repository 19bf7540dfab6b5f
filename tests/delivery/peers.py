"""Printers written for the delivery tests, each a thread on a free loopback port that records what it got.

``TcpSink``   a raw socket printer (port 9100's protocol): keeps every byte and each job's bytes, closes when the
              sender has half-closed, or keeps the connection open (``close=False``), or holds a job's
              connection until the test lets it go (``hold``).
``LpdStub``   an RFC 1179 line printer daemon: records the commands and files, and answers each step with
              the acknowledgement the test chooses (``acks``), or hangs up or stays silent at one.
``IppStub``   an IPP printer over HTTP or HTTPS (a self-signed certificate made with openssl): answers
              Get-Printer-Attributes with the printer-state and printer-state-reasons the test sets, and
              both operations with the IPP or HTTP status the test sets; records each request's headers,
              attributes and the document after them. Its IPP reading and writing is its own, a second
              opinion on the service's codec.
"""

import http.server
import socket
import ssl
import struct
import subprocess
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from frames import read_exactly  # noqa: E402


class _Server:
    def __init__(self):
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self.connections = 0
        self._thread.start()

    def _accept(self):
        while True:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def close(self):
        # shutdown first: a thread blocked in accept() would keep the socket listening past a bare close().
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class TcpSink(_Server):
    """``jobs`` holds the bytes of each connection that brought any (a readiness probe brings none), in order;
    ``got_job`` is set when one has come in whole. With ``hold`` (a threading.Event) a job's connection is
    closed only once it is set, and ``released`` counts the jobs closed since."""

    def __init__(self, close=True, hold=None):
        self.received = bytearray()
        self.done = threading.Event()
        self.jobs = []
        self.got_job = threading.Event()
        self.released = 0
        self._close = close
        self._hold = hold
        self._kept = []
        super().__init__()

    def _serve(self, conn):
        job = bytearray()
        while True:
            chunk = conn.recv(1 << 16)
            if not chunk:
                break
            self.received += chunk
            job += chunk
        if job:
            self.jobs.append(bytes(job))
            self.got_job.set()
            if self._hold is not None:
                self._hold.wait(60)
                self.released += 1
        if self._close:
            conn.close()
        else:
            self._kept.append(conn)
        self.done.set()


def _read_line(conn):
    line = bytearray()
    while not line.endswith(b"\n"):
        b = conn.recv(1)
        if not b:
            return None
        line += b
    return bytes(line)


class LpdStub(_Server):
    """Steps, in order: "job" (receive-job), "control-command", "control-file", "data-command", "data-file".

    ``acks`` maps a step to the byte to answer it with (b"\\0" when not named), or to "hang-up" (close the
    connection instead) or "silent" (answer nothing and keep the connection)."""

    def __init__(self, acks=None):
        self.acks = dict(acks or {})
        self.lines = []       # every command line, as bytes
        self.files = {}       # file name -> contents
        self.queue = None
        self.done = threading.Event()
        self._kept = []
        super().__init__()

    def _answer(self, conn, step):
        ack = self.acks.get(step, b"\0")
        if ack == "hang-up":
            conn.close()
            return False
        if ack == "silent":
            self._kept.append(conn)
            return False
        conn.sendall(ack)
        return ack == b"\0"

    def _serve(self, conn):
        try:
            line = _read_line(conn)
            if line is None:
                return
            self.lines.append(line)
            self.queue = line[1:-1].decode()
            if not self._answer(conn, "job"):
                return
            while True:
                line = _read_line(conn)
                if line is None:
                    break
                self.lines.append(line)
                kind = "control" if line[0] == 2 else "data"
                size, name = line[1:-1].split(b" ", 1)
                if not self._answer(conn, f"{kind}-command"):
                    return
                body = read_exactly(conn, int(size) + 1)
                if body is None:
                    break
                assert body[-1] == 0, "a file ends with a zero byte"
                self.files[name.decode()] = body[:-1]
                if not self._answer(conn, f"{kind}-file"):
                    return
            conn.close()
        finally:
            self.done.set()


# --- IPP, as the stub reads and writes it (RFC 8010) ---------------------------------------------------------

def parse_ipp(body):
    """(version, code, request id, [(group tag, name, value tag, value bytes)], offset of the data)."""
    version, code, request_id = body[0:2], struct.unpack(">H", body[2:4])[0], struct.unpack(">i", body[4:8])[0]
    pos, group, attributes, name = 8, None, [], None
    while True:
        tag = body[pos]
        pos += 1
        if tag == 0x03:
            return version, code, request_id, attributes, pos
        if tag < 0x10:
            group = tag
            continue
        n = struct.unpack(">H", body[pos:pos + 2])[0]
        name = body[pos + 2:pos + 2 + n].decode() or name
        pos += 2 + n
        v = struct.unpack(">H", body[pos:pos + 2])[0]
        attributes.append((group, name, tag, body[pos + 2:pos + 2 + v]))
        pos += 2 + v


def ipp_attribute(tag, name, value):
    if isinstance(value, str):
        value = value.encode()
    elif isinstance(value, int):
        value = struct.pack(">i", value)
    return bytes([tag]) + struct.pack(">H", len(name)) + name.encode() + struct.pack(">H", len(value)) + value


class IppStub:
    def __init__(self, tls_dir=None):
        self.printer_state = 3
        self.reasons = [(0x44, "none")]          # (value tag, text) of each printer-state-reasons value
        self.status = {0x000B: 0x0000, 0x0002: 0x0000}  # IPP status per operation id
        self.http_status = 200
        self.requests = []                       # dicts: path, headers, version, code, attributes, data
        stub = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                body = self._body()
                version, code, request_id, attributes, data_at = parse_ipp(body)
                stub.requests.append({"path": self.path, "headers": dict(self.headers.items()), "version": version,
                                      "code": code, "attributes": attributes, "data": body[data_at:]})
                if stub.http_status != 200:
                    self.send_response(stub.http_status)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                answer = stub._answer(code, request_id)
                self.send_response(200)
                self.send_header("Content-Type", "application/ipp")
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

            def _body(self):
                if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
                    data = bytearray()
                    while True:
                        size = int(self.rfile.readline().split(b";")[0], 16)
                        if size == 0:
                            while self.rfile.readline() not in (b"\r\n", b""):
                                pass
                            return bytes(data)
                        data += self.rfile.read(size)
                        self.rfile.readline()
                return self.rfile.read(int(self.headers.get("Content-Length", 0)))

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        if tls_dir is not None:
            key, cert = tls_dir / "key.pem", tls_dir / "cert.pem"
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key),
                            "-out", str(cert), "-days", "1", "-subj", "/CN=127.0.0.1"],
                           check=True, capture_output=True)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            self._server.socket = context.wrap_socket(self._server.socket, server_side=True)
        self.port = self._server.server_address[1]
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def _answer(self, operation, request_id):
        out = b"\x01\x01" + struct.pack(">Hi", self.status.get(operation, 0), request_id)
        out += b"\x01" + ipp_attribute(0x47, "attributes-charset", "utf-8")
        out += ipp_attribute(0x48, "attributes-natural-language", "en")
        if operation == 0x000B:
            out += b"\x04" + ipp_attribute(0x23, "printer-state", self.printer_state)
            for i, (tag, text) in enumerate(self.reasons):
                out += ipp_attribute(tag, "" if i else "printer-state-reasons", text)
            out += ipp_attribute(0x34, "media-col-default", b"") + ipp_attribute(0x4A, "", "media-size-name")
            out += ipp_attribute(0x44, "", "iso_a4_210x297mm") + ipp_attribute(0x37, "", b"")
        elif operation == 0x0002:
            out += b"\x02" + ipp_attribute(0x21, "job-id", 42) + ipp_attribute(0x23, "job-state", 3)
        return out + b"\x03"

    def close(self):
        self._server.shutdown()
        self._server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
