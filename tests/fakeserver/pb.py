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
    for module in _load().values():
        if hasattr(module, name):
            return getattr(module, name)
    raise KeyError(name)


def filled(msg):
    """The message with every required field it lacks set to its default, so that it can be sent."""
    for field in msg.DESCRIPTOR.fields:
        if field.message_type is not None:
            if field.label == field.LABEL_REPEATED:
                for item in getattr(msg, field.name):
                    filled(item)
            elif msg.HasField(field.name) or field.label == field.LABEL_REQUIRED:
                filled(getattr(msg, field.name))
        elif field.label == field.LABEL_REQUIRED and not msg.HasField(field.name):
            setattr(msg, field.name, field.default_value)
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
