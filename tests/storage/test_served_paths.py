"""Chunk serving reaches only the service's own documents: what the server names must be a regular file inside
<data>/documents or <data>/temp, reached through no link."""

import json
import os
import subprocess
import uuid

import pytest

from conftest import program


@pytest.fixture
def data(tmp_path):
    data = tmp_path / "data"
    document = str(uuid.uuid4())
    (tmp_path / "job").write_bytes(b"%PDF")
    done = subprocess.run([str(program("storage_probe")), "store", data, document, tmp_path / "job", "encrypted"],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr  # private/ and its secret exist now
    (data / "temp").mkdir(exist_ok=True)
    (data / "temp" / "spool one").write_bytes(b"spooled job")
    (tmp_path / "outside").write_bytes(b"not the service's")
    os.symlink(tmp_path / "outside", data / "temp" / "link-out")
    os.symlink(data / "private" / "aad", data / "temp" / "link-secret")
    # Links that stay inside: no link below documents/ and temp/ is followed.
    os.symlink(data / "temp" / "spool one", data / "temp" / "link-in")
    (data / "documents").mkdir(exist_ok=True)
    os.symlink(data / "temp", data / "documents" / "link-dir")
    return data


def serve(data, uri, cwd=None):
    out = data.parent / "chunk"
    if out.exists():
        out.unlink()
    done = subprocess.run([str(program("storage_probe")), "serve", data, "0", uri, out], capture_output=True, text=True,
                          timeout=60, cwd=cwd)
    assert done.returncode == 0, done.stderr
    answer = json.loads(done.stdout)
    if "error" not in answer:
        answer["data"] = out.read_bytes()
    return answer, done.stderr


def test_own_temporary_files_are_served(data):
    for uri in [str(data / "temp" / "spool one"), "file://" + str(data / "temp" / "spool%20one"), "spool one"]:
        answer, _ = serve(data, uri, cwd=data / "temp")
        assert answer == {"num": 0, "size": 11, "data": b"spooled job"}, uri


@pytest.mark.parametrize("uri", [
    "../private/aad",
    "link-out",
    "link-secret",
    "link-in",
    "{data}/documents/link-dir/spool one",
    "/etc/passwd",
    "file:///etc/passwd",
    "{data}/private/aad",
    "file://{data}/private/aad",
    "{data}/temp/../private/aad",
    "file://{data}/temp/%2e%2e/private/aad",
    "{outside}",
])
def test_everything_else_is_refused(data, uri):
    uri = uri.format(data=data, outside=data.parent / "outside")
    answer, log = serve(data, uri, cwd=data / "temp")
    assert answer == {"error": "IoError"}
    assert "Read chunk error: " in log
