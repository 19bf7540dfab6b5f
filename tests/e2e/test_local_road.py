"""`make run` as the README gives it, on a var/ folder and ports of the test's own: the whole print road starts
with nothing set by hand, says which queue to print to and how, the printed `lp` command brings a two-page PDF
out at the printer as two pages of PostScript under var/printed/, Ctrl-C stops everything in the reverse order
of its start, and a second run finds var/ as the first left it: registered, its user still signed in."""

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
from road_peers import make_pdf, pages  # noqa: E402 (puts tests/startup on the path too)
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

    def __init__(self, tmp_path, ports):
        self.var = tmp_path / "var"
        # The service's render account passes through to its job directories in var/data/render.
        passable(self.var)
        for name in ("vortad", "vortaclient"):
            program(name)  # built, or the test fails here
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "VORTA_LOG", "MAKEFLAGS", "MFLAGS")}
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

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)  # the road stops its peers on this too
            self.proc.wait(timeout=180)

    def road_log(self):
        path = self.var / "logs" / "road.log"
        return path.read_text() if path.exists() else ""

    def steps(self):
        return [line.split(" ", 2)[2] for line in self.road_log().splitlines()]


def kept_file(printed, timeout=180):
    """The file the printer kept of the first job, once it has kept it whole."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for path in printed.iterdir():
            if path.name.startswith("1-") and path.suffix != ".prn" and path.with_suffix(".prn").exists():
                return path
        time.sleep(0.1)
    pytest.fail(f"nothing printed: {sorted(p.name for p in printed.iterdir())}")


def test_make_run_prints_and_a_second_run_finds_everything_again(tmp_path):
    ports = {"WEB_PORT": free_port(), "CUPS_PORT": free_port(), "PRINTER_PORT": free_port()}
    run = MakeRun(tmp_path, ports)
    try:
        told = run.ready()
        assert told["Queue"] == "Lab"
        command = told["Print"]
        assert command == f"lp -h 127.0.0.1:{ports['CUPS_PORT']} -d Lab FILE"
        printed = Path(told["Printed"])
        assert printed == run.var / "printed"

        document = make_pdf(tmp_path / "report.pdf")
        lp = subprocess.run([str(document) if word == "FILE" else word for word in shlex.split(command)],
                            capture_output=True, text=True, timeout=60)
        assert lp.returncode == 0, lp.stderr
        kept = kept_file(printed)
        assert kept.read_bytes().startswith(b"%!PS"), kept.read_bytes()[:64]
        assert pages(kept) == 2
        code, err = run.interrupt()
    finally:
        run.kill()
    assert code in (0, -signal.SIGINT), err  # make itself ends by the interrupt it passed on
    steps = run.steps()
    assert steps[0] == f"make run in {run.var}"
    registered = [s for s in steps if s.startswith("registered as ")]
    assert len(registered) == 1, steps
    assert [s for s in steps[1:] if s not in registered] == [f"started {s}" for s in STEPS] + [
        "signed in as ann", "ready: queue Lab"] + [f"stopped {s}" for s in reversed(STEPS)]
    assert records(run.var / "data" / "logs" / "vortad.log")[-1] == STOPPED
    app_log = run.var / "home" / "Library" / "Application Support" / "vortaclient" / "logs" / "vortaclient.log"
    assert "<<< ZEP client app stopped" in app_log.read_text()

    # The second run reuses the registration and the user's remembered session.
    again = MakeRun(tmp_path, ports)
    try:
        assert again.ready()["Queue"] == "Lab"
        code, err = again.interrupt()
    finally:
        again.kill()
    assert code in (0, -signal.SIGINT), err
    steps = again.steps()
    assert len([s for s in steps if s.startswith("registered as ")]) == 1
    assert len([s for s in steps if s == "signed in as ann"]) == 1, "the second run signs nobody in"
    assert "Session loaded: ann" in app_log.read_text()
    assert steps[-len(STEPS):] == [f"stopped {s}" for s in reversed(STEPS)]
