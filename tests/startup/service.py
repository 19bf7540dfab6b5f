"""A running ``vortad run`` for the system tests: its log records as (level, target, message) tuples, waits on
them with a deadline, its threads, and its stop by a signal.

    service = Service(tmp_path, "-c", tmp_path / "vortad.toml")   # data under tmp_path / "data"
    service.wait_until_ready()                                      # both stop signals are caught
    code, out, err = service.stop(signal.SIGINT)

Run as root, the folders above its data location let every user pass (``passable``), so that its render user reaches
its job directories. The service gets a system bus address where no bus listens unless ``bus`` names one, so that it never takes a
sleep inhibitor of the machine's own logind. ``nofile=(soft, hard)`` starts it with that limit of open descriptors;
``netns`` names a network namespace to run it in (``ip netns exec``).
``prefix`` is a command the service is started through (``unshare --mount ... sh -c '...; exec "$@"'``): its data
location is then seen as the service sees it, through ``/proc/<pid>/root``.
"""

import os
import re
import resource
import signal
import stat
import subprocess
import time
from pathlib import Path

import pytest

from conftest import program, temp_root

FILE_RECORD = re.compile(r"^\[([A-Z]+)\] ? \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \{\d+ *\} (\S+) +- (.*)$")


def records(log_file):
    """The records of a log file as (level, target, message), oldest first; continuation lines are dropped."""
    if not log_file.exists():
        return []
    out = []
    for line in log_file.read_text(errors="replace").splitlines():
        match = FILE_RECORD.match(line)
        if match:
            out.append((match[1].lower(), match[2], match[3]))
    return out


def caught_signals(pid):
    """The signal numbers the process has handlers for."""
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("SigCgt:"):
            mask = int(line.split()[1], 16)
            return {n for n in range(1, 65) if mask & (1 << (n - 1))}
    return set()


def passable(folder):
    """Lets every user pass through (not list) the folders above `folder` that lie in the temporary folder, where
    pytest makes its folders its owner's alone: run as root, the service's render user must reach its job
    directories in <data-location>/render, as it does below an installation's data location."""
    if os.geteuid() != 0:
        return
    top = temp_root()
    for parent in Path(folder).resolve().parents:
        if parent == top or top not in parent.parents:
            break
        mode = stat.S_IMODE(parent.stat().st_mode)
        if mode & 0o011 != 0o011:
            parent.chmod(mode | 0o011)


class Service:
    def __init__(self, tmp_path, *args, bus=None, env=None, nofile=None, netns=None, prefix=()):
        self.data = tmp_path / "data"
        self.log_file = self.data / "logs" / "vortad.log"
        environment = {k: v for k, v in os.environ.items() if k != "VORTA_LOG"}
        environment["DBUS_SYSTEM_BUS_ADDRESS"] = bus or f"unix:path={tmp_path / 'no-bus'}"
        environment.update(env or {})
        has_data = any(a in ("-d", "--data-location") for a in map(str, args))
        # The web server takes any free port unless the test names one: tests run side by side.
        has_port = any(str(a).startswith(("-e", "--web-port")) for a in args)
        # `ip netns exec` executes the program in place: the process is vortad's own.
        inside = ["ip", "netns", "exec", netns] if netns else []
        command = inside + [str(program("vortad")), "run", *map(str, args)] \
            + ([] if has_data else ["-d", str(self.data)]) + ([] if has_port else ["--web-port", "0"])
        given = [str(a) for a in args]
        data = next((given[i + 1] for i, a in enumerate(given[:-1]) if a in ("-d", "--data-location")), self.data)
        passable(data)
        limit = (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, nofile)) if nofile else None
        self.proc = subprocess.Popen([*map(str, prefix), *command], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, env=environment, preexec_fn=limit)
        if prefix:
            self.data = Path(f"/proc/{self.proc.pid}/root{Path(data).absolute()}")
            self.log_file = self.data / "logs" / "vortad.log"

    def records(self):
        return records(self.log_file)

    def wait_for(self, condition, what, timeout=60):
        """Waits until condition() holds; fails when the service ends first or the deadline passes."""
        deadline = time.monotonic() + timeout
        while not condition():
            if self.proc.poll() is not None:
                out, err = self.proc.communicate()
                pytest.fail(f"vortad ended with {self.proc.returncode} before {what}\n{out}\n{err}")
            if time.monotonic() > deadline:
                pytest.fail(f"no {what} within {timeout} s; records: {self.records()}")
            time.sleep(0.02)

    def wait_for_record(self, level, target, message):
        self.wait_for(lambda: (level, target, message) in self.records(), f"record {message!r}")

    def wait_until_ready(self):
        """Until the dispatcher has started and the interrupt task watches both stop signals."""
        self.wait_for_record("debug", "morvik::actor::dispatcher", "Started application dispatcher")
        self.wait_for(lambda: {signal.SIGINT, signal.SIGTERM} <= caught_signals(self.proc.pid),
                      "handlers of SIGINT and SIGTERM")

    def threads(self):
        names = []
        for task in Path(f"/proc/{self.proc.pid}/task").iterdir():
            try:
                names.append((task / "comm").read_text().strip())
            except OSError:
                pass  # the thread has just ended
        return names

    def stop(self, sig=signal.SIGINT, timeout=60):
        """Sends the signal and returns (exit status, standard output, standard error)."""
        self.proc.send_signal(sig)
        out, err = self.proc.communicate(timeout=timeout)
        return self.proc.returncode, out, err

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()


def service_fixture(tmp_path):
    """Yields a factory of services that are killed at the end of the test if still running."""
    started = []

    def start(*args, **kwargs):
        service = Service(tmp_path, *args, **kwargs)
        started.append(service)
        return service

    yield start
    for service in started:
        service.kill()
