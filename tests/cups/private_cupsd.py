"""A private CUPS scheduler for system tests, one per test, that runs beside any other.

``PrivateCupsd`` starts cupsd(8) as the user running the tests, with everything of its own in a fresh
temporary folder: a ServerRoot holding ``cupsd.conf`` and ``cups-files.conf``, the spool (RequestRoot), cache,
state, temporary and log directories, and a ServerBin that links the system's filters, drivers and backends
and adds the test's own backends. cupsd gets its listening socket from us (socket activation, ``cupsd -l``)
on a free loopback port, so clients can connect at once and nothing waits for it to come up. Every
operation is allowed from the loopback address without authentication. Clients (lpstat, lpadmin, lp, our
programs) reach it through ``CUPS_SERVER``: run them with ``cupsd.env``.

The fixture ``cupsd`` below gives each test a started scheduler with the built "zepportmon" backend, and
``held_cupsd`` one whose "zepportmon" backend is ``HOLD``; each stops it afterwards. Import them into the
test module (tests in ``tests/cups/`` find this module directly; others put ``tests/cups`` on ``sys.path``
first)::

    from private_cupsd import cupsd  # noqa: F401 (a fixture)

    def test_listing(cupsd):
        cupsd.lpadmin("-p", "Office_1", "-E", "-v", "http://127.0.0.1:7311/ipp/42")
        out = subprocess.run(["lpstat", "-v"], env=cupsd.env, capture_output=True, text=True).stdout

For other backends, use the class as a context manager::

    with PrivateCupsd(backends={"zepportmon": HOLD}) as cupsd: ...

Backends: the built ``zepportmon`` (``BUILD_DIR/bin/zepportmon``, or the program given as ``zepportmon``) as
``make install`` puts it into CUPS's backend folder, mode 0755, so that cupsd runs it as its User, "lp".
``installed_backends`` maps a scheme to a backend program an installation put somewhere, which is linked as it
is (an installed "zepportmon" takes the built one's place). ``backend_env`` is more of the backends' environment
(SetEnv lines of cups-files.conf); ``VORTA_DATA_LOCATION``, the data location of the service that zepportmon is
to find, is a folder of the scheduler's own unless given, so that no test's job reaches a service installed on
the machine. ``domain_socket`` names a path where the scheduler also listens, as the system's does at
/run/cups/cups.sock, for every user. ``backends`` maps a URI scheme to the text of an executable backend script
of the test's own, in which "{scheme}" and "{dir}" (the scheduler's folder) are replaced (a script for
"zepportmon" takes the built one's place); a device URI of a scheme needs a backend, since cupsd refuses schemes
it has none for. ``HOLD`` is a backend that takes the job and then waits until the test releases it, so the
queue stays "now printing" meanwhile: ``cupsd.wait_for_held_job()`` returns once a job has reached it,
``cupsd.release_held_job()`` lets it finish. Real printing backends (ipp, socket, lpd) are linked too; tests must
not send jobs to addresses outside this machine.
"""

import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

# Takes a job, says so through the "started" FIFO and waits for a line on the "release" FIFO. Without
# arguments it answers the device discovery like any backend.
HOLD = """#!/bin/sh
if [ $# -eq 0 ]; then echo 'network {scheme} "Unknown" "held by the test"'; exit 0; fi
cat > /dev/null
echo started > "{dir}/started"
read line < "{dir}/release"
exit 0
"""

# Puts the descriptors given first (a comma-separated list) at 3, 4, ..., names this process as the listeners'
# owner and becomes the program. They are moved out of the way first, so that none is overwritten before it moves.
_ACTIVATE = """import fcntl, os, sys
given = [int(fd) for fd in sys.argv[1].split(",")]
moved = [fcntl.fcntl(fd, fcntl.F_DUPFD, 100) for fd in given]
for place, fd in enumerate(moved, start=3):
    os.dup2(fd, place)
    os.close(fd)
os.environ.update(LISTEN_PID=str(os.getpid()), LISTEN_FDS=str(len(given)))
os.execvp(sys.argv[2], sys.argv[2:])
"""

_SYSTEM_SERVER_BIN = Path("/usr/lib/cups")
_SYSTEM_BACKENDS = ("http", "https", "ipp", "ipps", "lpd", "socket")
_BUILT_ZEPPORTMON = Path(os.environ.get("VORTA_BUILD_DIR", Path(__file__).parents[2] / "build" / "test")) / "bin" \
    / "zepportmon"


class PrivateCupsd:
    """``port`` 0 takes a free one; ``log_dir`` keeps the logs there, past the stop, instead of with the rest."""

    def __init__(self, backends=None, port=0, log_dir=None, zepportmon=None, backend_env=None,
                 installed_backends=None, domain_socket=None):
        self._backends = dict(backends or {})
        self._zepportmon = Path(zepportmon) if zepportmon else _BUILT_ZEPPORTMON
        self._backend_env = dict(backend_env or {})
        self._installed_backends = dict(installed_backends or {})
        self._domain_socket = Path(domain_socket) if domain_socket else None
        self._port = port
        self._log_dir = Path(log_dir) if log_dir else None
        self._dir = None
        self._proc = None
        self.server = None
        self.env = None

    @property
    def log_dir(self) -> Path:
        return self._log_dir or self._dir / "log"

    @property
    def root(self) -> Path:
        """The scheduler's temporary folder (ServerRoot is ``root/etc``; logs are in ``log_dir``, ``root/log``
        unless given)."""
        return self._dir

    def start(self):
        # Filters and backends may run as the "lp" user when cupsd runs as root: the folder must be
        # traversable by others, which a pytest tmp_path is not.
        self._dir = Path(tempfile.mkdtemp(prefix="vorta-cupsd-"))
        self._dir.chmod(0o755)
        d = self._dir
        for sub in ("etc", "spool", "cache", "state", "tmp", "bin/backend"):
            (d / sub).mkdir(parents=True)
        logs = self.log_dir
        logs.mkdir(parents=True, exist_ok=True)
        for sub in ("cgi-bin", "daemon", "driver", "filter", "monitor", "notifier"):
            if (_SYSTEM_SERVER_BIN / sub).exists():
                (d / "bin" / sub).symlink_to(_SYSTEM_SERVER_BIN / sub)
        for name in _SYSTEM_BACKENDS:
            if (_SYSTEM_SERVER_BIN / "backend" / name).exists():
                (d / "bin/backend" / name).symlink_to(_SYSTEM_SERVER_BIN / "backend" / name)
        # Filters running as "lp" (gstopdf for a PostScript job) write their temporary files here.
        (d / "tmp").chmod(0o1777)
        os.mkfifo(d / "started")
        os.mkfifo(d / "release")
        for scheme, path in self._installed_backends.items():
            (d / "bin/backend" / scheme).symlink_to(path)
        if not {"zepportmon"} & (self._backends.keys() | self._installed_backends.keys()) \
                and self._zepportmon.exists():
            # A copy, as installed: its mode, not the build tree's, and a folder the "lp" account may enter.
            shutil.copyfile(self._zepportmon, d / "bin/backend/zepportmon")
            (d / "bin/backend/zepportmon").chmod(0o755)
        for scheme, script in self._backends.items():
            path = d / "bin/backend" / scheme
            path.write_text(script.replace("{scheme}", scheme).replace("{dir}", str(d)))
            # Mode 0700: cupsd runs such a backend as its own user (root included), not as "lp".
            path.chmod(0o700)

        backend_env = {"VORTA_DATA_LOCATION": d / "no-service", **self._backend_env}
        set_env = "".join(f"SetEnv {name} {value}\n" for name, value in backend_env.items())
        (d / "etc/cups-files.conf").write_text(
            f"ServerRoot {d}/etc\nRequestRoot {d}/spool\nCacheDir {d}/cache\nStateDir {d}/state\n"
            f"TempDir {d}/tmp\nServerBin {d}/bin\nAccessLog {logs}/access_log\nErrorLog {logs}/error_log\n"
            f"PageLog {logs}/page_log\n" + set_env)
        # No Listen line: the only listener is the socket handed over below. IdleExitTimeout 0 keeps an
        # on-demand cupsd running while it is idle.
        (d / "etc/cupsd.conf").write_text(
            "LogLevel debug\nBrowsing No\nWebInterface No\nIdleExitTimeout 0\nDefaultAuthType None\n"
            "<Location />\n  Order allow,deny\n  Allow from 127.0.0.1\n</Location>\n"
            "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow from 127.0.0.1\n  </Limit>\n"
            "</Policy>\n")

        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self._port))
        listener.listen(128)
        port = listener.getsockname()[1]
        listeners = [listener]
        if self._domain_socket:
            local = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self._domain_socket.parent.mkdir(parents=True, exist_ok=True)
            local.bind(str(self._domain_socket))
            self._domain_socket.chmod(0o777)
            local.listen(128)
            listeners.append(local)
        fds = [s.fileno() for s in listeners]
        try:
            # systemd's socket-activation protocol: the socket as descriptor 3 and LISTEN_PID the server's
            # pid, which a small exec'ing launcher sets up. A session of its own: a terminal's Ctrl-C goes to
            # whoever started it, who stops the scheduler in its turn.
            self._proc = subprocess.Popen(
                [sys.executable, "-c", _ACTIVATE, ",".join(map(str, fds)), "cupsd", "-f", "-l", "-c",
                 str(d / "etc/cupsd.conf"), "-s", str(d / "etc/cups-files.conf")],
                pass_fds=fds, stdin=subprocess.DEVNULL, stdout=open(logs / "stdout", "wb"),
                stderr=subprocess.STDOUT, start_new_session=True)
        finally:
            for each in listeners:
                each.close()
        self.server = f"127.0.0.1:{port}"
        self.env = dict(os.environ, CUPS_SERVER=self.server, LANG="C", LC_ALL="C")
        return self

    def stop(self):
        if self._proc is not None:
            self._proc.terminate()
            try:
                self._proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
            self._proc = None
        if self._dir is not None:
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def run(self, *args, check=True, timeout=60):
        """Runs a CUPS client program against this scheduler; returns the CompletedProcess (text)."""
        done = subprocess.run([*map(str, args)], env=self.env, capture_output=True, text=True, timeout=timeout)
        if check and done.returncode != 0:
            raise AssertionError(f"{args} failed ({done.returncode}): {done.stderr}\n{self.log_tail()}")
        return done

    def lpadmin(self, *args):
        return self.run("lpadmin", *args)

    def log_tail(self, lines=40):
        log = self.log_dir / "error_log" if self._dir else None
        if not log or not log.exists():
            return ""
        return "\n".join(log.read_text(errors="replace").splitlines()[-lines:])

    def wait_for_held_job(self, timeout=60):
        """Returns once a job has reached the HOLD backend (at most ``timeout`` seconds)."""
        # A FIFO nobody has opened for writing yet does not count as readable: select waits for the backend.
        fd = os.open(self._dir / "started", os.O_RDONLY | os.O_NONBLOCK)
        try:
            ready, _, _ = select.select([fd], [], [], timeout)
            if not ready or not os.read(fd, 64):
                raise AssertionError(f"no job reached the held backend\n{self.log_tail()}")
        finally:
            os.close(fd)

    def release_held_job(self):
        """Lets the job that wait_for_held_job saw finish."""
        with open(self._dir / "release", "w") as fifo:
            fifo.write("go\n")


@pytest.fixture
def cupsd():
    """A started private cupsd with the built "zepportmon" backend."""
    with PrivateCupsd() as scheduler:
        yield scheduler


@pytest.fixture
def held_cupsd():
    """A started private cupsd whose "zepportmon" backend holds each job until the test releases it."""
    with PrivateCupsd(backends={"zepportmon": HOLD}) as scheduler:
        yield scheduler
