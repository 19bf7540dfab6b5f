"""An independent ZEDF implementation for the tests, on python3-cryptography's AES-GCM.

Layout: "ZEDF", version, key id and chunk size as big-endian 32-bit words, then chunks of
nonce (12) | ciphertext | tag (16). The key is SHA-256 of the key text; every chunk carries the same
additional data.
"""

import base64
import hashlib
import os
import pathlib
import struct

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

MAGIC = b"ZEDF"
CHUNK_SIZE = 1 << 20
NONCE = 12
TAG = 16


def aead(key_text: str) -> AESGCM:
    return AESGCM(hashlib.sha256(key_text.encode("utf-8")).digest())


def header(container: bytes):
    """(version, key id, chunk size) of a container."""
    assert container[:4] == MAGIC, container[:4]
    version, key_id, chunk_size = struct.unpack(">IiI", container[4:16])
    return version, key_id, chunk_size


def seal(key_text: str, aad: bytes, plain: bytes, key_id: int = 0, chunk_size: int = CHUNK_SIZE) -> bytes:
    out = [MAGIC, struct.pack(">IiI", 0, key_id, chunk_size)]
    cipher = aead(key_text)
    for start in range(0, len(plain), chunk_size):
        nonce = os.urandom(NONCE)
        out += [nonce, cipher.encrypt(nonce, plain[start:start + chunk_size], aad)]
    return b"".join(out)


def open_container(key_text: str, aad: bytes, container: bytes) -> bytes:
    """The plaintext; raises on a wrong header, a short chunk or a tag that does not match."""
    version, _, chunk_size = header(container)
    assert version == 0
    cipher = aead(key_text)
    plain = []
    body = container[16:]
    step = chunk_size + NONCE + TAG
    for start in range(0, len(body), step):
        chunk = body[start:start + step]
        if len(chunk) < NONCE + TAG:
            raise ValueError("chunk shorter than nonce and tag")
        plain.append(cipher.decrypt(chunk[:NONCE], chunk[NONCE:], aad))
    return b"".join(plain)


def secret_text(data_location: pathlib.Path) -> str:
    """The installation secret's Base64 text: the additional data, and the installation key's text."""
    raw = (data_location / "private" / "aad").read_bytes()
    assert len(raw) == 32
    return base64.b64encode(raw).decode("ascii")


def document_path(directory: pathlib.Path, document_id: str) -> pathlib.Path:
    return directory / document_id[:2] / f"{document_id}.content"
