"""Our container against an independent implementation (zedf.py on python3-cryptography), both ways,
and the containers the document store writes, opened with the key derivation alone."""

import os
import subprocess
import uuid

import pytest

from conftest import program
import zedf

SIZES = [0, 1, 1000, zedf.CHUNK_SIZE, zedf.CHUNK_SIZE + 1, 2 * zedf.CHUNK_SIZE + zedf.CHUNK_SIZE // 2]
AAD = "c2VjcmV0IHNlY3JldCBzZWNyZXQgc2VjcmV0IHNlY3I="
KEY = "the account's key text"


def probe(*args, check=True):
    done = subprocess.run([str(program("storage_probe")), *map(str, args)], capture_output=True, text=True,
                          timeout=120)
    if check:
        assert done.returncode == 0, done.stderr
    return done


@pytest.mark.parametrize("size", SIZES)
def test_our_containers_open_in_python(tmp_path, size):
    plain = os.urandom(size)
    (tmp_path / "plain").write_bytes(plain)
    probe("seal", KEY, AAD, 17, tmp_path / "plain", tmp_path / "container")
    container = (tmp_path / "container").read_bytes()
    assert zedf.header(container) == (0, 17, zedf.CHUNK_SIZE)
    chunks = -(-size // zedf.CHUNK_SIZE)
    assert len(container) == 16 + size + chunks * (zedf.NONCE + zedf.TAG)
    assert zedf.open_container(KEY, AAD.encode(), container) == plain


@pytest.mark.parametrize("size,chunk_size,key_id", [(s, zedf.CHUNK_SIZE, 0) for s in SIZES] +
                         [(100_000, 4096, -3), (10, 10 * zedf.CHUNK_SIZE, 99)])
def test_python_containers_open_with_our_reader(tmp_path, size, chunk_size, key_id):
    plain = os.urandom(size)
    (tmp_path / "container").write_bytes(zedf.seal(KEY, AAD.encode(), plain, key_id, chunk_size))
    done = probe("open", KEY, AAD, tmp_path / "container", tmp_path / "out" / "plain")
    assert done.stdout.strip() == str(tmp_path / "out" / "plain")
    assert (tmp_path / "out" / "plain").read_bytes() == plain


def flip(data: bytes, at: int) -> bytes:
    return data[:at] + bytes([data[at] ^ 0x01]) + data[at + 1:]


def damaged_cases():
    plain = os.urandom(zedf.CHUNK_SIZE + 500)
    good = zedf.seal(KEY, AAD.encode(), plain)
    second = 16 + zedf.CHUNK_SIZE + zedf.NONCE + zedf.TAG
    big_chunk = bytearray(zedf.seal(KEY, AAD.encode(), b"x"))
    big_chunk[12:16] = (10 * zedf.CHUNK_SIZE + 1).to_bytes(4, "big")
    return {
        "nonce": (flip(good, 16), KEY, AAD),
        "ciphertext": (flip(good, 16 + zedf.NONCE + 12345), KEY, AAD),
        "tag": (flip(good, second - 1), KEY, AAD),
        "second chunk": (flip(good, second + 20), KEY, AAD),
        "magic": (b"ZEDX" + good[4:], KEY, AAD),
        "version": (good[:7] + b"\x01" + good[8:], KEY, AAD),
        "chunk size above 10 MiB": (bytes(big_chunk), KEY, AAD),
        "cut inside the last chunk": (good[:second + 27], KEY, AAD),
        "cut inside the header": (good[:10], KEY, AAD),
        "wrong key": (good, "another key", AAD),
        "wrong additional data": (good, KEY, "b3RoZXIgaW5zdGFsbGF0aW9u"),
    }


@pytest.mark.parametrize("name,case", list(damaged_cases().items()))
def test_damaged_containers_are_refused(tmp_path, name, case):
    container, key, aad = case
    (tmp_path / "container").write_bytes(container)
    done = probe("open", key, aad, tmp_path / "container", tmp_path / "plain", check=False)
    assert done.returncode == 1, name
    assert done.stderr.strip() == "Decryption failed"
    assert not (tmp_path / "plain").exists(), "no partial plaintext"


@pytest.mark.parametrize("encryption,server_key", [("encrypted", (17, "server key of account 5")),
                                                   ("encrypted", None), ("unknown", None)])
def test_the_stores_containers_open_with_the_key_derivation(tmp_path, encryption, server_key):
    data = tmp_path / "data"
    document = str(uuid.uuid4())
    plain = os.urandom(3 * zedf.CHUNK_SIZE + 7)
    (tmp_path / "job.pdf").write_bytes(plain)
    key_args = list(server_key) if server_key else []
    stored = probe("store", data, document, tmp_path / "job.pdf", encryption, *key_args).stdout.strip()
    assert stored == str(zedf.document_path(data / "private", document))
    assert not zedf.document_path(data / "documents", document).exists()
    assert os.stat(data / "private" / "aad").st_mode & 0o777 == 0o600
    assert os.stat(stored).st_mode & 0o777 == 0o600

    container = (tmp_path / stored).read_bytes()
    secret = zedf.secret_text(data)
    key_id, key_text = server_key if server_key else (0, secret)
    assert zedf.header(container) == (0, key_id, zedf.CHUNK_SIZE)
    assert zedf.open_container(key_text, secret.encode(), container) == plain

    loaded = probe("load", data, document, *key_args).stdout.strip()
    assert loaded == str(zedf.document_path(data / "temp", document))
    assert (tmp_path / loaded).read_bytes() == plain


def test_a_container_python_sealed_with_the_installation_key_loads(tmp_path):
    data = tmp_path / "data"
    document = str(uuid.uuid4())
    (tmp_path / "first").write_bytes(b"first")
    probe("store", data, str(uuid.uuid4()), tmp_path / "first", "encrypted")  # makes the secret
    secret = zedf.secret_text(data)
    plain = os.urandom(123_456)
    target = zedf.document_path(data / "private", document)
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_bytes(zedf.seal(secret, secret.encode(), plain))
    loaded = probe("load", data, document).stdout.strip()
    assert (tmp_path / loaded).read_bytes() == plain
