"""`make run` as the README gives it, on a var/ folder and ports of the test's own: the whole print road starts
with nothing set by hand, says which queue to print to and how, the printed `lp` command brings a two-page PDF
out at the printer as two pages of PostScript in the run's folder under var/printed/, Ctrl-C stops everything in
the reverse order of its start, and a second run finds var/ as the first left it: registered, its user still
signed in, the first run's printout kept beside its own. SIGTERM to make, again during the stop, leaves nothing
of the road running. An app that cannot start says why on the terminal, and a port another program holds is
named with its holder before anything is ready."""

import fcntl
import os
import shlex
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))
from conftest import BUILD_DIR, SOURCE_DIR, program  # noqa: E402
from road_peers import make_pdf, pages  # noqa: E402 (puts tests/startup and tests/app on the path too)
from app_fixture import AppUser  # noqa: E402
from service import passable, records  # noqa: E402

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="make run starts the service as root")

STOPPED = ("info", "zepmorvik::application", "<<< System stopped")
# The road's own record of its steps, in the order it starts them.
STEPS = ["cupsd", "the printer", "the organisation", "the desktop session's stand-in", "the service", "the app"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class MakeRun:
    """`make run` in a session of its own, as a terminal runs it; its standard output line by line."""

    def __init__(self, tmp_path, ports, **extra_env):
        self.var = tmp_path / "var"
        # The service's render account passes through to its job directories in var/data/render.
        passable(self.var)
        for name in ("vortad", "vortaclient"):
            program(name)  # built, or the test fails here
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "VORTA_LOG", "MAKEFLAGS", "MFLAGS")}
        env.update(extra_env)
        self.proc = subprocess.Popen(
            ["make", "-f", str(SOURCE_DIR / "Makefile"), "--no-print-directory", "run", f"BIN_DIR={BUILD_DIR / 'bin'}",
             "VAR_DIR=var", *(f"{name}={port}" for name, port in ports.items())],
            cwd=tmp_path, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True, start_new_session=True)
        self.lines = []
        self._arrived = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self._arrived:
                self.lines.append(line.rstrip("\n"))
                self._arrived.notify_all()
        with self._arrived:
            self._arrived.notify_all()

    def ready(self, timeout=300):
        """The three lines: {"Queue": ..., "Print": ..., "Printed": ...}."""
        deadline = time.monotonic() + timeout
        with self._arrived:
            while len(self.lines) < 3:
                left = deadline - time.monotonic()
                if self.proc.poll() is not None or left <= 0:
                    pytest.fail(f"make run printed {self.lines} and then {self.proc.poll()}\n{self.proc.stderr.read()}"
                                f"\n{self.road_log()}")
                self._arrived.wait(min(left, 1))
        return dict(line.split(": ", 1) for line in self.lines)

    def interrupt(self):
        """Ctrl-C, to make and the road as a terminal sends it; (exit status, standard error)."""
        os.killpg(self.proc.pid, signal.SIGINT)
        try:
            self.proc.wait(timeout=180)
        finally:
            self.kill()
        return self.proc.returncode, self.proc.stderr.read()

    def terminate(self):
        """SIGTERM to make's process group, and again once the road has begun to stop (make passes its own on
        to the road as well); (exit status, standard error)."""
        os.killpg(self.proc.pid, signal.SIGTERM)
        deadline = time.monotonic() + 120
        while "stopped the app" not in self.steps() and self.proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
        return self.finish()

    def finish(self, timeout=180):
        """Waits for make's end: (exit status, standard error)."""
        try:
            self.proc.wait(timeout=timeout)
        finally:
            self.kill()
        return self.proc.returncode, self.proc.stderr.read()

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)  # the road stops its peers on this too
            self.proc.wait(timeout=180)

    def road_log(self):
        path = self.var / "logs" / "road.log"
        return path.read_text() if path.exists() else ""

    def steps(self):
        return [line.split(" ", 2)[2] for line in self.road_log().splitlines()]

    def processes(self):
        """(pid, start time) of make's descendants and of every process in their sessions and make's: what the
        road started, and what those started in turn."""
        every = processes()
        below, todo = set(), [self.proc.pid]
        while todo:
            parent = todo.pop()
            for pid, (ppid, _, _) in every.items():
                if ppid == parent and pid not in below:
                    below.add(pid)
                    todo.append(pid)
        sessions = {every[pid][1] for pid in below} | {self.proc.pid}
        return {(pid, start) for pid, (_, sid, start) in every.items() if pid in below or sid in sessions}, sessions


def processes():
    """Every process: pid -> (parent pid, session, start time)."""
    found = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue  # it has just ended
        fields = stat[stat.rindex(")") + 2:].split()
        found[int(entry.name)] = (int(fields[1]), int(fields[3]), int(fields[19]))
    return found


def kept_file(printed, timeout=180):
    """The file the printer kept of the first job, once it has kept it whole."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for path in printed.iterdir():
            if path.name.startswith("1-") and path.suffix != ".prn" and path.with_suffix(".prn").exists():
                return path
        time.sleep(0.1)
    pytest.fail(f"nothing printed: {sorted(p.name for p in printed.iterdir())}")


def print_with(told, document):
    """Runs the printed `lp` command on the document; the file the printer kept of it."""
    command = told["Print"]
    lp = subprocess.run([str(document) if word == "FILE" else word for word in shlex.split(command)],
                        capture_output=True, text=True, timeout=60)
    assert lp.returncode == 0, lp.stderr
    return kept_file(Path(told["Printed"]))


def test_make_run_prints_and_a_second_run_finds_everything_again(tmp_path):
    ports = {"WEB_PORT": free_port(), "CUPS_PORT": free_port(), "PRINTER_PORT": free_port()}
    run = MakeRun(tmp_path, ports)
    try:
        told = run.ready()
        assert told["Queue"] == "Lab"
        command = told["Print"]
        assert command == f"lp -h 127.0.0.1:{ports['CUPS_PORT']} -d Lab FILE"
        printed = Path(told["Printed"])
        assert printed.parent == run.var / "printed"

        document = make_pdf(tmp_path / "report.pdf")
        kept = print_with(told, document)
        assert kept.read_bytes().startswith(b"%!PS"), kept.read_bytes()[:64]
        assert pages(kept) == 2
        code, err = run.interrupt()
    finally:
        run.kill()
    assert code in (0, -signal.SIGINT), err  # make itself ends by the interrupt it passed on
    assert run.lines[-1] == f"This run's printed files are in {printed}/"
    steps = run.steps()
    assert steps[0] == f"make run in {run.var}"
    registered = [s for s in steps if s.startswith("registered as ")]
    assert len(registered) == 1, steps
    assert [s for s in steps[1:] if s not in registered] == [f"started {s}" for s in STEPS] + [
        "signed in as ann", "ready: queue Lab"] + [f"stopped {s}" for s in reversed(STEPS)]
    assert records(run.var / "data" / "logs" / "vortad.log")[-1] == STOPPED
    app_log = run.var / "home" / "Library" / "Application Support" / "vortaclient" / "logs" / "vortaclient.log"
    assert "<<< ZEP client app stopped" in app_log.read_text()

    # The second run reuses the registration and the user's remembered session; its printer numbers its jobs
    # from 1 again, and the first run's printout stays.
    again = MakeRun(tmp_path, ports)
    try:
        told = again.ready()
        assert told["Queue"] == "Lab"
        second = print_with(told, document)
        assert second.parent != printed and pages(second) == 2
        assert kept.read_bytes().startswith(b"%!PS") and pages(kept) == 2
        before, sessions = again.processes()
        code, err = again.terminate()
    finally:
        again.kill()
    assert code in (0, -signal.SIGTERM), err
    assert again.lines[-1] == f"This run's printed files are in {second.parent}/"
    left = {(pid, start) for pid, (_, sid, start) in processes().items() if sid in sessions} | (
        before & {(pid, start) for pid, (_, _, start) in processes().items()})
    assert not left, f"left running: {left}"
    steps = again.steps()
    assert len([s for s in steps if s.startswith("registered as ")]) == 1
    assert len([s for s in steps if s == "signed in as ann"]) == 1, "the second run signs nobody in"
    assert "Session loaded: ann" in app_log.read_text()
    assert steps[-len(STEPS):] == [f"stopped {s}" for s in reversed(STEPS)]

    # Another user's app on the same var/ (its log folder made by root's app above), while another instance
    # holds that user's lock: the app ends at once, and the terminal says why from the app's own log.
    user = AppUser()
    try:
        user.lock.touch(mode=0o600)
        os.chown(user.lock, user.uid, user.uid)
        with open(user.lock, "r+") as lock:
            fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            other = MakeRun(tmp_path, ports, SUDO_UID=str(user.uid), SUDO_GID=str(user.uid))
            code, err = other.finish()
    finally:
        user.remove()
    assert code != 0 and other.lines == [], err
    assert "vortaclient ended with 0 before queue for the signed-in user" in err
    assert "Another client instance is running, exiting now" in err
    assert f"its lock {user.lock} is held by" in err and f"(pid {os.getpid()})" in err, err
    assert app_log.stat().st_uid == user.uid
    assert other.steps()[-len(STEPS):] == [f"stopped {s}" for s in reversed(STEPS)]


@pytest.mark.parametrize("taken", ["PRINTER_PORT", "CUPS_PORT", "WEB_PORT"])
def test_a_port_another_program_holds_is_named_before_anything_is_ready(tmp_path, taken):
    ports = {"WEB_PORT": free_port(), "CUPS_PORT": free_port(), "PRINTER_PORT": free_port()}
    with socket.socket() as holder:
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("127.0.0.1", ports[taken]))
        holder.listen()
        run = MakeRun(tmp_path, ports)
        code, err = run.finish()
    assert code != 0 and run.lines == [], err
    assert f"port {ports[taken]} is taken by " in err and f"(pid {os.getpid()})" in err and "ss -ltnp" in err
    assert f"{taken}=" in err, "it says how to give another"
    assert not any(step.startswith(("started ", "ready")) for step in run.steps()), run.steps()
