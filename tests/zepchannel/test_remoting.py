"""The remoting actor's connection life through the real `vortad run` against the print server's channel
double: the connect with the key store's identity, the hello (accepted, refused, late, never answered), the
reconnection after the server went away and came back or stopped reading, the disconnect before the system
sleeps, and the hostile frames: each answered as the channel's rules say, the connection kept where it must
be. The waits are shortened through the test builds' VORTA_TEST_CHANNEL_TIMINGS."""

import os
import struct
import sys
import uuid
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parents[1] / "startup"))
sys.path.insert(0, str(Path(__file__).parents[1] / "platform"))
from fake_logind import fake_logind  # noqa: E402,F401 (a fixture)
from fakeserver import FakeChannel, frame  # noqa: E402
from fakeserver.channel import CHUNK_SIZE  # noqa: E402
from fakeserver.pb import message  # noqa: E402
from service import service_fixture  # noqa: E402

CLIENT = "3f2504e0-4f89-11d3-9a0c-0305e82c3301"
TARGET = "morvik::actor::remoting"
TIMINGS = "hello=1500,retry_closed=200,retry_connect=200,retry_registration=200,close=500"


@pytest.fixture
def service(tmp_path):
    yield from service_fixture(tmp_path)


@pytest.fixture
def channel(tmp_path):
    with FakeChannel(tmp_path / "channel", require_client_cert=True) as c:
        yield c


def start(tmp_path, service, channel, timings=TIMINGS, **kwargs):
    """vortad run against the channel, registered already (the uuid file is there), with its identity."""
    config = channel.client_config(tmp_path, tmp_path / "data", CLIENT, 'log-level = "trace"\n')
    env = {"SSL_CERT_FILE": str(channel.ca_file), "VORTA_TEST_CHANNEL_TIMINGS": timings}
    running = service("-c", config, env=env, **kwargs)
    running.wait_until_ready()
    return running


def count(running, level, message, target=TARGET):
    return sum(1 for r in running.records() if r == (level, target, message))


def wait_online(running, times=1):
    running.wait_for(lambda: count(running, "info", "Hello exchange with ZEP server succeeded") >= times,
                     f"hello number {times}")


def test_connects_says_hello_stays_up_and_shuts_down_cleanly(tmp_path, service, channel):
    running = start(tmp_path, service, channel)
    wait_online(running)
    hello = channel.hellos[0].ClientHello
    assert hello.uuid == CLIENT
    assert hello.server_info.product == "vorta-client" and hello.server_info.HasField("build_timestamp")
    assert not hello.server_info.HasField("updater_version")
    assert channel.client_subjects == [{"commonName": "vortad-client"}]
    assert ("debug", TARGET, f"Connecting to ZEP primary server: {channel.host}") in running.records()
    # A heartbeat is only traced; nothing is written back, and the channel stays.
    channel.send(channel.envelope(HeartBeat=channel.pb.RHeartBeat(
        uuid=CLIENT, timestamp=message("ROffsetDateTime")(instant=1, zone_offset_in_secs=0))))
    channel.send(channel.envelope(MessageParseError=channel.pb.RMessageParseError(explaining_message="noted")))
    running.wait_for_record("warn", TARGET, "Server replied with message error: noted")
    assert any(r[:2] == ("trace", TARGET) and r[2].startswith("Received other message: HeartBeat")
               for r in running.records())
    # Nothing goes back to either; the client's own requests (the service list) are all it sent besides.
    assert len(channel.hellos) == 1 and not channel.responses() and channel.connections == 1
    code, _, _ = running.stop()
    assert code == 0


@pytest.mark.parametrize("mode", ["refuse", "silent"])
def test_a_hello_refused_or_never_answered_ends_the_channel_and_the_service_tries_again(
        tmp_path, service, channel, mode):
    channel.hello = mode
    running = start(tmp_path, service, channel)
    channel.wait_for(lambda: channel.connections >= 3, "two reconnections")
    assert count(running, "info", "Hello exchange with ZEP server succeeded") == 0
    warned = count(running, "warn", "No server hello reply received, disconnecting")
    assert (warned >= 1) if mode == "silent" else (warned == 0)
    assert ("debug", TARGET, f"Reconnect #1 to ZEP primary server {channel.host} in 0 seconds") in running.records()
    # Once the server answers again, the service goes online.
    channel.hello = "accept"
    wait_online(running)
    code, _, _ = running.stop()
    assert code == 0


def test_a_late_hello_within_the_wait_is_accepted(tmp_path, service, channel):
    channel.hello = ("late", 0.5)
    running = start(tmp_path, service, channel)
    wait_online(running)
    assert count(running, "warn", "No server hello reply received, disconnecting") == 0
    assert channel.connections == 1


def test_reconnects_after_the_server_went_away_and_came_back(tmp_path, service, channel):
    running = start(tmp_path, service, channel)
    wait_online(running)
    channel.refuse()
    channel.drop()
    running.wait_for_record("warn", TARGET, f"Disconnected from {channel.host}")
    running.wait_for(lambda: count(running, "error", "Connection failed: Connection refused") >= 2,
                     "failed attempts while the server is away")
    channel.come_back()
    wait_online(running, times=2)
    assert channel.connections == 2
    assert len(channel.hellos) == 2
    code, _, _ = running.stop()
    assert code == 0


def test_a_sleep_of_the_system_closes_the_channel_cleanly_and_it_comes_back(
        tmp_path, service, channel, fake_logind):
    running = start(tmp_path, service, channel, bus=fake_logind.address)
    wait_online(running)
    running.wait_for_record("debug", "platform::linux::power", "Sleep inhibitor taken")
    fake_logind.prepare_for_sleep(True)
    running.wait_for_record("debug", TARGET, "Disconnecting channel")
    running.wait_for_record("warn", TARGET, f"Disconnected from {channel.host}")
    wait_online(running, times=2)
    assert not any("EOF" in e or "reset" in e.lower() for e in channel.errors), channel.errors
    code, _, _ = running.stop()
    assert code == 0


def test_a_server_that_stops_reading_ends_the_channel_at_the_write_deadline_and_the_service_reconnects(
        tmp_path, service, channel):
    running = start(tmp_path, service, channel, timings=TIMINGS + ",write_stall=2000")
    wait_online(running)
    blob = tmp_path / "data" / "temp" / "blob"
    blob.write_bytes(os.urandom(CHUNK_SIZE))
    # The server keeps the connection and asks for chunks, but reads none of the answers: far more than the
    # socket buffers hold, so the client's writes back up.
    channel.stop_reading()
    for _ in range(24):
        channel.ask(channel.message(ChunkRequest=message("RChunkRequest")(id=str(uuid.uuid4()), chunk_num=0,
                                                                          uri=blob.as_uri())))
    running.wait_for_record("warn", TARGET, f"Disconnected from {channel.host}")
    channel.resume_reading()
    wait_online(running, times=2)
    assert channel.connections >= 2
    code, _, _ = running.stop()
    assert code == 0


def _head(pb):
    return pb.REnvelope(protocol_version=1, application_name="ZEP print server").SerializeToString()


def _member(tag_key, message):
    body = message.SerializeToString()
    return tag_key + bytes([len(body)]) + body


HOSTILE = {
    # name: (bytes after the envelopes before it, connection kept)
    "length 0": (lambda pb: struct.pack(">I", 0), True),
    "two content members, the later wins": (lambda pb: frame(
        _head(pb) + _member(b"\x32", pb.RHeartBeat(uuid=CLIENT, timestamp=message("ROffsetDateTime")(instant=1, zone_offset_in_secs=0)))
        + _member(b"\xa2\x06", pb.RMessageParseError(explaining_message="later member"))), True),
    "length 10,000,001": (lambda pb: struct.pack(">I", 10_000_001) + b"\x08\x01", False),
    "cut mid-frame": (lambda pb: struct.pack(">I", 40) + b"\x08\x01", False),
    "undecodable": (lambda pb: frame(b"\x0f\x01\x02"), False),
}


@pytest.mark.parametrize("case", HOSTILE, ids=list(HOSTILE))
def test_hostile_frames(tmp_path, service, channel, case):
    running = start(tmp_path, service, channel)
    wait_online(running)
    make, kept = HOSTILE[case]
    channel.send_raw(make(channel.pb))
    if case == "cut mid-frame":
        channel.drop()  # the rest of the frame never comes
    if kept:
        channel.send(channel.envelope(MessageParseError=channel.pb.RMessageParseError(explaining_message="after")))
        running.wait_for_record("warn", TARGET, "Server replied with message error: after")
        if case.startswith("two"):
            assert count(running, "warn", "Server replied with message error: later member") == 1
        assert count(running, "warn", f"Disconnected from {channel.host}") == 0
        assert channel.connections == 1
    else:
        running.wait_for_record("warn", TARGET, f"Disconnected from {channel.host}")
        wait_online(running, times=2)
        assert channel.connections == 2
    code, _, _ = running.stop()
    assert code == 0
