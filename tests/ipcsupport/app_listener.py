"""An app's socket written with python3-msgpack: binds the path given, prints "ready", then for every
connection prints "connection" and one JSON line per frame it carried ({"message": <the decoded value>});
when its standard input closes it takes the connections still waiting, prints "end" and exits.

    setpriv --reuid=<uid> ... python3 app_listener.py /dir/zepclient-<uid>.local
"""

import json
import os
import select
import socket
import struct
import sys

import msgpack


def serve(connection):
    print("connection", flush=True)
    connection.settimeout(10)
    data = b""
    while True:
        try:
            chunk = connection.recv(65536)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    connection.close()
    while len(data) >= 4:
        (length,) = struct.unpack(">I", data[:4])
        payload, data = data[4:4 + length], data[4 + length:]
        value = msgpack.unpackb(payload, raw=False)
        print(json.dumps({"message": value}), flush=True)


def main(path):
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(16)
    print("ready", flush=True)
    while True:
        ready, _, _ = select.select([listener, sys.stdin], [], [])
        if listener in ready:
            serve(listener.accept()[0])
        if sys.stdin in ready and not os.read(sys.stdin.fileno(), 1024):
            break
    listener.setblocking(False)
    while True:
        try:
            connection, _ = listener.accept()
        except BlockingIOError:
            break
        connection.setblocking(True)
        serve(connection)
    print("end", flush=True)


if __name__ == "__main__":
    main(sys.argv[1])
