"""The machine identifier both programs derive, computed apart: machine-id(5)'s application-specific ID of the
machine ID (HMAC-SHA256 keyed by the machine ID over the service's application ID, its first 16 bytes made a
version-4 UUID), and the machine ID itself, which an installation of before registered under."""

import hashlib
import hmac
import re
from pathlib import Path

APPLICATION_ID = bytes.fromhex("1f383b17dcf24c1aa469448d6e788f46")


def hyphenated(digits):
    return f"{digits[:8]}-{digits[8:12]}-{digits[12:16]}-{digits[16:20]}-{digits[20:]}"


def machine_id():
    """The machine ID's 32 digits, or None on a machine without one."""
    for path in ("/etc/machine-id", "/var/lib/dbus/machine-id"):
        try:
            digits = Path(path).read_text().strip()
        except OSError:
            continue
        if re.fullmatch(r"[0-9a-f]{32}", digits) and set(digits) != {"0"}:
            return digits
    return None


def machine_uuid():
    """The machine identifier, hyphenated, or None on a machine without a machine ID."""
    digits = machine_id()
    if digits is None:
        return None
    derived = bytearray(hmac.new(bytes.fromhex(digits), APPLICATION_ID, hashlib.sha256).digest()[:16])
    derived[6] = (derived[6] & 0x0F) | 0x40
    derived[8] = (derived[8] & 0x3F) | 0x80
    return hyphenated(derived.hex())
