"""The print server's channel: a TLS listener on a loopback address of its own, carrying length-prefixed
``REnvelope`` frames, framed and decoded with python3-protobuf over the project's .proto files.

    channel = FakeChannel(tmp_path / "channel", require_client_cert=True)
    channel.hello = "accept"            # or "refuse", "silent", ("late", seconds)
    ... run vortad with primary-address channel.host and primary-port channel.port, trusting channel.ca_file
    channel.wait_for(lambda: channel.hellos, "a client hello")
    channel.send_raw(b"\\x00\\x00\\x00\\x00")    # hostile frames go as raw bytes
    channel.drop()                        # the connections are cut; channel.refuse() / channel.come_back()
    channel = FakeChannel(tmp_path / "channel", delay=0.02)   # a server 20 ms of round trip away

Every envelope received is recorded (``envelopes``: (connection number, REnvelope)), with the client
certificate's subject of each connection (``client_subjects``). Replies are scripted by content kind
(``reply[kind] = function(envelope) -> REnvelope or None``). ``stop_reading()`` stops taking frames, so that
the client's writes back up.

The client's requests (deliveries that are no response) are answered from a table keyed by request kind: the
message's kind ("RetrievePrimaryServerUuid") or, for a mid-level request, "MidLevelRequest/" and its request
type ("MidLevelRequest/GetServices"). A row is a list of answers, each an ``RRemoteDeliveryMessage`` or a
function of the request delivery that returns one; each goes back as a reply delivery to the request's sender:

    channel.answer("MidLevelRequest/GetServices", services_response)   # one answer
    channel.answer("MidLevelRequest/GetServices")                      # no answer at all
    channel.answer("ChunkRequest", first, second)                      # two answers
    channel.answer("MidLevelRequest/FindAccountById", wrong_kind)      # whatever the test wants
    channel.wait_for(lambda: channel.requests("MidLevelRequest/GetServices"), "the service query")

A kind without a row gets no answer, nor does a request for which an answer function returns None. Every request is recorded (``requests(kind)``: the RRemoteDelivery
messages), and with the times it came and its answers went (``exchanges()``: ``Exchange`` records).

``delay`` (seconds, 0 by default) holds every answer back that long after its frame came, as a server a round
trip away: the frames that come meanwhile are read and held back each their own delay, so that requests sent
side by side are answered side by side, and answers go in the order their frames came. The server's own requests to the client go with ``ask(message)``, which returns the sender path
whose reply ``responses(path)`` then lists.

Files move in chunks of ``CHUNK_SIZE``, chunk n from the byte n × CHUNK_SIZE, the first empty chunk ending a
transfer. The server's side of both directions:

    channel.answer("ChunkRequest", channel.serve_chunks(content))    # the client downloads `content`
    fetched = channel.fetch("file:///data/temp/ab/ab....content")   # the server fetches a file of the client's
    fetched = channel.fetch_at_once(uri, 8)                         # chunks 0 to 7 asked all at once
    fetched.data, fetched.sizes, fetched.error                        # error: the error chunk's code, or None
"""

import socket
import ssl
import struct
import sys
import threading
import time
import uuid as uuid_module
from pathlib import Path

from . import pb
from .rest import _random_loopback
from .tls import TestCA

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from frames import frame  # noqa: E402

SERVER_UUID = "5e3f1c2a-7b4d-4e8f-9a01-23456789abcd"
APPLICATION = "ZEP print server"
CHUNK_SIZE = 1 << 20
CHUNK_ERRORS = {0: "NotFound", 1: "IoError", 2: "InternalError"}


class Exchange:
    """One request of the client's: its kind, the delivery, when it came and when each answer went (monotonic
    seconds; no answer: a tell, or a request left unanswered)."""

    def __init__(self, kind, delivery, received):
        self.kind = kind
        self.delivery = delivery
        self.received = received
        self.answered = []

    def __repr__(self):
        return f"Exchange({self.kind}, {self.received:.3f}, {self.answered})"


def round_trips_in_series(exchanges):
    """The longest chain of answered requests each of which came after an answer to the one before it went: the
    round trips a client waited for one after another. Requests sent side by side count once; a tell (no answer)
    counts nothing, as nothing waits for it."""
    answered = sorted((e for e in exchanges if e.answered), key=lambda e: e.received)
    depths = []
    for n, exchange in enumerate(answered):
        before = [depths[m] for m in range(n) if answered[m].answered[0] <= exchange.received]
        depths.append(1 + max(before, default=0))
    return max(depths, default=0)


def request_kind(delivery) -> str:
    """The key of a request in the answer table: the message's kind, for a mid-level request with its type."""
    kind = delivery.message.WhichOneof("message_type") or "Unknown"
    if kind == "MidLevelRequest":
        kind += "/" + (delivery.message.MidLevelRequest.WhichOneof("request_type") or "Unknown")
    return kind


class Fetched:
    """What a fetch got: the reassembled bytes, each non-empty chunk's size, the replies, the error if any."""

    def __init__(self, transfer_id):
        self.transfer_id = transfer_id
        self.data = b""
        self.sizes = []
        self.replies = []
        self.error = None

    def place(self, n, reply):
        """Takes the reply to chunk request n; False once it ends the transfer (empty, an error, no chunk)."""
        self.replies.append(reply)
        if reply.WhichOneof("message_type") != "ChunkResponse":
            self.error = reply.WhichOneof("message_type")
            return False
        response = reply.ChunkResponse
        if response.WhichOneof("result") == "Error":
            self.error = CHUNK_ERRORS.get(response.Error, "Unknown")
            return False
        data = response.Data.data
        if not data:
            return False
        offset = n * CHUNK_SIZE  # Python integers: no truncation however large the file
        content = bytearray(self.data)
        if len(content) < offset + len(data):
            content.extend(bytes(offset + len(data) - len(content)))  # a short chunk before shows as a gap
        content[offset:offset + len(data)] = data
        self.data = bytes(content)
        self.sizes.append(len(data))
        return True


class FakeChannel:
    def __init__(self, directory, ca=None, require_client_cert=False, host=None, port=0, delay=0.0):
        self.directory = directory
        self.delay = delay
        self.ca = ca or TestCA(directory / "ca")
        self.ca_file = self.ca.cert
        self.pb = pb.remoting()
        self.hello = "accept"
        self.reply = {}
        self.answers = {}
        self.envelopes = []
        self._exchanges = []
        self.client_subjects = []
        self.connections = 0
        self.errors = []
        self.reading = threading.Event()
        self.reading.set()
        self._lock = threading.Lock()
        self._open = []  # the TLS sockets of live connections
        self._listener = None
        self.host = host
        self.port = port
        self._listen()
        cert, key = self.ca.issue("channel", self.host, "localhost")
        self._tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._tls.load_cert_chain(cert, key)
        if require_client_cert:
            self._tls.verify_mode = ssl.CERT_REQUIRED
            self._tls.load_verify_locations(self.ca_file)

    # --- the listener ---

    def _listen(self):
        for _ in range(100):
            host = self.host or _random_loopback()
            listener = socket.socket()
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                listener.bind((host, self.port))
            except OSError:
                listener.close()
                if self.host:
                    raise
                continue
            listener.listen(16)
            self.host, self.port = listener.getsockname()[:2]
            self._listener = listener
            threading.Thread(target=self._accept, args=(listener,), daemon=True).start()
            return
        raise AssertionError("no free loopback address")

    def _accept(self, listener):
        while True:
            try:
                raw, _ = listener.accept()
            except OSError:
                return  # closed
            threading.Thread(target=self._serve, args=(raw,), daemon=True).start()

    def refuse(self):
        """New connections are refused from now on (the listener closes); live ones stay."""
        listener, self._listener = self._listener, None
        if listener:
            try:
                listener.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread; close alone would not
            except OSError:
                pass
            listener.close()

    def come_back(self):
        """Listens again on the same address and port."""
        if not self._listener:
            self._listen()

    def drop(self):
        """Ends every live connection at once, without a TLS close: the client sees its connection cut."""
        with self._lock:
            live, self._open = self._open, []
        for conn in live:
            try:
                # Shut down rather than closed: the connection's thread is inside recv on it, and a close
                # alone would leave the connection open until that returns.
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                socket.socket.shutdown(conn, socket.SHUT_RDWR)
            except OSError:
                pass

    def client_config(self, tmp_path, data, uuid, extra=""):
        """tmp_path / "vortad.toml" for a `vortad` registered already with this double: the uuid file in `data`,
        the client's key store from the double's CA, [core] with the double's address and port, then `extra`
        (more lines of [core])."""
        data.mkdir(parents=True, exist_ok=True)
        (data / "uuid").write_text(uuid)
        store = self.ca.keystore("vortad-client", "store pw")
        config = tmp_path / "vortad.toml"
        config.write_text("[core]\n"
                          f'primary-address = "{self.host}"\n'
                          f"primary-port = {self.port}\n"
                          f'uuid = "{uuid}"\n'
                          f'keystore = "{store}"\n'
                          'keystore-password = "store pw"\n' + extra)
        return config

    def close(self):
        self.refuse()
        self.drop()

    def stop_reading(self):
        self.reading.clear()

    def resume_reading(self):
        self.reading.set()

    # --- one connection ---

    def _serve(self, raw):
        # As a real server's channel does: an answer is not held back for the acknowledgement of the one before
        # (Nagle's algorithm), which the client may delay by 40 ms when two requests went side by side.
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            conn = self._tls.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError) as error:
            self.errors.append(str(error))
            raw.close()
            return
        with self._lock:
            self.connections += 1
            number = self.connections
            self._open.append(conn)
            peer = conn.getpeercert()
            self.client_subjects.append(dict(x[0] for x in peer["subject"]) if peer else None)
        held = _HeldAnswers(self, conn)
        frames = _Frames(conn)
        parse = self.pb.REnvelope.FromString
        at_once = lambda answer, exchange=None: self._send_answer(conn, answer, exchange)  # noqa: E731
        try:
            while True:
                self.reading.wait()
                payload = frames.next()
                if payload is None:
                    return
                came = time.monotonic()
                envelope = parse(payload)
                with self._lock:
                    self.envelopes.append((number, envelope))
                self._answer(envelope, held.sender(came + self.delay) if self.delay > 0 else at_once)
        except (ssl.SSLError, OSError) as error:
            self.errors.append(str(error))
        finally:
            held.close()
            with self._lock:
                if conn in self._open:
                    self._open.remove(conn)
            conn.close()

    def _answer(self, envelope, send):
        kind = envelope.WhichOneof("content_type")
        if kind == "ClientHello":
            mode = self.hello
            if mode == "silent":
                return
            if isinstance(mode, tuple) and mode[0] == "late":
                time.sleep(mode[1])
            send(self.server_hello(mode != "refuse"))
        elif kind in self.reply:
            answer = self.reply[kind](envelope)
            if answer is not None:
                send(answer)
        elif kind == "RemoteDelivery" and not envelope.RemoteDelivery.is_response:
            request = envelope.RemoteDelivery
            exchange = Exchange(request_kind(request), request, time.monotonic())
            with self._lock:
                self._exchanges.append(exchange)
            for answer in self.answers.get(exchange.kind, []):
                message = answer(request) if callable(answer) else answer
                if message is None:  # a function's way of leaving the request unanswered
                    continue
                send(self._reply_envelope(request, message), exchange)

    def _send_answer(self, conn, envelope, exchange=None):
        self._write(conn, envelope)
        if exchange is not None:
            with self._lock:
                exchange.answered.append(time.monotonic())

    def _write(self, conn, envelope):
        data = frame(envelope.SerializeToString())
        with self._lock:
            conn.sendall(data)

    # --- building and sending ---

    def envelope(self, **content):
        e = self.pb.REnvelope(protocol_version=1, application_name=APPLICATION)
        for name, value in content.items():
            getattr(e, name).CopyFrom(value)
        return e

    def server_hello(self, accepted=True, uuid=SERVER_UUID):
        return self.envelope(ServerHello=self.pb.RServerHello(uuid=uuid, connection_accepted=accepted))

    def answer(self, kind, *answers):
        """Sets the row of a request kind: the answers, in order, to each request of that kind."""
        self.answers[kind] = list(answers)

    def message(self, **content):
        """An RRemoteDeliveryMessage with one member: message(ServerInfoResponse=...)."""
        m = self.pb.RRemoteDeliveryMessage()
        for name, value in content.items():
            if isinstance(value, str):
                setattr(m, name, value)
            else:
                getattr(m, name).CopyFrom(value)
        return m

    def _reply_envelope(self, request, message):
        """The envelope of the server's reply to a request delivery, its message copied into it once."""
        e = self.envelope()
        delivery = e.RemoteDelivery
        delivery.message.CopyFrom(message)
        delivery.target_host = request.sender_host
        delivery.target_actor_path = request.sender_actor_path
        delivery.sender_host = SERVER_UUID
        delivery.is_response = True
        return e

    def ask(self, message, sender_path=None, target_path="akka://ZEP/user/client"):
        """Sends the client a request of the server's; returns the sender path its reply is addressed to."""
        sender_path = sender_path or f"akka://ZEP/temp/{uuid_module.uuid4()}"
        self.send(self.envelope(RemoteDelivery=self.pb.RRemoteDelivery(
            message=message, target_host=self.client_host or SERVER_UUID, target_actor_path=target_path,
            sender_host=SERVER_UUID, sender_actor_path=sender_path, is_response=False)))
        return sender_path

    def ask_and_wait(self, message, what="the client's reply", timeout=120):
        """Sends the client a request of the server's and returns the message of its one reply."""
        path = self.ask(message)
        self.wait_for(lambda: self.responses(path), what, timeout)
        return self.responses(path)[0].message

    def fetch(self, uri, transfer_id=None, most=1 << 16):
        """Fetches the client's file `uri` as the server does: chunk requests 0, 1, 2 ... one at a time, each
        reply's bytes placed at its chunk's offset, until the first empty chunk or an error chunk."""
        fetched = Fetched(transfer_id or str(uuid_module.uuid4()))
        for n in range(most):
            reply = self.ask_and_wait(self._chunk_request(fetched.transfer_id, n, uri),
                                      f"the answer to chunk request #{n}")
            if not fetched.place(n, reply):
                break
        return fetched

    def fetch_at_once(self, uri, chunks, transfer_id=None):
        """Asks for chunks 0 .. chunks-1 all at once, as a server that keeps several requests in flight; each
        reply is placed at the offset of the chunk its request named, whatever order the replies came in."""
        fetched = Fetched(transfer_id or str(uuid_module.uuid4()))
        paths = [self.ask(self._chunk_request(fetched.transfer_id, n, uri)) for n in range(chunks)]
        self.wait_for(lambda: all(self.responses(path) for path in paths), "the answers to every chunk request", 120)
        for n, path in enumerate(paths):
            fetched.place(n, self.responses(path)[0].message)
        return fetched

    def _chunk_request(self, transfer_id, n, uri):
        return self.message(ChunkRequest=pb.message("RChunkRequest")(id=transfer_id, chunk_num=n, uri=uri))

    def serve_chunks(self, content, reply_id=None, error_at=None, error=1, drop_at=None):
        """An answer for the "ChunkRequest" row: chunk n of `content`, empty past its end. The reply carries
        the request's id unless `reply_id` names another (a hostile server's); chunk `error_at` is answered
        with the error code `error`; at chunk `drop_at` the connections are cut instead of an answer."""
        def answer(request):
            asked = request.message.ChunkRequest
            if asked.chunk_num == drop_at:
                self.drop()
                return None
            response = pb.message("RChunkResponse")(id=reply_id if reply_id is not None else asked.id)
            if asked.chunk_num == error_at:
                response.Error = error
            else:
                start = asked.chunk_num * CHUNK_SIZE
                response.Data.CopyFrom(pb.message("RChunkData")(num=asked.chunk_num,
                                                                 data=content[start:start + CHUNK_SIZE]))
            return self.message(ChunkResponse=response)
        return answer

    @property
    def client_host(self):
        hellos = self.hellos
        return hellos[-1].ClientHello.uuid if hellos else None

    def send(self, envelope):
        """Sends an envelope on every live connection."""
        self.send_raw(frame(envelope.SerializeToString()))

    def send_raw(self, data):
        with self._lock:
            live = list(self._open)
        for conn in live:
            with self._lock:
                conn.sendall(data)

    # --- what came ---

    def received(self, kind=None):
        with self._lock:
            return [e for _, e in self.envelopes if kind is None or e.WhichOneof("content_type") == kind]

    def requests(self, kind=None):
        """The client's requests (RRemoteDelivery), all or those of one request kind."""
        deliveries = [e.RemoteDelivery for e in self.received("RemoteDelivery") if not e.RemoteDelivery.is_response]
        return [d for d in deliveries if kind is None or request_kind(d) == kind]

    def exchanges(self):
        """Every request of the client's so far with its times, in the order they came (``Exchange``)."""
        with self._lock:
            return list(self._exchanges)

    def kinded_requests(self):
        """The client's requests with their kinds, as (kind, RRemoteDelivery) pairs."""
        return [(request_kind(d), d) for d in self.requests()]

    def responses(self, sender_path=None):
        """The client's replies (RRemoteDelivery), all or those to one request of the server's."""
        deliveries = [e.RemoteDelivery for e in self.received("RemoteDelivery") if e.RemoteDelivery.is_response]
        return [d for d in deliveries if sender_path is None or d.target_actor_path == sender_path]

    @property
    def hellos(self):
        return self.received("ClientHello")

    def live(self):
        with self._lock:
            return len(self._open)

    def wait_for(self, condition, what, timeout=60):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError(f"no {what} within {timeout} s; received {self.received()}")
            time.sleep(0.02)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class _Frames:
    """The frames of one connection, read off the socket a buffer at a time: a frame's head and a few small
    frames after it usually come in one read rather than one for the head and one for the rest."""

    def __init__(self, conn):
        self._conn = conn
        self._buffer = bytearray()

    def next(self):
        """The next frame's payload, or None when the stream ends before it is whole."""
        buffer = self._buffer
        while True:
            if len(buffer) >= 4:
                end = 4 + struct.unpack_from(">I", buffer)[0]
                if len(buffer) >= end:
                    payload = bytes(buffer[4:end])
                    del buffer[:end]
                    return payload
                wanted = end - len(buffer)
            else:
                wanted = 4 - len(buffer)
            chunk = self._conn.recv(min(max(wanted, 1 << 14), 1 << 16))
            if not chunk:
                return None
            buffer += chunk


class _HeldAnswers:
    """The answers of one connection held back until their time, written by a thread of their own in the order
    their frames came (one fixed delay: the order of their times)."""

    def __init__(self, channel, conn):
        self._channel = channel
        self._conn = conn
        self._queue = []
        self._ready = threading.Condition()
        self._closed = False
        self._thread = None

    def sender(self, due):
        def send(envelope, exchange=None):
            with self._ready:
                if self._thread is None:
                    self._thread = threading.Thread(target=self._run, daemon=True)
                    self._thread.start()
                self._queue.append((due, envelope, exchange))
                self._ready.notify()
        return send

    def close(self):
        with self._ready:
            self._closed = True
            self._ready.notify()

    def _run(self):
        while True:
            with self._ready:
                while True:
                    if self._closed:
                        return  # the connection ended: what is held back goes nowhere
                    if not self._queue:
                        self._ready.wait()
                        continue
                    wait = self._queue[0][0] - time.monotonic()
                    if wait <= 0:
                        _, envelope, exchange = self._queue.pop(0)
                        break
                    self._ready.wait(wait)  # or until the close
            try:
                self._channel._send_answer(self._conn, envelope, exchange)
            except (ssl.SSLError, OSError) as error:
                self._channel.errors.append(str(error))
                return
