"""The print server's REST API as a scripted HTTPS server on loopback (http.server and ssl).

It records every request as it arrived (method, path, the query in its order, the headers in theirs, the body,
whether it came chunked and the size of each chunk, and the parts of a multipart body, read as they stream in
so a large upload is never held in memory) and answers as scripted: any status, any body (malformed or
duplicate-key JSON included), after a delay, dripped slowly, cut off before its declared end, or not at all; a
request's body can be held midway and the connection then dropped (``hold_body``), as a server gone mid-upload.

In a test, ``FakeServer`` (or the ``fake_server`` fixture) is driven directly. As a program it serves the same
API to other processes (benchmarks, programs that are not Python) with a small control API over plain HTTP on
127.0.0.1::

    python3 tests/fakeserver/rest.py [directory]
    # prints one JSON line: {"host": ..., "port": 7300, "ca_file": ..., "control": "http://127.0.0.1:<port>"}
    # POST <control>/answer    {"method", "path", "status", "json" | "body_base64", "headers", "delay", ...}
    # GET  <control>/requests  the requests so far as JSON (bodies in base64, parts without their bytes)
    # POST <control>/reset     forgets the requests (and their large parts' files) and the scripted answers
    # ends when its standard input closes
"""

import base64
import hashlib
import json as jsonlib
import os
import random
import re
import socket
import ssl
import sys
import tempfile
import threading
import time
import warnings
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, HTTPServer, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import parse_qsl, urlsplit

try:
    import pytest
except ImportError:  # run as a program by a Python without pytest
    pytest = None

if __package__:
    from .tls import TestCA
else:  # run as a program
    sys.path.insert(0, str(Path(__file__).parent))
    from tls import TestCA

API_PORT = 7300
_KEEP_IN_MEMORY = 1 << 20  # larger part contents go to a file of the server's directory
_READ_PIECE = 1 << 16


@dataclass
class Part:
    """One part of a multipart/form-data body."""
    headers: list  # (name, value) in the order they came
    name: str = None
    filename: str = None  # None when the part has no filename parameter
    size: int = 0
    sha256: str = ""
    _data: bytes = b""
    _path: Path = None

    @property
    def content(self):
        return self._path.read_bytes() if self._path else self._data

    @property
    def text(self):
        return self.content.decode("utf-8")

    def header(self, name):
        values = [v for n, v in self.headers if n.lower() == name.lower()]
        return values[-1] if values else None

    def to_json(self):
        return {"name": self.name, "filename": self.filename, "headers": self.headers, "size": self.size,
                "sha256": self.sha256}


@dataclass
class Request:
    """One request as it arrived: the query and the form decoded, in their order, with repeats."""
    method: str
    path: str
    query: list
    headers: list  # (name, value) in the order they came
    body: bytes  # empty for a multipart body, whose parts are in `parts`
    raw_query: str = ""
    chunked: bool = False
    chunk_sizes: list = field(default_factory=list)
    parts: list = None  # the parts of a multipart/form-data body, else None
    body_size: int = 0

    @property
    def form(self):
        return parse_qsl(self.body.decode("latin-1"), keep_blank_values=True, encoding="utf-8")

    def header(self, name):
        """The value of the header, or None; names compare without case."""
        values = [v for n, v in self.headers if n.lower() == name.lower()]
        return values[-1] if values else None

    def to_json(self):
        return {"method": self.method, "path": self.path, "query": self.query, "raw_query": self.raw_query,
                "headers": self.headers, "body_base64": base64.b64encode(self.body).decode(),
                "chunked": self.chunked, "chunk_sizes": self.chunk_sizes, "body_size": self.body_size,
                "parts": None if self.parts is None else [p.to_json() for p in self.parts]}


class HeldBody:
    """A request whose body stops being read after `after` bytes (``reached`` is set), until ``release()``;
    then the connection drops, and the request was never taken: a server that went away mid-upload."""

    def __init__(self, after):
        self.after = after
        self.reached = threading.Event()
        self.released = threading.Event()

    def release(self):
        self.released.set()


@dataclass
class Answer:
    status: int = 200
    body: bytes = b""
    headers: dict = field(default_factory=lambda: {"Content-Type": "application/json"})
    delay: float = 0  # seconds before the answer's head
    drip: tuple = None  # (piece size, seconds between pieces): the body sent slowly
    cut: int = 0  # bytes of the declared body never sent: the connection closes early
    close: bool = False  # the connection closes with no answer at all
    chunked: bool = False  # the body sent in chunked encoding, without a length


def client_environment(trust=None, **extra):
    """This process's environment for a client of the fake: trusting the CA file `trust` (SSL_CERT_FILE) when
    given, no other trusted roots and no log level of its own, with `extra` on top."""
    env = {k: v for k, v in os.environ.items() if k not in ("VORTA_LOG", "SSL_CERT_FILE", "SSL_CERT_DIR")}
    if trust:
        env["SSL_CERT_FILE"] = str(trust)
    env.update(extra)
    return env


def _random_loopback():
    return f"127.{random.randint(1, 254)}.{random.randint(0, 255)}.{random.randint(1, 254)}"


def unreachable_host(port=API_PORT):
    """A loopback address where a connection to the port is refused."""
    for _ in range(100):
        host = _random_loopback()
        with socket.socket() as probe:
            if probe.connect_ex((host, port)) != 0:
                return host
    raise AssertionError("every loopback address tried has a listener")


_PARAMETER = re.compile(r';\s*([A-Za-z*]+)=(?:"([^"]*)"|([^;\s]*))')


def _disposition(value):
    """The name and filename parameters of a Content-Disposition value (quoted strings hold no quotes)."""
    params = {m.group(1).lower(): m.group(2) if m.group(2) is not None else m.group(3)
              for m in _PARAMETER.finditer(value)}
    return params.get("name"), params.get("filename")


class _MultipartReader:
    """Parses a multipart/form-data body fed in pieces; part contents stream to memory or a file."""

    def __init__(self, boundary, directory):
        self._delimiter = b"\r\n--" + boundary
        self._directory = directory
        self._buffer = b"\r\n"  # the first delimiter has no line break of its own
        self._state = "preamble"
        self._part = None
        self._hash = None
        self._file = None
        self.parts = []
        self.complete = False

    def feed(self, data):
        self._buffer += data
        while self._step():
            pass

    def _step(self):
        if self._state == "preamble":
            at = self._buffer.find(self._delimiter)
            if at < 0:
                self._buffer = self._buffer[-len(self._delimiter):]
                return False
            self._buffer = self._buffer[at + len(self._delimiter):]
            self._state = "after-delimiter"
            return True
        if self._state == "after-delimiter":
            if len(self._buffer) < 2:
                return False
            if self._buffer.startswith(b"--"):
                self._state, self.complete = "epilogue", True
                return False
            if not self._buffer.startswith(b"\r\n"):
                raise ValueError("no line break after a delimiter")
            self._buffer = self._buffer[2:]
            self._state = "headers"
            return True
        if self._state == "headers":
            end = self._buffer.find(b"\r\n\r\n")
            if end < 0:
                return False
            lines = self._buffer[:end].decode("utf-8").split("\r\n") if end else []
            self._buffer = self._buffer[end + 4:]
            headers = [tuple(part.strip() for part in line.split(":", 1)) for line in lines]
            name, filename = _disposition(dict((n.lower(), v) for n, v in headers).get("content-disposition", ""))
            self._part = Part(headers=headers, name=name, filename=filename)
            self._hash = hashlib.sha256()
            self._file = None
            self._state = "content"
            return True
        if self._state == "content":
            at = self._buffer.find(self._delimiter)
            if at < 0:
                keep = len(self._delimiter) - 1
                if len(self._buffer) > keep:
                    self._content(self._buffer[:-keep])
                    self._buffer = self._buffer[-keep:]
                return False
            self._content(self._buffer[:at])
            self._finish_part()
            self._buffer = self._buffer[at + len(self._delimiter):]
            self._state = "after-delimiter"
            return True
        self._buffer = b""  # epilogue
        return False

    def _content(self, data):
        part = self._part
        part.size += len(data)
        self._hash.update(data)
        if self._file is None and part.size > _KEEP_IN_MEMORY:
            handle, path = tempfile.mkstemp(dir=self._directory, prefix="part-")
            self._file = os.fdopen(handle, "wb")
            self._file.write(part._data)
            part._data, part._path = b"", Path(path)
        if self._file is not None:
            self._file.write(data)
        else:
            part._data += data

    def _finish_part(self):
        if self._file is not None:
            self._file.close()
        self._part.sha256 = self._hash.hexdigest()
        self.parts.append(self._part)


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def _body_pieces(self, request):
        """The body as it arrives, in pieces; records the chunks of a chunked body."""
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            request.chunked = True
            while True:
                line = self.rfile.readline(1024)
                if not line:
                    raise ConnectionError("the chunked body ends early")
                size = int(line.split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass  # trailers
                    return
                request.chunk_sizes.append(size)
                left = size
                while left:
                    data = self.rfile.read(min(left, _READ_PIECE))
                    if not data:
                        raise ConnectionError("a chunk ends early")
                    left -= len(data)
                    yield data
                self.rfile.readline(16)
        else:
            left = int(self.headers.get("Content-Length") or 0)
            while left:
                data = self.rfile.read(min(left, _READ_PIECE))
                if not data:
                    raise ConnectionError("the body ends early")
                left -= len(data)
                yield data

    def _serve(self):
        parts = urlsplit(self.path)
        request = Request(self.command, parts.path,
                          parse_qsl(parts.query, keep_blank_values=True, encoding="utf-8"),
                          list(self.headers.items()), b"", parts.query)
        content_type = self.headers.get("Content-Type") or ""
        multipart = None
        if content_type.lower().startswith("multipart/form-data"):
            boundary = content_type.partition("boundary=")[2].strip().strip('"')
            multipart = _MultipartReader(boundary.encode(), self.server.fake.directory)
        body = []
        held = self.server.fake._held.get((request.method, request.path))
        for piece in self._body_pieces(request):
            request.body_size += len(piece)
            if held and request.body_size >= held.after and not held.reached.is_set():
                held.reached.set()
                held.released.wait(300)
                raise ConnectionError("the connection dropped in the middle of the body")
            if multipart:
                multipart.feed(piece)
            else:
                body.append(piece)
        request.body = b"".join(body)
        if multipart:
            request.parts = multipart.parts
        answer = self.server.fake.record(request)
        self._answer(answer)

    def _answer(self, answer):
        if answer.delay:
            time.sleep(answer.delay)
        if answer.close:
            self.close_connection = True
            return
        self.send_response(answer.status)
        for name, value in answer.headers.items():
            self.send_header(name, value)
        if answer.chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(answer.body) + answer.cut))
        self.end_headers()
        body = answer.body
        if answer.chunked:
            body = b"".join(b"%x\r\n%s\r\n" % (len(body[i:i + 5]), body[i:i + 5]) for i in range(0, len(body), 5))
            body += b"" if answer.cut else b"0\r\n\r\n"
        if answer.drip:
            size, pause = answer.drip
            for i in range(0, len(body), size):
                self.wfile.write(body[i:i + size])
                self.wfile.flush()
                time.sleep(pause)
        else:
            self.wfile.write(body)
        if answer.cut:
            self.wfile.flush()
            self.close_connection = True

    do_GET = do_PUT = do_POST = do_DELETE = _serve

    def log_message(self, *args):
        pass


class _TlsServer(ThreadingHTTPServer):
    daemon_threads = True

    def get_request(self):
        # The handshake runs in the connection's own thread, so a client that refuses the certificate holds
        # nobody else up.
        connection, address = self.socket.accept()
        return self.tls.wrap_socket(connection, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        self.fake.errors.append(client_address)


class FakeServer:
    """HTTPS on port 7300 of a loopback address of its own (``host``, or the one given), with a certificate of
    ``ca`` (a new one unless given).

    ``tls_versions`` (minimum, maximum) narrows the TLS versions it accepts, to meet a client's floor."""

    def __init__(self, directory=None, port=API_PORT, tls_versions=None, host=None, ca=None):
        self._temp = None if directory else tempfile.TemporaryDirectory(prefix="vorta-fakeserver-")
        self.directory = Path(directory or self._temp.name)
        self.directory.mkdir(parents=True, exist_ok=True)
        self.ca = ca or TestCA(self.directory / "ca")
        self.ca_file = self.ca.cert
        self.requests = []
        self.errors = []  # connections that failed before a request, such as refused handshakes
        self._answers = {}
        self._held = {}
        self._lock = threading.Lock()
        self._server = _TlsServer((host, port), _Handler) if host else self._bind(port)
        self.host, self.port = self._server.server_address[:2]
        cert, key = self.ca.issue("server", self.host, "localhost")
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(cert, key)
        if tls_versions:
            tls.set_ciphers("DEFAULT:@SECLEVEL=0")  # the old versions need the old ciphers
            with warnings.catch_warnings():  # the old versions are deprecated, which is the point
                warnings.simplefilter("ignore", DeprecationWarning)
                tls.minimum_version, tls.maximum_version = tls_versions
        self._server.tls = tls
        self._server.fake = self
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    @staticmethod
    def _bind(port):
        for _ in range(100):
            try:
                return _TlsServer((_random_loopback(), port), _Handler)
            except OSError:
                continue  # another test holds this address
        raise AssertionError(f"no free loopback address for port {port}")

    @property
    def base_url(self):
        return f"https://{self.host}:{self.port}/api/v1"

    def answer(self, method, path, status=200, json=None, body=b"", headers=None, **how):
        """From now on requests of this method and path (a string, or a compiled pattern matching whole paths)
        get this answer (``how``: the other fields of ``Answer``). Others get 404 with no body."""
        if json is not None:
            body = jsonlib.dumps(json).encode()
        with self._lock:
            self._answers[(method, path)] = Answer(status, body, headers or {"Content-Type": "application/json"},
                                                   **how)

    def hold_body(self, method, path, after=1):
        """The next request of this method and path is held after `after` bytes of its body and then cut off
        (``HeldBody``); later ones are served as scripted."""
        held = HeldBody(after)
        with self._lock:
            self._held[(method, path)] = held
        return held

    def record(self, request):
        with self._lock:
            self.requests.append(request)
            found = self._answers.get((request.method, request.path))
            if found is None:
                # A path given as a pattern (re.compile) stands for every path it matches whole.
                found = next((answer for (method, path), answer in self._answers.items()
                              if method == request.method and not isinstance(path, str)
                              and path.fullmatch(request.path)), Answer(404, b"", {}))
            return found

    def reset(self):
        """Forgets the requests (and the files of their large parts) and the scripted answers."""
        with self._lock:
            for request in self.requests:
                for part in request.parts or []:
                    if part._path:
                        part._path.unlink(missing_ok=True)
            self.requests.clear()
            self._answers.clear()

    def close(self):
        for held in self._held.values():
            held.release()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()
        if self._temp:
            self._temp.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _fake_server(tmp_path):
    with FakeServer(tmp_path / "fakeserver") as server:
        yield server


fake_server = pytest.fixture(_fake_server, name="fake_server") if pytest else None


class _ControlHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def _reply(self, status, value=None):
        body = jsonlib.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/channel/envelopes":
            channel = self.server.channel
            envelopes = [{"connection": n, "kind": e.WhichOneof("content_type"),
                          "base64": base64.b64encode(e.SerializeToString()).decode()}
                         for n, e in list(channel.envelopes)]
            return self._reply(200, {"connections": channel.connections, "live": channel.live(),
                                     "client_subjects": channel.client_subjects, "envelopes": envelopes})
        if self.path == "/channel/requests":
            channel = self.server.channel
            return self._reply(200, [{"kind": kind, "base64": base64.b64encode(d.SerializeToString()).decode()}
                                     for kind, d in channel.kinded_requests()])
        if self.path != "/requests":
            return self._reply(404)
        fake = self.server.fake
        with fake._lock:
            requests = [r.to_json() for r in fake.requests]
        self._reply(200, requests)

    def do_POST(self):
        data = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        fake = self.server.fake
        if self.path == "/reset":
            fake.reset()
            return self._reply(200)
        if self.path.startswith("/channel/"):
            return self._channel(self.path[len("/channel/"):], jsonlib.loads(data or b"{}"))
        if self.path != "/answer":
            return self._reply(404)
        spec = jsonlib.loads(data or b"{}")
        how = {k: spec[k] for k in ("delay", "cut", "close", "chunked") if k in spec}
        if "drip" in spec:
            how["drip"] = tuple(spec["drip"])
        body = base64.b64decode(spec.get("body_base64", ""))
        fake.answer(spec["method"], spec["path"], status=spec.get("status", 200), json=spec.get("json"), body=body,
                    headers=spec.get("headers"), **how)
        self._reply(200)

    def _channel(self, action, spec):
        """The channel's control: hello {"mode": accept|refuse|silent, "late": seconds}, raw {"base64"},
        answer {"kind", "answers": [base64 of RRemoteDeliveryMessage, ...]}, drop, refuse, come_back,
        stop_reading, resume_reading."""
        channel = self.server.channel
        if action == "answer":
            answers = [channel.pb.RRemoteDeliveryMessage.FromString(base64.b64decode(a)) for a in spec.get("answers", [])]
            channel.answer(spec["kind"], *answers)
        elif action == "hello":
            channel.hello = ("late", spec["late"]) if "late" in spec else spec.get("mode", "accept")
        elif action == "raw":
            channel.send_raw(base64.b64decode(spec.get("base64", "")))
        elif action in ("drop", "refuse", "come_back", "stop_reading", "resume_reading"):
            getattr(channel, action)()
        else:
            return self._reply(404)
        return self._reply(200)

    def log_message(self, *args):
        pass


def main(argv):
    # Run as a program, this file is no package member: the channel comes from the package beside it.
    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
    from fakeserver.channel import FakeChannel

    with FakeServer(argv[1] if len(argv) > 1 else None) as fake, \
            FakeChannel(fake.directory / "channel", ca=fake.ca, host=fake.host) as channel:
        control = HTTPServer(("127.0.0.1", 0), _ControlHandler)
        control.fake = fake
        control.channel = channel
        threading.Thread(target=control.serve_forever, daemon=True).start()
        print(jsonlib.dumps({"host": fake.host, "port": fake.port, "ca_file": str(fake.ca_file),
                             "channel_port": channel.port,
                             "control": f"http://127.0.0.1:{control.server_address[1]}"}), flush=True)
        sys.stdin.read()  # until the caller closes it
        control.shutdown()
        control.server_close()


if __name__ == "__main__":
    main(sys.argv)
