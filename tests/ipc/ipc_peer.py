"""IPC peers written with python3-msgpack, runnable under another user.

As a program (so that setpriv can run it as someone else)::

    python3 ipc_peer.py serve <socket> <reply hex>
        Listens on <socket>, prints "ready", takes one connection, reads one frame, writes the reply
        bytes as they are (frames or not) and closes. Prints the request as JSON: {"request": <value>},
        or {"request": null} when the client wrote nothing.
    python3 ipc_peer.py send <socket> <payload hex>
        Connects, writes the payload as one frame, ends its sending half and reads until the other
        end closes. Prints
        {"answer": <hex>}, {"answer": null} when the other end closed leaving the frame unread, or
        {"refused": <error name>} when the connect fails.

As a module: the frame helpers and ``as_user``, which runs such a program under another user.
"""

import json
import os
import shutil
import socket
import sys
import tempfile

import msgpack

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from frames import frame, read_frame  # noqa: E402,F401

NOBODY = 65534


def pack(value):
    return msgpack.packb(value, use_bin_type=True)


def unpack(payload):
    return msgpack.unpackb(payload, raw=False, strict_map_key=False)


def read_to_end(sock):
    data = b""
    while chunk := sock.recv(65536):
        data += chunk
    return data


def shared_dir():
    """A fresh directory that every user may enter and write in (the pytest folders are private)."""
    path = tempfile.mkdtemp(prefix="vorta-ipc-", dir="/tmp")
    os.chmod(path, 0o1777)
    # The peer runs from there as other users, with the frame reader it imports beside it.
    here = os.path.dirname(os.path.abspath(__file__))
    for source in (os.path.join(here, "ipc_peer.py"), os.path.join(here, os.pardir, "frames.py")):
        target = os.path.join(path, os.path.basename(source))
        shutil.copy(source, target)
        os.chmod(target, 0o644)
    return path


def as_user(uid, directory, *args):
    """The command line running this module's program from `directory` as `uid`."""
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", sys.executable,
            os.path.join(directory, "ipc_peer.py"), *args]


def serve(path, reply):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as listener:
        listener.bind(path)
        listener.listen(1)
        print("ready", flush=True)
        connection, _ = listener.accept()
        with connection:
            request = read_frame(connection)
            if request is not None:
                connection.sendall(reply)
    print(json.dumps({"request": None if request is None else unpack(request)}), flush=True)


def send(path, payload):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        try:
            sock.connect(path)
        except OSError as error:
            print(json.dumps({"refused": type(error).__name__}), flush=True)
            return
        try:
            sock.sendall(frame(payload))
            sock.shutdown(socket.SHUT_WR)  # as a notifying sender closes: the listener sees the end
            answer = read_to_end(sock).hex()
        except (BrokenPipeError, ConnectionResetError):
            answer = None  # closed with the frame unread
        print(json.dumps({"answer": answer}), flush=True)


if __name__ == "__main__":
    command, path, data = sys.argv[1:4]
    {"serve": serve, "send": send}[command](path, bytes.fromhex(data))
