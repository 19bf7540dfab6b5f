"""The Python modules of the project's .proto files, made with protoc once per process, so that the fakes
decode and encode with an implementation independent of ours."""

import importlib
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
PROTO_ROOT = ROOT / "proto"
SCHEMA_DIR = PROTO_ROOT / "com" / "kls" / "trqng" / "domain"

_lock = threading.Lock()
_modules = None
_temp = None


def remoting():
    """The module of the envelope's messages (REnvelope, RServerHello ...)."""
    return _load()["remoting"]


def message(name):
    """The class of any message of the package, by its name."""
    found = _classes.get(name)
    if found is None:
        for module in _load().values():
            if hasattr(module, name):
                found = _classes.setdefault(name, getattr(module, name))
                break
        else:
            raise KeyError(name)
    return found


# The answers of a scripted server are made anew for each request: the class by name, and the required fields
# of each message type, are found once.
_classes = {}
_required = {}


def _required_fields(descriptor):
    """The names of a message type's required message fields, and its required scalars with their defaults."""
    found = _required.get(descriptor)
    if found is None:
        messages = tuple(f.name for f in descriptor.fields
                         if f.label == f.LABEL_REQUIRED and f.message_type is not None)
        scalars = tuple((f.name, f.default_value) for f in descriptor.fields
                        if f.label == f.LABEL_REQUIRED and f.message_type is None)
        found = _required.setdefault(descriptor, (messages, scalars))
    return found


def filled(msg):
    """The message with every required field it lacks set to its default, so that it can be sent."""
    messages, scalars = _required_fields(msg.DESCRIPTOR)
    present = set()
    # The fields set (a message has few of its many optional ones), then the required ones that are not.
    for field, value in msg.ListFields():
        if field.message_type is None or field.is_extension:
            continue
        present.add(field.name)
        if field.label == field.LABEL_REPEATED:
            for item in value:
                filled(item)
        else:
            filled(value)
    for name in messages:
        if name not in present:
            filled(getattr(msg, name))
    for name, default in scalars:
        if not msg.HasField(name):
            setattr(msg, name, default)
    return msg


def make(kind, **fields):
    """A message of the kind with the fields given and every other required field at its default."""
    return filled(message(kind)(**fields))


def _load():
    global _modules, _temp
    with _lock:
        if _modules is None:
            _temp = tempfile.TemporaryDirectory(prefix="vorta-pb-")
            protos = sorted(SCHEMA_DIR.glob("*.proto"))
            subprocess.run(["protoc", f"-I{PROTO_ROOT}", f"-I{ROOT / 'src'}", f"--python_out={_temp.name}",
                            str(ROOT / "src" / "wire" / "options.proto"), *map(str, protos)], check=True)
            sys.path.insert(0, _temp.name)
            _modules = {p.stem: importlib.import_module(f"com.kls.trqng.domain.{p.stem}_pb2") for p in protos}
        return _modules
