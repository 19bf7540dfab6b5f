"""A fake of the print server for the system tests, on loopback.

It serves the channel (``FakeChannel``, channel.py: TLS frames of ``REnvelope``, the hello, a recorder,
scripted replies, answer tables for the client's requests keyed by request kind, the server's own requests,
the chunks of a file transfer either way, hostile frames and connection control) and the REST API over HTTPS: ``FakeServer`` listens on port 7300 (the API's port on every server
host) of a loopback address of its own, presents a certificate of a test CA that it makes with the openssl
command line, records every request and answers as the test scripts it::

    from fakeserver import fake_server  # noqa: F401 (a fixture)

    def test_register(fake_server):
        fake_server.answer("PUT", "/api/v1/server", json={"errorCode": 0})
        ...   # run the client with primary-address fake_server.host, trusting fake_server.ca_file
        request = fake_server.requests[0]
        assert request.form == [("serverid", ...), ...]

Parallel tests get different loopback addresses, so the fixed port never collides. ``unreachable_host()``
names a loopback address where nothing listens. Each request records its query and headers in order, its
chunks and its multipart parts (``request.parts``); an answer can be delayed, dripped, cut off or withheld
(``Answer``). Run as a program (``/usr/bin/python3 tests/fakeserver/rest.py``) the same server, with the
channel on the same host (its port in the first line's ``channel_port``), takes its script over a small
control API, for peers that are not Python: the REST answers, and under ``/channel/`` the hello, raw frames,
drop, refuse, come_back, stop_reading and resume_reading, the answer rows of the client's requests
(``/channel/answer``), and ``GET /channel/envelopes`` and ``GET /channel/requests``.
"""

from .channel import FakeChannel, frame, request_kind
from .rest import Answer, FakeServer, Part, Request, client_environment, fake_server, unreachable_host
from .tls import TestCA

__all__ = ["Answer", "FakeChannel", "FakeServer", "frame", "Part", "Request", "request_kind", "TestCA", "client_environment", "fake_server",
           "unreachable_host"]
