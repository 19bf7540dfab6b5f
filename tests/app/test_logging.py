"""The app's logging rules, seen from outside: the "--log=" level before the level variable, the console only on
a terminal, the file only for "--log=", mode 0600, every module's records, and the roll after the write that
passes 1,000,000 bytes into vortaclient.0.log. A remote command with no app running gives one error record."""

import os
import pty
import re
import stat
import subprocess

import pytest

from app_fixture import user  # noqa: F401 (a fixture)
from conftest import read_terminal

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="runs the app under a user id of its own")

FILE_LINE = re.compile(r"^\[(ERROR|INFO|DEBUG)\] +\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \{\d+ *\} (\S+) +- (.*)$")
CONSOLE_LINE = re.compile(r"^\d\d:\d\d:\d\d\.\d{3} \[(DEBUG|INFO|ERROR)\] +(\S+) +- (.*)$")


def on_terminal(user, args, env):
    master, slave = pty.openpty()
    process = subprocess.Popen(user.command(*args), stdin=slave, stdout=slave, stderr=slave, env=env)
    os.close(slave)
    seen = read_terminal(master)
    assert process.wait(timeout=60) == 0
    return seen.decode()


def logs(user):
    return user.app_dir / "logs"


@pytest.mark.parametrize("args, variable, terminal, console, file", [
    ([], None, True, None, None),
    ([], "debug", True, "DEBUG", None),
    ([], "DeBuG", False, None, None),
    ([], "zepclient=debug", True, None, None),
    (["--log=error"], None, False, None, "ERROR"),
    (["--log=debug"], "trace", True, "DEBUG", "DEBUG"),
    (["--log=verbose"], "error", True, "ERROR", None),
    (["--log=off"], "debug", True, None, ""),
], ids=["nothing without a level", "the variable on a terminal", "the variable off a terminal",
        "a directive is no level", "the option writes the file", "the option before the variable",
        "an option without a level leaves it to the variable", "off makes an empty file"])
def test_where_the_records_go(user, args, variable, terminal, console, file):
    env = user.environment(user.root / "no-service")
    if variable is not None:
        env["VORTA_LOG"] = variable
    command = [*args, "--kill"]  # no app runs: one error record, then the end
    if terminal:
        shown = on_terminal(user, command, env)
    else:
        done = user.run(None, *command, env=env)
        assert done.returncode == 0
        shown = done.stdout + done.stderr
    lines = [line.rstrip("\r") for line in shown.splitlines() if line.strip()]
    if console is None:
        assert lines == []
    else:
        parsed = [CONSOLE_LINE.match(line) for line in lines]
        assert all(parsed), lines
        assert parsed[-1].groups()[:2] == ("ERROR", "zepclient")
        assert ("DEBUG" in [m.group(1) for m in parsed]) == (console == "DEBUG")
        assert "TRACE" not in shown

    active = logs(user) / "vortaclient.log"
    if file is None:
        assert not logs(user).exists()
        return
    assert stat.S_IMODE(active.stat().st_mode) == 0o600
    text = active.read_text()
    if file == "":
        assert text == ""
        return
    parsed = [FILE_LINE.match(line) for line in text.splitlines()]
    assert all(parsed), text
    assert parsed[-1].group(1) == "ERROR" and parsed[-1].group(2) == "zepclient"
    assert ("Initialized i18n for VORTA Vizid Client" in text) == (file == "DEBUG")
    assert "[TRACE]" not in text


def test_the_file_rolls_after_the_write_that_passes_the_limit(user):
    logs(user).mkdir(parents=True)
    active = logs(user) / "vortaclient.log"
    active.write_bytes(b"x" * 999_999)
    for path in (user.home / "Library", user.home / "Library" / "Application Support", user.app_dir, logs(user),
                 active):
        os.chown(path, user.uid, user.uid)
    done = user.run(user.root / "no-service", "--log=error", "--kill")
    assert done.returncode == 0
    archive = logs(user) / "vortaclient.0.log"
    record = archive.read_bytes()[999_999:]
    assert record.startswith(b"[ERROR] ") and record.endswith(b"\n")
    assert active.read_bytes() == b""
    assert stat.S_IMODE(active.stat().st_mode) == 0o600
