"""The print server's REST API as a scripted HTTPS server on loopback (http.server and ssl)."""

import json as jsonlib
import random
import socket
import ssl
import tempfile
import threading
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

import pytest

from .tls import TestCA

API_PORT = 7300


@dataclass
class Request:
    """One request as it arrived: the query and the form decoded, in their order, with repeats."""
    method: str
    path: str
    query: list
    headers: list  # (name, value) in the order they came
    body: bytes
    raw_query: str = ""

    @property
    def form(self):
        return parse_qsl(self.body.decode("latin-1"), keep_blank_values=True, encoding="utf-8")

    def header(self, name):
        """The value of the header, or None; names compare without case."""
        values = [v for n, v in self.headers if n.lower() == name.lower()]
        return values[-1] if values else None


@dataclass
class Answer:
    status: int = 200
    body: bytes = b""
    headers: dict = field(default_factory=lambda: {"Content-Type": "application/json"})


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


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def _serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        parts = urlsplit(self.path)
        request = Request(self.command, parts.path,
                          parse_qsl(parts.query, keep_blank_values=True, encoding="utf-8"),
                          list(self.headers.items()), body, parts.query)
        answer = self.server.fake.record(request)
        self.send_response(answer.status)
        for name, value in answer.headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(answer.body)))
        self.end_headers()
        self.wfile.write(answer.body)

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
    """HTTPS on port 7300 of a loopback address of its own (``host``), with a certificate of ``ca``."""

    def __init__(self, directory=None, port=API_PORT):
        self._temp = None if directory else tempfile.TemporaryDirectory(prefix="vorta-fakeserver-")
        directory = directory or self._temp.name
        self.ca = TestCA(f"{directory}/ca")
        self.ca_file = self.ca.cert
        self.requests = []
        self.errors = []  # connections that failed before a request, such as refused handshakes
        self._answers = {}
        self._lock = threading.Lock()
        self._server = self._bind(port)
        self.host, self.port = self._server.server_address[:2]
        cert, key = self.ca.issue("server", self.host, "localhost")
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(cert, key)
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

    def answer(self, method, path, status=200, json=None, body=b"", headers=None):
        """From now on requests of this method and path get this answer. Others get 404 with no body."""
        if json is not None:
            body = jsonlib.dumps(json).encode()
        with self._lock:
            self._answers[(method, path)] = Answer(status, body, headers or {"Content-Type": "application/json"})

    def record(self, request):
        with self._lock:
            self.requests.append(request)
            return self._answers.get((request.method, request.path), Answer(404, b"", {}))

    def close(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()
        if self._temp:
            self._temp.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


@pytest.fixture
def fake_server(tmp_path):
    with FakeServer(tmp_path / "fakeserver") as server:
        yield server
