"""Our codec against an independent encoder of the same schema.

Python modules are built from the project's .proto files with protoc at test time; well-formed
messages of every type of the package are built with python3-protobuf and encoded by it, then decoded
and re-encoded by our codec (through the helper domain_pb_reencode), and both encodings must be
byte for byte the same. Map entries never hold a default key or value here: python3-protobuf writes
those, our encoder leaves them out on purpose.
"""

import importlib
import pathlib
import random
import struct
import subprocess
import sys
import zlib

import pytest

from conftest import SOURCE_DIR, program

from google.protobuf import descriptor as pbd

PACKAGE = "com.kls.trqng.domain"
PROTO_ROOT = SOURCE_DIR / "proto"
SCHEMA_DIR = PROTO_ROOT / "com" / "kls" / "trqng" / "domain"

INT32 = [0, 1, -1, 127, 128, 300, 2**31 - 1, -(2**31)]
INT64 = [0, 1, -1, 2**31, 2**53 + 1, 2**63 - 1, -(2**63)]
TEXTS = ["", "a", "akka://ZEP/dummy", "Grüße", "日本語", "\U0001F5A8 printer", "line\nbreak"]
BLOBS = [b"", b"\x00", b"\xff\xfe", bytes(range(40))]
MAX_DEPTH = 4


@pytest.fixture(scope="module")
def modules(tmp_path_factory):
    """The python modules of the schema, generated into a temporary directory."""
    out = tmp_path_factory.mktemp("pb")
    protos = sorted(SCHEMA_DIR.glob("*.proto"))
    assert protos, f"no schema files under {SCHEMA_DIR}"
    subprocess.run(["protoc", f"-I{PROTO_ROOT}", f"-I{SOURCE_DIR / 'src'}", f"--python_out={out}",
                    str(SOURCE_DIR / "src" / "wire" / "options.proto"), *map(str, protos)], check=True)
    sys.path.insert(0, str(out))
    try:
        return [importlib.import_module(f"com.kls.trqng.domain.{p.stem}_pb2") for p in protos]
    finally:
        sys.path.remove(str(out))


@pytest.fixture(scope="module")
def message_classes(modules):
    classes = {}
    for module in modules:
        for name, desc in module.DESCRIPTOR.message_types_by_name.items():
            classes[name] = getattr(module, name)
    return classes


def is_default_record(msg):
    """Whether our codec holds msg as the default record: required fields at their defaults, nothing
    else present (such a map value is left out of its entry)."""
    for field, value in msg.ListFields():
        if field.label != pbd.FieldDescriptor.LABEL_REQUIRED:
            return False
        if field.message_type is not None:
            if not is_default_record(value):
                return False
        elif value != field.default_value:
            return False
    return True


class Filler:
    """Builds well-formed messages: every required field set, the rest chosen by the shape."""

    def __init__(self, seed, shape, member=None):
        self.rng = random.Random(seed)
        self.shape = shape  # "required": only what must be there; "full": every field; "random"
        self.member = member  # the union member to choose in the outermost message

    def want(self):
        return {"required": False, "full": True}.get(self.shape, self.rng.random() < 0.5)

    def scalar(self, field, nonzero=False):
        t = field.type
        if t == pbd.FieldDescriptor.TYPE_INT32:
            return self.rng.choice(INT32[1:] if nonzero else INT32)
        if t == pbd.FieldDescriptor.TYPE_INT64:
            return self.rng.choice(INT64[1:] if nonzero else INT64)
        if t == pbd.FieldDescriptor.TYPE_BOOL:
            return True if nonzero else self.rng.choice([False, True])
        if t == pbd.FieldDescriptor.TYPE_STRING:
            return self.rng.choice(TEXTS[1:] if nonzero else TEXTS)
        if t == pbd.FieldDescriptor.TYPE_BYTES:
            return self.rng.choice(BLOBS[1:] if nonzero else BLOBS)
        raise AssertionError(f"{field.full_name}: unexpected type {t}")

    def fill(self, msg, depth=0):
        desc = msg.DESCRIPTOR
        deep = depth >= MAX_DEPTH
        for oneof in desc.oneofs:
            forced = self.member if depth == 0 and self.member in oneof.fields else None
            if forced is None and (deep or not (self.shape == "full" or self.want())):
                continue
            member = forced or oneof.fields[self.rng.randrange(len(oneof.fields))]
            self.set_single(msg, member, depth)
        for field in desc.fields:
            if field.containing_oneof is not None:
                continue
            if field.label == pbd.FieldDescriptor.LABEL_REPEATED:
                if deep or self.shape == "required":
                    continue
                count = 2 if self.shape == "full" else self.rng.randrange(3)
                if field.message_type is not None and field.message_type.GetOptions().map_entry:
                    self.fill_map(msg, field, count, depth)
                else:
                    container = getattr(msg, field.name)
                    for _ in range(count):
                        if field.message_type is not None:
                            self.fill(container.add(), depth + 1)
                        else:
                            container.append(self.scalar(field))
            elif field.label == pbd.FieldDescriptor.LABEL_REQUIRED or (not deep and self.want()):
                self.set_single(msg, field, depth)
        return msg

    def set_single(self, msg, field, depth):
        if field.message_type is not None:
            sub = getattr(msg, field.name)
            sub.SetInParent()
            self.fill(sub, depth + 1)
        else:
            setattr(msg, field.name, self.scalar(field))

    def fill_map(self, msg, field, count, depth):
        key_field, value_field = field.message_type.fields_by_name["key"], field.message_type.fields_by_name["value"]
        container = getattr(msg, field.name)
        for _ in range(count):
            key = self.scalar(key_field, nonzero=True)
            if value_field.message_type is not None:
                Filler(self.rng.randrange(1 << 16), "full").fill(container[key])
                assert not is_default_record(container[key]), field.full_name
            else:
                container[key] = self.scalar(value_field, nonzero=True)


def samples(classes):
    """(name, python encoding) for several shapes of every message of the package, and one sample for
    each member of each union."""
    out = []

    def add(name, filler):
        msg = filler.fill(classes[name]())
        assert msg.IsInitialized(), f"{name}: {msg.FindInitializationErrors()}"
        out.append((name, msg.SerializeToString(deterministic=True)))

    for name in sorted(classes):
        for seed, shape in enumerate(["required", "full", "random", "random", "random"]):
            add(name, Filler(zlib.crc32(f"{name}/{seed}".encode()), shape))
        for oneof in classes[name].DESCRIPTOR.oneofs:
            for member in oneof.fields:
                add(name, Filler(zlib.crc32(f"{name}/{member.name}".encode()), "random", member))
    return out


def reencode(pairs):
    data = b"".join(struct.pack(">H", len(n)) + n.encode() + struct.pack(">I", len(b)) + b for n, b in pairs)
    result = subprocess.run([str(program("domain_pb_reencode"))], input=data, capture_output=True, timeout=300)
    assert result.returncode == 0, result.stderr.decode()
    answers, pos = [], 0
    out = result.stdout
    while pos < len(out):
        status, length = out[pos], struct.unpack(">I", out[pos + 1:pos + 5])[0]
        answers.append((status, out[pos + 5:pos + 5 + length]))
        pos += 5 + length
    assert len(answers) == len(pairs)
    return answers


def test_codec_knows_every_message_of_the_schema(message_classes):
    listed = subprocess.run([str(program("domain_pb_reencode")), "--list"], capture_output=True, text=True,
                            check=True).stdout.split()
    assert sorted(listed) == sorted(message_classes)


def test_every_message_reencodes_to_the_same_bytes(message_classes):
    pairs = samples(message_classes)
    mismatches = []
    for (name, expected), (status, answer) in zip(pairs, reencode(pairs)):
        if status != 0:
            mismatches.append(f"{name}: {answer.decode()}")
        elif answer != expected:
            mismatches.append(f"{name}: python {expected.hex()} ours {answer.hex()}")
    assert not mismatches, "\n".join(mismatches[:20])
