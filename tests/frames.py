"""Reading whole messages off a stream socket, for the tests' peers and doubles: the IPC peers, the print
server's channel double and the delivery stubs.

A frame is a four-byte big-endian length and that many bytes, as the IPC and the server channel both send
them."""

import struct


def frame(payload: bytes) -> bytes:
    return struct.pack(">I", len(payload)) + payload


def read_exactly(sock, n):
    """The next `n` bytes, or None when the stream ends before them."""
    data = bytearray()
    while len(data) < n:
        chunk = sock.recv(min(1 << 16, n - len(data)))
        if not chunk:
            return None
        data += chunk
    return bytes(data)


def read_frame(sock):
    """The next frame's payload, or None when the stream ends before it is whole."""
    header = read_exactly(sock, 4)
    if header is None:
        return None
    (length,) = struct.unpack(">I", header)
    return read_exactly(sock, length)
