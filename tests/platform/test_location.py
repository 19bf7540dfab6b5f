"""The network location read from the kernel inside network namespaces this test makes: the default route
of the main table stands for the primary service, its gateway and its interface's IPv4 addresses."""

import os
import subprocess
import uuid

import pytest

from conftest import program


def ip(*args, check=True):
    return subprocess.run(["ip", *args], capture_output=True, text=True, check=check)


class Namespaces:
    """A namespace under test wired by veth pairs to a peer namespace, removed afterwards."""

    def __init__(self):
        tag = uuid.uuid4().hex[:8]
        self.inner = f"vorta-loc-{tag}"
        self.peer = f"vorta-peer-{tag}"
        self.links = 0

    def create(self):
        for ns in (self.inner, self.peer):
            done = ip("netns", "add", ns, check=False)
            if done.returncode != 0:
                self.remove()
                pytest.skip(f"cannot create a network namespace: {done.stderr.strip()}")
        self.run("ip", "link", "set", "lo", "up")

    def link(self, *addresses, peer_address):
        """A new veth interface in the namespace with the addresses, its other end up in the peer."""
        name, other = f"veth{self.links}", f"peer{self.links}"
        self.links += 1
        ip("link", "add", name, "netns", self.inner, "type", "veth", "peer", "name", other, "netns", self.peer)
        ip("-n", self.peer, "addr", "add", peer_address, "dev", other)
        ip("-n", self.peer, "link", "set", other, "up")
        for address in addresses:
            ip("-n", self.inner, "addr", "add", address, "dev", name)
        ip("-n", self.inner, "link", "set", name, "up")
        return name

    def run(self, *args):
        return subprocess.run(["ip", "netns", "exec", self.inner, *map(str, args)], capture_output=True, text=True,
                              check=True, timeout=60)

    def location(self):
        out = self.run(program("platform_probe"), "location").stdout.splitlines()
        return [line for line in out if not line.startswith("debug|")], [line for line in out if "|" in line]

    def remove(self):
        for ns in (self.inner, self.peer):
            ip("netns", "del", ns, check=False)


@pytest.fixture
def netns():
    if os.geteuid() != 0:
        pytest.skip("network namespaces need root")
    namespaces = Namespaces()
    namespaces.create()
    yield namespaces
    namespaces.remove()


def info(gateway, *networks):
    gw = f"Some({gateway})" if gateway else "None"
    return f"info Ipv4NetworkInfo {{ gateway: {gw}, addresses: [{', '.join(networks)}] }}"


def test_the_default_routes_gateway_and_its_interfaces_addresses(netns):
    dev = netns.link("10.200.1.5/24", "10.200.2.7/16", peer_address="10.200.1.1/24")
    netns.link("10.210.1.5/24", peer_address="10.210.1.1/24")  # another interface: its address does not count
    netns.run("ip", "route", "add", "default", "via", "10.200.1.1", "dev", dev)
    answer, records = netns.location()
    expected = info("10.200.1.1", "10.200.1.5/24", "10.200.2.7/16")
    assert answer == [expected], "one element, and no Wi-Fi name without a wireless interface"
    assert records == ["debug|platform::linux::location|" + expected[len("info "):]]


@pytest.mark.parametrize("routes, expected", [
    ([], []),
    ([("default", "via", "10.200.1.1", "table", "100")], []),
    ([("default", "dev", "veth0")], [info(None, "10.200.1.5/24")]),
    ([("default", "via", "10.200.1.1", "metric", "200"), ("default", "via", "10.210.1.1", "metric", "100")],
     [info("10.210.1.1", "10.210.1.5/24")]),
    ([("default", "via", "10.200.1.1", "metric", "100"), ("default", "via", "10.210.1.1", "metric", "200")],
     [info("10.200.1.1", "10.200.1.5/24")]),
], ids=["no default route", "a default route of another table only", "a default route without gateway",
        "the lowest metric wins", "the lowest metric wins, listed first"])
def test_the_primary_service_is_the_main_tables_best_default_route(netns, routes, expected):
    netns.link("10.200.1.5/24", peer_address="10.200.1.1/24")
    netns.link("10.210.1.5/24", peer_address="10.210.1.1/24")
    for route in routes:
        netns.run("ip", "route", "add", *route)
    answer, _ = netns.location()
    assert answer == expected
