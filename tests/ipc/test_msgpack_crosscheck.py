"""The IPC codecs against python3-msgpack, an independent MessagePack implementation.

Frames go through a socket pair to zepipc_codec_probe, which decodes each payload with our readers and
answers with the value encoded again by our writers (or the decoding error's text). Python writes the
frames (records as arrays and as maps keyed by name or position, variants by name or index) and reads
what comes back.
"""

import socket
import struct
import subprocess
import threading
import uuid

import pytest

from conftest import program
from ipc_peer import frame, pack, unpack

DOC = uuid.UUID("3f2504e0-4f89-11d3-9a0c-0305e82c3301").bytes
INSTALL = uuid.UUID("00000000-0000-0000-0000-000000000001").bytes


def read_frames(sock):
    data = b""
    while chunk := sock.recv(65536):
        data += chunk
    frames = []
    while data:
        (length,) = struct.unpack(">I", data[:4])
        frames.append(data[4:4 + length])
        data = data[4 + length:]
    return frames


def exchange(kind, payloads, chunks=None):
    """Sends the payloads as frames (in `chunks` pieces when given) and returns the answers."""
    ours, theirs = socket.socketpair()
    with ours:
        with theirs:
            probe = subprocess.Popen([str(program("zepipc_codec_probe")), kind], stdin=theirs,
                                     stderr=subprocess.PIPE)
        wire = b"".join(frame(p) for p in payloads)

        def send():
            for piece in chunks(wire) if chunks else [wire]:
                ours.sendall(piece)
            ours.shutdown(socket.SHUT_WR)

        # The answers are read while the frames go out: neither side may wait on a full socket.
        sender = threading.Thread(target=send)
        sender.start()
        answers = read_frames(ours)
        sender.join()
    _, errors = probe.communicate(timeout=60)
    assert probe.returncode == 0, errors.decode()
    assert len(answers) == len(payloads)
    return answers


def echoed(kind, payloads, chunks=None):
    """What our writer wrote for each decoded payload; fails on a decoding error."""
    result = []
    for payload, answer in zip(payloads, exchange(kind, payloads, chunks)):
        assert answer[:1] == b"\x00", f"{payload.hex()}: {answer[1:].decode()}"
        result.append(answer[1:])
    return result


def errors(kind, payloads):
    answers = exchange(kind, payloads)
    assert all(a[:1] == b"\x01" for a in answers), answers
    return [a[1:].decode() for a in answers]


TOKEN = ["access", "id", None, 3600]
SESSION = ["jdoe", "john", -3, 501, 2, "print.example", "acme", list(range(192, 256))]

# Every message variant as our writers write it: unit variants by name, data variants as a one-entry
# map holding the record's array.
MESSAGES = [
    "Login", "Logout", "Kill", "ServerOnline", "ServerOffline", "PrintFinished", "DriverSyncFinished",
    "PrinterSyncFinished", "PrinterDeleteFinished",
    {"TokenAcquired": TOKEN},
    "ServerError", "PrinterError", "DocumentError", "ConfigurationError", "DriverSyncError", "PrinterSyncError",
    "PrinterDeleteError", "AccountError", "InternalError", "UserError",
    {"SyncSession": SESSION},
    "GetServiceConfig",
    {"GetAccount": ["print.example", "acme"]},
    {"SyncDriver": ["Postscript"]},
    {"SyncPrinters": [501, True, None, "A4", False]},
    {"DeleteSession": [501]},
    "DeletePrinters",
    {"RefreshToken": ["print.example", "acme", "refresh", "john"]},
    "GetLogs",
    {"Authenticate": ["print.example", "acme", "IdToken", "", "eyJ.e30.c2ln"]},
    "GetServices",
    {"GetDocuments": [7]},
    {"OutputDocument": [7, DOC, -12, True]},
    {"DeleteDocument": [4294967295, DOC]},
    {"GetOutputPorts": [0]},
]

FIELDS = {
    "TokenAcquired": ["access_token", "id_token", "refresh_token", "expires_in"],
    "SyncSession": ["session_user", "user_name", "provider_id", "session_id", "storage_type", "gateway",
                    "account_domain", "signature"],
    "GetAccount": ["gateway_address", "account_domain"],
    "SyncDriver": ["driver_type"],
    "SyncPrinters": ["session_id", "color", "duplex", "paper_size", "offline"],
    "DeleteSession": ["session_id"],
    "RefreshToken": ["gateway_address", "account_domain", "refresh_token", "user_name"],
    "Authenticate": ["gateway_address", "account_domain", "credentials_type", "user_id", "password"],
    "GetDocuments": ["session_id"],
    "OutputDocument": ["session_id", "uuid", "output_port_id", "retain"],
    "DeleteDocument": ["session_id", "uuid"],
    "GetOutputPorts": ["session_id"],
}
NAMES = [m if isinstance(m, str) else next(iter(m)) for m in MESSAGES]
INDEX = {name: i if i < 20 else i + 1 for i, name in enumerate(NAMES)}


def test_every_message_survives_both_codecs():
    payloads = [pack(m) for m in MESSAGES]
    assert [unpack(e) for e in echoed("message", payloads)] == MESSAGES
    assert echoed("message", payloads) == payloads


def test_messages_written_as_maps_and_by_index():
    variants = []
    for message in MESSAGES:
        if isinstance(message, str):
            variants.append((message, [{message: None}, INDEX[message]]))
            continue
        (name, record), = message.items()
        fields = FIELDS[name]
        by_name = {f: v for f, v in reversed(list(zip(fields, record)))}
        by_position = {i: v for i, v in reversed(list(enumerate(record)))}
        with_extra = {"not_a_field": [{"nested": [1, 2]}], 99: "skipped", **by_name}
        variants.append((message, [{INDEX[name]: record}, {name: by_name}, {name: by_position},
                                   {name: with_extra}]))
    payloads = [pack(form) for _, forms in variants for form in forms]
    expected = [pack(message) for message, forms in variants for _ in forms]
    assert echoed("message", payloads) == expected


def test_optional_fields_left_out_of_a_map():
    sync, = echoed("message", [pack({"SyncPrinters": {"session_id": 5}})])
    assert unpack(sync) == {"SyncPrinters": [5, None, None, None, None]}
    token, = echoed("token", [pack({"Success": {"access_token": "a", "expires_in": -5}})])
    assert unpack(token) == {"Success": ["a", None, None, -5]}


CONFIG = [DOC, "print.example", "acme", "Channel", INSTALL, True,
          {"lang": "de-DE", "limits": [1, -2, 2.5, None], "nested": {"on": True}},
          "http://127.0.0.1:7311/oidc/authorize", "http://127.0.0.1:7311/oidc/callback", False]

REPLIES = [
    ("unit", {"Success": None}),
    ("unit", {"Failure": 403}),
    ("service_config", {"Success": CONFIG}),
    ("service_config", {"Success": CONFIG[:6] + [None] + CONFIG[7:]}),
    ("service_config", {"Failure": 65535}),
    ("account_info", {"Success": [12, "Acme", 2, ["acme.example", "acme.test"]]}),
    ("account_info", {"Failure": 404}),
    ("user_info", {"Success": [1, 2, 3, "john", TOKEN]}),
    ("user_info", {"Success": [1, 2, 3, "john", None]}),
    ("printers", {"Success": []}),
    ("printers", {"Success": [[7, "Office", "ipp://127.0.0.1:7311/ipp/7", True, None, False, "A4"],
                              [8, "Lab", "ipp://127.0.0.1:7311/ipp/8", False, True, None, None]]}),
    ("token", {"Success": TOKEN}),
    ("logs", {"Success": list(b"2024-01-01 INFO started\n\xff\x00")}),
    ("logs", {"Success": []}),
    ("services", {"Success": [["storage", 3, 5_000_000_000, -1], ["print", 1, -7, 2]]}),
    ("services", {"Failure": 502}),
]


@pytest.mark.parametrize("kind", sorted({kind for kind, _ in REPLIES}))
def test_replies_survive_both_codecs(kind):
    replies = [reply for k, reply in REPLIES if k == kind]
    payloads = [pack(r) for r in replies]
    assert echoed(kind, payloads) == payloads
    # The same replies with the variant given by index.
    by_index = [pack({0 if "Success" in r else 1: next(iter(r.values()))}) for r in replies]
    assert echoed(kind, by_index) == payloads


def test_reply_records_as_maps():
    config_fields = ["client_id", "server_address", "account_domain", "operation_mode", "install_id", "online",
                     "client_config", "oidc_authorize_url", "oidc_callback_url", "registered"]
    config_map = dict(reversed(list(zip(config_fields, CONFIG))))
    partial, full, = echoed("service_config", [pack({"Success": {"online": True}}), pack({"Success": config_map})])
    assert unpack(partial) == {"Success": [bytes(16), "", "", "Api", bytes(16), True, None, "", "", False]}
    assert unpack(full) == {"Success": CONFIG}

    printer = {"set_paper_size": "A4", "uri": "u", "name": "n", "id": 7, "set_default": True}
    printers, = echoed("printers", [pack({"Success": [printer]})])
    assert unpack(printers) == {"Success": [[7, "n", "u", True, None, None, "A4"]]}


def test_framing_in_pieces_and_back_to_back():
    payloads = [pack(m) for m in MESSAGES] + [pack({"SyncSession": SESSION[:7] + [list(range(256)) * 300]})]
    one_byte_at_first = lambda wire: [wire[:1], wire[1:2], wire[2:7], wire[7:]]
    assert echoed("message", payloads, chunks=one_byte_at_first) == payloads


def test_decoding_errors_reach_the_peer_as_text():
    found = errors("message", [
        pack({"Login": None, "Logout": None}),
        pack("login"),
        pack(36),
        pack("TokenAcquired"),
        pack({"OutputDocument": [7, DOC[:15], 1, True]}),
        pack({"SyncSession": SESSION[:7] + [DOC]}),
        pack({"DeleteSession": {"session_id": 1, 0: 2}}),
        pack({"GetAccount": {"gateway_address": "gw"}}),
        b"",
    ])
    assert found == [
        "array had incorrect length, expected 2",
        found[1],
        "invalid value: integer `36`, expected variant index 0 <= i < 36",
        "invalid type: unit variant, expected newtype variant",
        "UUID parsing failed: invalid length: expected 16 bytes, found 15",
        "invalid type: byte array, expected a sequence",
        "duplicate field `session_id`",
        "missing field `account_domain`",
        "IO error while reading marker: unexpected end of data",
    ]
    assert found[1].startswith("unknown variant `login`, expected one of `Login`, `Logout`")
    assert errors("unit", [pack({"Success": 0})]) == ["invalid type: integer `0`, expected unit"]
