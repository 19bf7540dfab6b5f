"""The network watcher inside a network namespace this test makes: each notification of the kernel about IPv4
addresses and routes (a route added or removed, an address with its routes) is one NetworkChanged; IPv6 changes
are none; once the app no longer takes events the watcher ends."""

import os
import queue
import subprocess
import threading
import uuid

import pytest

from conftest import program


def ip(*args, check=True):
    return subprocess.run(["ip", *args], capture_output=True, text=True, check=check)


class Watcher:
    """zepclient_platform_probe watch-network in the namespace: its lines, and the answer to each event."""

    def __init__(self, namespace):
        self.process = subprocess.Popen(["ip", "netns", "exec", namespace, str(program("zepclient_platform_probe")),
                                         "watch-network"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(line.rstrip("\n")) for line in self.process.stdout],
                         daemon=True).start()
        self.expect("debug|zepclient::platform::linux|Network event watcher started")

    def next_line(self, timeout=10):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None

    def expect(self, line):
        seen = []
        while (got := self.next_line()) is not None:
            if got == line:
                return seen
            seen.append(got)
        raise AssertionError(f"{line!r} did not come; saw {seen}")

    def event(self):
        """Waits for the next event, answers "more", and returns the records logged before it."""
        before = self.expect("event NetworkChanged")
        self.process.stdin.write("more\n")
        self.process.stdin.flush()
        return before

    def drain(self):
        """Takes every event until the watcher is quiet; how many came."""
        count = 0
        while (line := self.next_line(1.0)) is not None:
            if line == "event NetworkChanged":
                count += 1
                self.process.stdin.write("more\n")
                self.process.stdin.flush()
        return count

    def quiet(self, timeout=1.0):
        return self.next_line(timeout) is None

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


@pytest.fixture
def namespace():
    if os.geteuid() != 0:
        pytest.skip("network namespaces need root")
    name = f"vorta-watch-{uuid.uuid4().hex[:8]}"
    done = ip("netns", "add", name, check=False)
    if done.returncode != 0:
        pytest.skip(f"cannot create a network namespace: {done.stderr.strip()}")
    # A dummy interface where the kernel has the module; else one end of a veth pair does as well.
    if ip("-n", name, "link", "add", "dummy0", "type", "dummy", check=False).returncode != 0:
        ip("-n", name, "link", "add", "dummy0", "type", "veth", "peer", "name", "dummy1")
        ip("-n", name, "link", "set", "dummy1", "up")
    ip("-n", name, "link", "set", "dummy0", "up")
    yield name
    ip("netns", "del", name, check=False)


def test_each_ipv4_notification_is_one_event(namespace):
    watcher = Watcher(namespace)
    try:
        # A route is one notification of the kernel.
        ip("-n", namespace, "addr", "add", "10.77.1.5/24", "dev", "dummy0")
        assert watcher.drain() >= 1
        ip("-n", namespace, "route", "add", "10.99.0.0/16", "via", "10.77.1.1")
        assert watcher.event() == ["debug|zepclient::platform::linux|Received network watch event, "
                                   "notifying application"]
        assert watcher.quiet()
        ip("-n", namespace, "route", "del", "10.99.0.0/16")
        watcher.event()
        assert watcher.quiet()
        # An address comes with its routes, each told apart: an event at least, and quiet after them.
        ip("-n", namespace, "addr", "del", "10.77.1.5/24", "dev", "dummy0")
        assert watcher.drain() >= 1
        assert watcher.quiet()
    finally:
        watcher.stop()


def test_ipv6_changes_are_no_event(namespace):
    sysctl = subprocess.run(["ip", "netns", "exec", namespace, "sysctl", "-n", "net.ipv6.conf.dummy0.disable_ipv6"],
                            capture_output=True, text=True)
    if sysctl.returncode != 0:
        pytest.skip("no IPv6 in this namespace")
    subprocess.run(["ip", "netns", "exec", namespace, "sysctl", "-q", "-w", "net.ipv6.conf.dummy0.disable_ipv6=0"],
                   check=False)
    watcher = Watcher(namespace)
    try:
        done = ip("-n", namespace, "-6", "addr", "add", "fd00:77::5/64", "dev", "dummy0", "nodad", check=False)
        if done.returncode != 0:
            pytest.skip(f"no IPv6 address: {done.stderr.strip()}")
        assert watcher.quiet(2.0)
        ip("-n", namespace, "addr", "add", "10.77.2.5/24", "dev", "dummy0")
        watcher.event()
    finally:
        watcher.stop()


def test_the_watcher_ends_when_its_events_are_no_longer_taken(namespace):
    watcher = Watcher(namespace)
    try:
        ip("-n", namespace, "addr", "add", "10.77.3.5/24", "dev", "dummy0")
        watcher.expect("event NetworkChanged")
        watcher.process.stdin.write("close\n")
        watcher.process.stdin.flush()
        watcher.expect("debug|zepclient::platform::linux|Network event watcher loop terminated")
        assert watcher.process.wait(timeout=10) == 0
    finally:
        watcher.stop()
