"""Shared fixtures and helpers of the system tests: where the built programs are, running them, and reading what
they write to a terminal."""

import os
import pathlib
import subprocess

import pytest

BUILD_DIR = pathlib.Path(os.environ.get("VORTA_BUILD_DIR", pathlib.Path(__file__).parents[1] / "build" / "test"))
SOURCE_DIR = pathlib.Path(os.environ.get("VORTA_SOURCE_DIR", pathlib.Path(__file__).parents[1]))


def program(name: str) -> pathlib.Path:
    path = BUILD_DIR / "bin" / name
    if not path.exists():
        pytest.fail(f"{path} is not built")
    return path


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
