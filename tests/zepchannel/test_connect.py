"""The channel's connect step (zepchannel_probe) against the print server's channel double: the client
identity from key stores made by `openssl pkcs12 -export` (modern and -legacy), the server's certificate
checked against the trusted roots and the host, and the hello carried over the frames both ways."""

import json
import subprocess

import pytest

from conftest import program
from fakeserver import FakeChannel, client_environment

CLIENT = "3f2504e0-4f89-11d3-9a0c-0305e82c3301"


def probe(channel, *args, trust=True, host=None):
    command = [str(program("zepchannel_probe")), "--host", host or channel.host, "--port", str(channel.port),
               *map(str, args)]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120,
                          env=client_environment(channel.ca_file if trust else None))
    assert done.returncode == 0, done.stderr
    records = [tuple(line.split("|", 2)) for line in done.stderr.splitlines() if line.count("|") >= 2]
    return json.loads(done.stdout), records


@pytest.fixture
def channel(tmp_path):
    with FakeChannel(tmp_path / "channel", require_client_cert=True) as c:
        yield c


@pytest.mark.parametrize("legacy", [False, True], ids=["modern", "legacy"])
def test_mutual_tls_with_a_pkcs12_key_store_then_the_hello(channel, legacy):
    store = channel.ca.keystore("client-1", "s3cret pass", legacy=legacy)
    answer, records = probe(channel, "--keystore", store, "--password", "s3cret pass", "--hello", CLIENT)
    assert answer == {"ok": {"received": "server_hello"}}
    assert channel.client_subjects == [{"commonName": "client-1"}]
    hello = channel.hellos[0].ClientHello
    assert hello.uuid == CLIENT
    assert hello.server_info.version_sw == "3.36.0-release"
    peer = f"{channel.host}:{channel.port}"
    assert ("trace", "zepchannel::channel", f"Connection established to {peer}") in records
    assert ("trace", "zepchannel::channel", f"Handshake completed to {peer}") in records


def test_the_built_in_anchor_alone_is_trusted_enough(channel):
    store = channel.ca.keystore("client-2", "pw")
    answer, _ = probe(channel, "--keystore", store, "--password", "pw", "--anchor", channel.ca.der(), trust=False)
    assert answer == {"ok": {"received": None}}


@pytest.mark.parametrize("case", ["wrong password", "untrusted server", "other host name", "no key store",
                                  "not a key store"])
def test_failures_name_their_cause(channel, tmp_path, case):
    store = channel.ca.keystore("client-3", "pw")
    args, trust, host = ["--keystore", store, "--password", "pw"], True, None
    expected = None
    if case == "wrong password":
        args[3], expected = "nope", "mac verify failure"
    elif case == "untrusted server":
        trust = False
    elif case == "other host name":
        # The certificate names the channel's first address (and localhost), not this one.
        host, expected = "127.0.0.1", "certificate verify failed: IP address mismatch"
        channel.refuse()
        channel.host = "127.0.0.1"
        channel.come_back()
    elif case == "no key store":
        args, expected = [], "System identity is not supported yet on Unix platforms"
    elif case == "not a key store":
        junk = tmp_path / "junk.p12"
        junk.write_bytes(b"\x30\x03\x02\x01\x00")
        args[1] = junk
    answer, _ = probe(channel, *args, trust=trust, host=host)
    assert "error" in answer, answer
    if expected:
        assert answer["error"]["display"] == expected
    elif case == "untrusted server":
        assert answer["error"]["display"].startswith("certificate verify failed: ")


def test_a_refused_connection_is_an_io_error(channel):
    channel.refuse()
    answer, _ = probe(channel, "--keystore", channel.ca.keystore("client-4", "pw"), "--password", "pw")
    assert answer["error"]["display"] == "Connection refused"
