"""Shared fixtures and helpers of the system tests: where the built programs are, running them, and reading what
they write to a terminal."""

import atexit
import os
import pathlib
import re
import shutil
import subprocess
import tempfile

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
