"""A real IPP printer for system tests: CUPS's ippeveprinter, one per test, that keeps every job it takes.

ippeveprinter registers itself with DNS-SD through Avahi and will not start without it. ``IppEverywhere``
gives it a D-Bus system bus of its own (dbus-daemon on a socket in a fresh temporary folder, through
DBUS_SYSTEM_BUS_ADDRESS) and an avahi-daemon on that bus. avahi-daemon keeps its pid file and socket
under /run/avahi-daemon, which a second daemon would find taken: it runs in a mount namespace of its own
(``unshare --mount``, as root, else with a user namespace) where a folder of the fixture is mounted over
/run, and it publishes on the loopback interface only, so nothing leaves the machine.

The printer listens on a free loopback port, runs ``/bin/true`` as its print command (so a job finishes at
once) and keeps the files (``-k``). Documents must start like a format it types itself (PDF "%PDF",
PostScript "%!"): ippeveprinter refuses others when a request names no document-format.

    from ipp_everywhere import ipp_everywhere  # noqa: F401 (a fixture)

    def test_print(ipp_everywhere):
        send(ipp_everywhere.uri, document)               # ipp://127.0.0.1:<port>/ipp/print
        assert ipp_everywhere.wait_for_job(1) == document.read_bytes()

Tests outside this folder put ``tests/printers`` on ``sys.path`` first. ``IppEverywhere.available()`` says
why the fixture cannot run here, or None.
"""

import os
import shutil
import socket
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from conftest import Peer, start_private_bus, stop_process, write_private_bus_config

# Loopback only, no wide-area lookups, nothing published but the printer's own services.
_AVAHI_CONFIG = """[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
disallow-other-stacks=no
[wide-area]
enable-wide-area=no
[publish]
publish-addresses=no
publish-hinfo=no
publish-workstation=no
publish-domain=no
"""

FORMATS = "application/pdf,application/postscript,application/octet-stream"


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _wait_for_port(port, process, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


class IppEverywhere(Peer):
    """``port`` 0 takes a free one; ``spool`` (the kept files) and ``log_dir`` outlast the stop when given."""

    def __init__(self, name="VortaTest", formats=FORMATS, port=0, spool=None, log_dir=None):
        self._name = name
        self._formats = formats
        self._port = port
        self._spool = Path(spool) if spool else None
        self._log_dir = Path(log_dir) if log_dir else None
        self._dir = None
        self._bus = None
        self._avahi = None
        self._printer = None
        self.port = None
        self.env = None

    @staticmethod
    def available():
        for program in ("ippeveprinter", "avahi-daemon", "dbus-daemon", "unshare"):
            if shutil.which(program) is None:
                return f"{program} is not installed"
        return None

    @property
    def uri(self):
        return f"ipp://127.0.0.1:{self.port}/ipp/print"

    @property
    def spool(self) -> Path:
        return self._spool or self._dir / "spool"

    @property
    def log_dir(self) -> Path:
        return self._log_dir or self._dir / "log"

    def start(self):
        self._dir = Path(tempfile.mkdtemp(prefix="vorta-ippeve-"))
        d = self._dir
        (d / "run").mkdir()
        for folder in (self.spool, self.log_dir):
            folder.mkdir(parents=True, exist_ok=True)
        log = self.log_dir
        address = f"unix:path={d / 'bus'}"
        write_private_bus_config(d / "bus.conf", address)
        (d / "avahi.conf").write_text(_AVAHI_CONFIG)
        self.env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address, LANG="C", LC_ALL="C")
        # Each in a session of its own: a terminal's Ctrl-C goes to whoever started the printer, who stops it.
        self._bus = start_private_bus(d / "bus.conf", self.env, stderr=open(log / "dbus", "wb"))

        unshare = ["unshare", "--mount"] if os.geteuid() == 0 else ["unshare", "--map-root-user", "--mount"]
        script = (f"mount --bind {d / 'run'} /run && exec avahi-daemon --no-drop-root --no-chroot --no-rlimits "
                  f"--no-proc-title -f {d / 'avahi.conf'}")
        self._avahi = subprocess.Popen([*unshare, "sh", "-c", script], stdin=subprocess.DEVNULL,
                                       stdout=open(log / "avahi", "wb"), stderr=subprocess.STDOUT, env=self.env,
                                       start_new_session=True)
        self._wait_for_avahi()

        self.port = self._port or _free_port()
        self._printer = subprocess.Popen(
            ["ippeveprinter", "-k", "-c", "/bin/true", "-d", str(self.spool), "-p", str(self.port), "-n", "localhost",
             "-f", self._formats, self._name],
            stdin=subprocess.DEVNULL, stdout=open(log / "printer", "wb"), stderr=subprocess.STDOUT, env=self.env,
            start_new_session=True)
        if not _wait_for_port(self.port, self._printer):
            raise AssertionError(f"ippeveprinter did not start\n{self.log()}")
        return self

    def _wait_for_avahi(self, timeout=30):
        deadline = time.monotonic() + timeout
        log = self.log_dir / "avahi"
        while time.monotonic() < deadline:
            if "Server startup complete" in log.read_text(errors="replace"):
                return
            if self._avahi.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError(f"avahi-daemon did not start\n{log.read_text(errors='replace')}")

    def stop(self):
        for attr in ("_printer", "_avahi", "_bus"):
            process = getattr(self, attr)
            if process is not None:
                stop_process(process)
                setattr(self, attr, None)
        if self._dir is not None:
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None

    def log(self):
        parts = []
        for name in ("printer", "avahi"):
            path = self.log_dir / name if self._dir else None
            if path and path.exists():
                parts.append(f"--- {name}\n" + path.read_text(errors="replace")[-4000:])
        return "\n".join(parts)

    def kept_jobs(self):
        """The documents the printer has kept, by job id (the print command's output files left out)."""
        jobs = {}
        for path in self.spool.iterdir():
            head, _, rest = path.name.partition("-")
            if head.isdigit() and not path.name.endswith(".prn"):
                jobs[int(head)] = path
        return jobs

    def wait_for_job(self, job_id, timeout=60):
        """The bytes of the job's kept document, once the printer has finished the job."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            path = self.kept_jobs().get(job_id)
            # The print command's output appears when the document has been written whole and processed.
            if path is not None and path.with_suffix(".prn").exists():
                return path.read_bytes()
            time.sleep(0.05)
        raise AssertionError(f"job {job_id} was not kept\n{self.log()}")


@pytest.fixture
def ipp_everywhere():
    reason = IppEverywhere.available()
    if reason:
        pytest.skip(reason)
    with IppEverywhere() as printer:
        yield printer
