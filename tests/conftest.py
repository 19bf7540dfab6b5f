"""Shared fixtures of the system tests: where the built programs are, and a scratch directory."""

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
