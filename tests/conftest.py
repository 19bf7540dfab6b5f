"""Shared fixtures and helpers of the system tests: where the built programs are, running them, and reading what
they write to a terminal."""

import atexit
import http.server
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import threading

import pytest

BUILD_DIR = pathlib.Path(os.environ.get("VORTA_BUILD_DIR", pathlib.Path(__file__).parents[1] / "build" / "test"))
SOURCE_DIR = pathlib.Path(os.environ.get("VORTA_SOURCE_DIR", pathlib.Path(__file__).parents[1]))


TEMP_ROOT = "PYTEST_DEBUG_TEMPROOT"


def pytest_configure(config):
    """Run as root, the service's render account must pass through the folders above a test's data location
    (startup/service.py, ``passable``), but pytest keeps its folder of every session's temporary folders to its
    owner alone and each session that starts resets it, under the feet of those running beside it. So each
    session gets a temporary root of its own, which everyone may pass through; pytest reads it when a test
    first asks for a temporary folder."""
    if os.geteuid() != 0 or config.option.basetemp or TEMP_ROOT in os.environ:
        return
    root = tempfile.mkdtemp(prefix="vorta-tests-")
    os.chmod(root, 0o711)
    os.environ[TEMP_ROOT] = root
    # Removed at exit, after pytest's own clean-up of the folders in it (registered later, so run earlier); kept
    # after a failure, for its logs, as pytest keeps its own.
    atexit.register(lambda: _SESSION_PASSED and shutil.rmtree(root, ignore_errors=True))


_SESSION_PASSED = False


def pytest_sessionfinish(session, exitstatus):
    global _SESSION_PASSED
    _SESSION_PASSED = exitstatus == 0


def temp_root() -> pathlib.Path:
    """The folder below which the session's temporary folders lie."""
    return pathlib.Path(os.environ.get(TEMP_ROOT) or tempfile.gettempdir()).resolve()


def program(name: str) -> pathlib.Path:
    path = BUILD_DIR / "bin" / name
    if not path.exists():
        pytest.fail(f"{path} is not built")
    return path


def install_prefix() -> str:
    """Where the build installs (CMAKE_INSTALL_PREFIX), and so where the polkit action and the desktop entry say
    the app is."""
    cache = (BUILD_DIR / "CMakeCache.txt").read_text()
    return re.search(r"^CMAKE_INSTALL_PREFIX:PATH=(.*)$", cache, re.M)[1]


def install_build(destdir: pathlib.Path, *args) -> list:
    """The build installed as `make install` installs Release, staged under DESTDIR `destdir` (`cmake --install`
    with `args`); every file it wrote there, relative to `destdir`."""
    subprocess.run(["cmake", "--install", str(BUILD_DIR), *args], check=True, capture_output=True, timeout=300,
                   env=dict(os.environ, DESTDIR=str(destdir)))
    return sorted(path.relative_to(destdir) for path in destdir.rglob("*") if path.is_file() or path.is_symlink())


@pytest.fixture
def run_program():
    """Runs a built program to completion and returns the CompletedProcess (text mode)."""

    def run(name, *args, timeout=60, **kwargs):
        return subprocess.run([str(program(name)), *map(str, args)], capture_output=True, text=True,
                              timeout=timeout, **kwargs)

    return run


def read_terminal(master: int) -> bytes:
    """Everything written to the pseudo-terminal whose master end is `master`, until the program on it has
    ended and the terminal closes; closes the master end."""
    seen = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal closes once the program has ended
            break
        if not chunk:
            break
        seen += chunk
    os.close(master)
    return seen


class StubPages:
    """A loopback HTTP server of a test's own: ``page(path)`` answers a GET with (content type, body text), or
    None for a 404; every path asked for is kept in ``visits``, in order. ``base`` is its address."""

    def __init__(self):
        self.visits = []
        stub = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                stub.visits.append(self.path)
                answer = stub.page(self.path)
                if answer is None:
                    self.send_error(404)
                    return
                kind, body = answer
                data = body.encode()
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def page(self, path):
        return None

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def write_private_bus_config(path: pathlib.Path, address: str, services: pathlib.Path = None):
    """A dbus-daemon(1) configuration at `path`: a system bus listening on `address` that lets everyone own,
    send to and watch everything, and starts the services of the folder `services`, if given, on demand."""
    servicedir = f"\n  <servicedir>{services}</servicedir>" if services else ""
    path.write_text(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>{address}</listen>
  <auth>EXTERNAL</auth>{servicedir}
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="*"/>
  </policy>
</busconfig>
""")


def start_private_bus(config: pathlib.Path, env: dict, stderr=None) -> subprocess.Popen:
    """dbus-daemon(1) with the configuration file `config`, once it listens (it prints its address then). In a
    session of its own: a terminal's Ctrl-C goes to whoever started it, who stops it."""
    bus = subprocess.Popen(["dbus-daemon", "--nofork", "--print-address=1", f"--config-file={config}"],
                           stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, stderr=stderr, env=env, text=True,
                           start_new_session=True)
    if not bus.stdout.readline():
        raise AssertionError("dbus-daemon did not start")
    return bus


def stop_process(process: subprocess.Popen, timeout=30):
    """Ends a peer a test started: SIGTERM, SIGKILL when it is still there after `timeout` seconds; its output
    pipe, if any, closed."""
    process.terminate()
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    if process.stdout:
        process.stdout.close()


class Peer:
    """A peer with ``start()`` (which returns it) and ``stop()``, used as a context manager."""

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
