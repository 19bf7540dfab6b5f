"""A silent partition between `vortad run` and the print server's channel double: the service runs in a network
namespace of the test's own and the double listens in another, joined by a veth pair; nftables in the service's
namespace drops every packet from the server's address, so that nothing comes back, not even a reset, while what
the service sends still leaves: its end of TCP sees what a partition shows it. While the channel is up and (a)
idle, (b) carrying an ask, the server goes silent; the service must log Offline within the bound of its socket
limits, try again while the partition lasts (each attempt ending at the connect limit) and come back Online once
the rule is removed. One service serves both cases.

The waits are shortened through the test builds' VORTA_TEST_CHANNEL_TIMINGS: keep-alive after 1 s of silence,
probes 2 s apart, 3 s for unacknowledged data, 1 s connect limit. So either case is noticed 3 s into the
partition (idle: the first probe at 1 s, the next at 3 s, which is past the 3 s limit; in flight: 3 s after the
ask went out), and the deadlines allow 5 s more; keep-alive's probe count alone would take 19 s idle, the
kernel's retransmissions about 15 minutes with the ask out. With the real values (keep-alive after 120 s, probes
10 s apart, 90 s for unacknowledged data, 10 s connect limit, 10 s between attempts) the same partition is
noticed 130 s after the server's last packet when the channel is idle and 90 s after the first unacknowledged
write when requests are out, before an ask's own 120 s; each attempt while it lasts ends after 10 s.
"""

import contextlib
import ctypes
import os
import shutil
import subprocess
import sys
import threading
import time
import uuid
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))
sys.path.insert(0, str(Path(__file__).parents[1] / "startup"))
sys.path.insert(0, str(Path(__file__).parents[1] / "serviceipc"))
from fakeserver import FakeChannel  # noqa: E402
from ipc_service import Client, shared_dir  # noqa: E402
from service import Service  # noqa: E402
from test_remoting import CLIENT, TARGET  # noqa: E402
from test_requests import SERVICES, services_answer  # noqa: E402

SERVER, SERVICE_ADDRESS = "10.231.0.1", "10.231.0.2"
TIMINGS = ("hello=1500,retry_closed=200,retry_connect=200,retry_registration=200,close=500,connect=1000,"
           "handshake=2000,keepalive_idle=1000,keepalive_interval=2000,user_timeout=3000,ask=60000")
NOTICED = 3.0  # seconds into the partition, idle or with the ask out (above)
MARGIN = 5.0
DISPATCHER = "morvik::actor::dispatcher"
OFFLINE = ("debug", DISPATCHER, "New remoting status: Offline")
ONLINE = ("info", TARGET, "Hello exchange with ZEP server succeeded")
TIMED_OUT = ("error", TARGET, "Connection failed: deadline has elapsed")
DISCONNECTED = ("warn", TARGET, f"Disconnected from {SERVER}")

CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


def ip(*args, check=True):
    return subprocess.run(["ip", *args], capture_output=True, text=True, check=check)


@contextlib.contextmanager
def entered(namespace):
    """This thread in the network namespace: the sockets it opens meanwhile stay there."""
    own = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
    target = os.open(f"/run/netns/{namespace}", os.O_RDONLY)
    try:
        if _libc.setns(target, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), f"cannot enter the network namespace {namespace}")
        yield
    finally:
        if _libc.setns(own, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "cannot return to the test's own network namespace")
        os.close(own)
        os.close(target)


class Partition:
    """The service's namespace and the server's, one veth pair between them; start() drops every packet from
    the server's address in the service's namespace, end() lets them through again."""

    def __init__(self):
        tag = uuid.uuid4().hex[:8]
        self.service = f"vorta-cut-{tag}"
        self.server = f"vorta-srv-{tag}"

    def create(self):
        for ns in (self.service, self.server):
            done = ip("netns", "add", ns, check=False)
            if done.returncode != 0:
                self.remove()
                pytest.skip(f"cannot create a network namespace: {done.stderr.strip()}")
        ip("link", "add", "cut0", "netns", self.service, "type", "veth", "peer", "name", "srv0", "netns", self.server)
        for ns, dev, address in ((self.service, "cut0", SERVICE_ADDRESS), (self.server, "srv0", SERVER)):
            ip("-n", ns, "link", "set", "lo", "up")
            ip("-n", ns, "addr", "add", f"{address}/24", "dev", dev)
            ip("-n", ns, "link", "set", dev, "up")

    def nft(self, script):
        subprocess.run(["ip", "netns", "exec", self.service, "nft", "-f", "-"], input=script, text=True,
                       capture_output=True, check=True)

    def start(self):
        self.nft("table inet vorta_partition {\n"
                 "  chain input { type filter hook input priority 0; policy accept; ip saddr %s drop; }\n"
                 "}\n" % SERVER)
        return time.monotonic()

    def end(self):
        self.nft("delete table inet vorta_partition\n")

    def remove(self):
        for ns in (self.service, self.server):
            ip("netns", "del", ns, check=False)


class Road:
    """The running service, the double and the partition between them."""

    def __init__(self, running, channel, partition, ipc_path):
        self.running = running
        self.channel = channel
        self.partition = partition
        self.ipc_path = ipc_path

    def seen(self, record):
        return sum(1 for r in self.running.records() if r == record)

    def wait_until(self, condition, what, deadline):
        self.running.wait_for(condition, what, timeout=max(deadline - time.monotonic(), 0.1))

    def cut_and_heal(self, while_cut=None):
        """Cuts the server off, runs while_cut(), and checks what the service does until it is back Online."""
        offline, online, timed_out = self.seen(OFFLINE), self.seen(ONLINE), self.seen(TIMED_OUT)
        disconnected = self.seen(DISCONNECTED)
        cut = self.partition.start()
        try:
            if while_cut:
                while_cut()
            self.wait_until(lambda: self.seen(OFFLINE) > offline, "Offline within the bound of the socket limits",
                            cut + NOTICED + MARGIN)
            assert self.seen(DISCONNECTED) == disconnected + 1
            # The attempts into the partition each end at the connect limit.
            self.running.wait_for(lambda: self.seen(TIMED_OUT) >= timed_out + 2, "two attempts ending at the limit")
            assert self.seen(ONLINE) == online
        finally:
            self.partition.end()  # also after a failure, so that the next case starts on a healed road
        self.running.wait_for(lambda: self.seen(ONLINE) > online, "the channel back Online")


@pytest.fixture(scope="module")
def road(tmp_path_factory):
    if os.geteuid() != 0:
        pytest.skip("network namespaces need root")
    if not shutil.which("nft"):
        pytest.fail("nft (Debian's nftables) is not installed: scripts/install-deps installs it")
    tmp_path = tmp_path_factory.mktemp("partition")
    partition = Partition()
    partition.create()
    running = channel = None
    try:
        with entered(partition.server):
            channel = FakeChannel(tmp_path / "channel", require_client_cert=True, host=SERVER)
        channel.answer(SERVICES, services_answer(channel, (12, 5)))
        config = channel.client_config(tmp_path, tmp_path / "data", CLIENT, 'log-level = "trace"\n')
        ipc_path = Path(shared_dir()) / "service.local"
        running = Service(tmp_path, "-c", config, "--ipc-path", ipc_path, netns=partition.service,
                          env={"SSL_CERT_FILE": str(channel.ca_file), "VORTA_TEST_CHANNEL_TIMINGS": TIMINGS})
        running.wait_until_ready()
        running.wait_for(lambda: ONLINE in running.records(), "the first hello")
        running.wait_for_record("debug", "morvik::actor::servicemaster", "Provisioning service 12: Storage")
        yield Road(running, channel, partition, ipc_path)
        code, _, _ = running.stop()
        assert code == 0
    finally:
        if running:
            running.kill()
        if channel:
            channel.close()
        partition.remove()


def test_an_idle_channel_cut_off_goes_offline_at_the_keepalive_bound_and_comes_back(road):
    road.cut_and_heal()


def test_a_channel_cut_off_with_an_ask_out_goes_offline_at_the_unacknowledged_data_bound_and_comes_back(road):
    asked = len(road.channel.requests(SERVICES))
    replies = []

    def ask_the_service_list():
        with Client(road.ipc_path) as client:
            replies.append(client.ask("GetServices"))

    asking = threading.Thread(target=ask_the_service_list, daemon=True)

    def send_the_ask():
        asking.start()
        # It reached the server (whose acknowledgements and answer are dropped): it went out after the cut.
        road.channel.wait_for(lambda: len(road.channel.requests(SERVICES)) > asked, "the ask at the server")

    road.cut_and_heal(send_the_ask)
    # The ask ended with the channel, long before its own 60 s: the service list is empty, as offline.
    asking.join(timeout=MARGIN)
    assert replies == [{"Success": []}]
