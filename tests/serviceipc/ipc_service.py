"""A running ``vortad run`` with its IPC socket, and an app-side client of it written with python3-msgpack.

    keys = SessionKeys()                                       # a test key pair (python3-cryptography)
    service = start_ipc_service(tmp_path, fake_server, keys)   # api mode against the REST double
    reply = service.ask("GetServiceConfig")                    # {"Success": [...]} or {"Failure": code}
    reply = service.ask({"SyncSession": keys.signed(session(uid=0))})
    service.socket                                             # in a folder every user may enter

Requests are MessagePack values as the app writes them: a bare variant name, or {name: record as array}.
"""

import hashlib
import socket
import struct
import sys
from pathlib import Path

import msgpack
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

sys.path.insert(0, str(Path(__file__).parents[1] / "ipc"))
sys.path.insert(0, str(Path(__file__).parents[1] / "startup"))
from ipc_peer import frame, read_frame, shared_dir  # noqa: E402
from service import Service  # noqa: E402

DISPATCHER = "morvik::actor::dispatcher"


def pack(value):
    return msgpack.packb(value, use_bin_type=True)


def unpack(payload):
    return msgpack.unpackb(payload, raw=False, strict_map_key=False)


class SessionKeys:
    """An Ed25519 pair: the public half goes into the service's configuration, the private half signs."""

    def __init__(self):
        self.private = Ed25519PrivateKey.generate()
        self.public_hex = self.private.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw).hex()

    def signed(self, record):
        """The SessionInfo array `record` with its signature: SHA-256 of user_name, the provider id as 4
        big-endian bytes when there is one, and session_user, signed as the message."""
        session_user, user_name, provider_id = record[0], record[1], record[2]
        digest = hashlib.sha256(user_name.encode() + (b"" if provider_id is None else struct.pack(">i", provider_id))
                                + session_user.encode()).digest()
        return record[:7] + [list(self.private.sign(digest))]


def session(uid, session_user="jdoe", user_name="jdoe.print", provider_id=None, gateway="gateway.invalid"):
    """A SessionInfo as the app sends it (unsigned: the signature is empty)."""
    return [session_user, user_name, provider_id, uid, 1, gateway, "acme.example", []]


class Client:
    """One connection to the service socket; requests on it are answered in order."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(180)
        self.sock.connect(str(path))

    def send(self, request):
        self.sock.sendall(frame(pack(request)))

    def send_raw(self, payload):
        self.sock.sendall(frame(payload))

    def reply(self):
        payload = read_frame(self.sock)
        return None if payload is None else unpack(payload)

    def reply_bytes(self):
        return read_frame(self.sock)

    def ask(self, request):
        self.send(request)
        return self.reply()

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def write_config(tmp_path, keys=None, server=None, mode="Api", extra=""):
    config = tmp_path / "vortad.toml"
    lines = ["[core]", f'operation-mode = "{mode}"', 'account-domain = "acme.example"']
    if server is not None:
        lines.append(f'primary-address = "{server.host}"')
    if keys is not None:
        lines.append(f'session-verifying-key = "{keys.public_hex}"')
    config.write_text("\n".join(lines) + "\n" + extra)
    return config


def start_ipc_service(tmp_path, server=None, keys=None, *args, mode="Api", env=None, wait=True, bus=None, extra="",
                      directory=None):
    """vortad run with its socket in a folder every user may enter (a fresh one unless `directory` names one, as
    for a service started again); `server` the REST double it trusts; `extra` more lines of the configuration's
    [core] table."""
    directory = Path(directory or shared_dir())
    path = directory / "service.local"
    environment = dict(env or {})
    if server is not None:
        environment["SSL_CERT_FILE"] = str(server.ca_file)
    service = Service(tmp_path, "-c", write_config(tmp_path, keys, server, mode, extra), "--ipc-path", path, *args,
                      env=environment, bus=bus)
    service.socket = path
    service.shared = directory

    def ask(request):
        with Client(path) as client:
            return client.ask(request)

    service.ask = ask
    service.client = lambda: Client(path)
    if wait:
        service.wait_for_record("debug", DISPATCHER, "Started IPC service")
    return service
