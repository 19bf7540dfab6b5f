"""The power-event monitor against a fake logind on a private D-Bus: it holds a delay inhibitor, queues a
sleep event before it lets the sleep go on, takes the inhibitor again after the wake, and waits while the
previous event is still queued; it ends with its owner, even while logind has not answered."""

import queue
import subprocess
import threading

import pytest

from conftest import program
from fake_logind import FakeLogind, fake_logind  # noqa: F401 (a fixture)

TARGET = "platform::linux::power"
INHIBITOR = ("sleep", "vortad", "Closing the print server channel before sleep", "delay")
WILL_SLEEP = f"debug|{TARGET}|IOKit power callback received: kIOMessageSystemWillSleep"
TAKEN = f"debug|{TARGET}|Sleep inhibitor taken"
RELEASED = f"debug|{TARGET}|Sleep inhibitor released"


class Monitor:
    """platform_probe power: its output lines arrive in a queue, "take" receives one event."""

    def __init__(self, address):
        self.proc = subprocess.Popen([str(program("platform_probe")), "power", address], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def _next(self, what, timeout):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            pytest.fail(f"no {what} within {timeout} s; saw {self.seen}")
        if line is None:
            pytest.fail(f"output ended before {what}; saw {self.seen}")
        self.seen.append(line)
        return line

    def expect(self, wanted, timeout=60):
        """Returns the lines up to and including the wanted one; fails at the end of output or after timeout."""
        start = len(self.seen)
        while self._next(repr(wanted), timeout) != wanted:
            pass
        return self.seen[start:]

    def expect_all(self, *wanted, timeout=60):
        """Waits for each of the lines, in any order."""
        missing = list(wanted)
        while missing:
            line = self._next(f"one of {missing!r}", timeout)
            if line in missing:
                missing.remove(line)

    def take(self):
        self.proc.stdin.write("take\n")
        self.proc.stdin.flush()

    def close(self):
        self.proc.stdin.close()
        self.proc.kill()
        self.proc.wait()


@pytest.fixture
def monitor(fake_logind):
    m = Monitor(fake_logind.address)
    yield m
    m.close()


def test_sleep_is_delayed_until_the_event_is_queued(fake_logind, monitor):
    assert monitor.expect(TAKEN) == [f"debug|{TARGET}|Starting power management monitor", TAKEN]
    assert fake_logind.wait_for_inhibitors([INHIBITOR]) == [INHIBITOR]

    fake_logind.prepare_for_sleep(True)
    assert monitor.expect(RELEASED) == [WILL_SLEEP, RELEASED]
    assert fake_logind.wait_for_inhibitors([]) == []
    monitor.take()
    monitor.expect("event")

    # The wake brings no event, only a new inhibitor.
    fake_logind.prepare_for_sleep(False)
    assert monitor.expect(TAKEN) == [TAKEN]
    assert fake_logind.wait_for_inhibitors([INHIBITOR]) == [INHIBITOR]


def test_a_second_sleep_waits_until_the_first_event_is_taken(fake_logind, monitor):
    monitor.expect(TAKEN)
    fake_logind.prepare_for_sleep(True)
    monitor.expect(RELEASED)
    fake_logind.prepare_for_sleep(False)
    monitor.expect(TAKEN)

    # The first event is still queued: the monitor waits and logind keeps waiting for it.
    fake_logind.prepare_for_sleep(True)
    monitor.expect(WILL_SLEEP)
    assert fake_logind.inhibitors() == [INHIBITOR]
    monitor.take()
    monitor.expect_all("event", RELEASED)  # the event taken lets the monitor queue the next and let go
    assert fake_logind.wait_for_inhibitors([]) == []
    monitor.take()
    monitor.expect("event")


@pytest.mark.parametrize("with_bus", [False, True], ids=["no bus", "a bus without logind"])
def test_without_logind_the_monitor_warns_and_closes_the_channel(tmp_path, with_bus):
    with FakeLogind(with_logind=False) as bus:
        address = bus.address if with_bus else f"unix:path={tmp_path / 'none'}"
        m = Monitor(address)
        try:
            lines = m.expect(f"warn|{TARGET}|Error while registering IOKit power event callback")
            assert lines[0] == f"debug|{TARGET}|Starting power management monitor"
            m.take()
            m.expect("closed")
        finally:
            m.close()


def test_the_monitor_ends_with_its_owner_while_logind_has_not_answered(fake_logind):
    # The owner (the probe, as the service after its system has stopped) ends while the monitor waits for the
    # first inhibitor: the monitor's thread is stopped and joined before the process ends, never left to log
    # into a process that is tearing itself down (which killed one start in about 15 with SIGSEGV).
    fake_logind.answer_inhibit_late(30)
    m = Monitor(fake_logind.address)
    try:
        m.expect(f"debug|{TARGET}|Starting power management monitor")
        m.proc.stdin.close()
        m.expect(f"debug|{TARGET}|Power management monitor stopped", timeout=10)
        assert m.proc.wait(timeout=10) == 0
    finally:
        m.proc.kill()
        m.proc.wait()
