"""A fake print service for the app's tests, written with python3-msgpack: the service's IPC socket, one
request frame and one reply frame per connection.

    python3 fake_service.py <socket> <script.json> <requests.jsonl>

The script (read again for every request, so a test may rewrite it between steps) maps a request variant's
name to a list of replies, used in turn, the last one for every later request:
{"Success": value}, {"Failure": code}, "close" (the connection closes without an answer) or "hold" (it stays
open without an answer until the service ends). A name the script does not hold gets {"Failure": 400}. In JSON values {"$bin": "<hex>"} stands for a binary value.
The key "$verify_key" (64 hex digits) makes the service check the Ed25519 signature of each SyncSession
with that public key (as the real service does, with python3-cryptography).

Each request is appended to the requests file as a JSON line, before the reply goes out: {"name": …,
"payload": …} plus "signature_ok" for a SyncSession.
"""

import hashlib
import json
import os
import socket
import struct
import sys
import threading

import msgpack
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "ipc"))
from ipc_peer import frame, read_frame  # noqa: E402


def from_json(value):
    if isinstance(value, dict):
        if set(value) == {"$bin"}:
            return bytes.fromhex(value["$bin"])
        return {k: from_json(v) for k, v in value.items()}
    if isinstance(value, list):
        return [from_json(v) for v in value]
    return value


def to_json(value):
    if isinstance(value, bytes):
        return {"$bin": value.hex()}
    if isinstance(value, dict):
        return {str(k): to_json(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [to_json(v) for v in value]
    return value


def signature_ok(session, key_hex):
    session_user, user_name, provider_id = session[0], session[1], session[2]
    digest = hashlib.sha256()
    digest.update(user_name.encode())
    if provider_id is not None:
        digest.update(struct.pack(">i", provider_id))
    digest.update(session_user.encode())
    try:
        Ed25519PublicKey.from_public_bytes(bytes.fromhex(key_hex)).verify(bytes(session[7]), digest.digest())
        return True
    except Exception:
        return False


class Service:
    def __init__(self, script, log):
        self.script, self.log = script, log
        self.used = {}
        self.lock = threading.Lock()

    def reply_for(self, name):
        with open(self.script) as f:
            script = json.load(f)
        replies = script.get(name, [{"Failure": 400}])
        key = (name, json.dumps(replies))
        index = self.used.get(key, 0)
        self.used[key] = index + 1
        return script, from_json(replies[min(index, len(replies) - 1)])

    def handle(self, connection):
        with connection:
            payload = read_frame(connection)
            if payload is None:
                return
            request = msgpack.unpackb(payload, raw=False, strict_map_key=False)
            name = request if isinstance(request, str) else next(iter(request))
            body = None if isinstance(request, str) else request[name]
            with self.lock:
                script, reply = self.reply_for(name)
                entry = {"name": name, "payload": to_json(body)}
                if name == "SyncSession" and "$verify_key" in script:
                    entry["signature_ok"] = signature_ok(body, script["$verify_key"])
                with open(self.log, "a") as f:
                    f.write(json.dumps(entry) + "\n")
            if reply == "close":
                return
            if reply == "hold":
                threading.Event().wait()
            data = msgpack.packb(reply, use_bin_type=True)
            try:
                connection.sendall(frame(data))
            except OSError:
                pass


def main():
    path, script, log = sys.argv[1:4]
    service = Service(script, log)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path + ".new")
    os.chmod(path + ".new", 0o666)
    listener.listen(64)
    os.rename(path + ".new", path)  # the socket appears ready to serve
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=service.handle, args=(connection,), daemon=True).start()


if __name__ == "__main__":
    main()
