"""The logging set-up in a real process: console only on a terminal, the two layouts, the level variable,
records held from before the set-up, and the logging configuration file."""

import os
import pty
import re
import subprocess

import pytest

from conftest import program, read_terminal

CONSOLE = re.compile(r"^\d\d:\d\d:\d\d\.\d{3} (\[[A-Z]+\] ?) (\S+ *) - (.*)$")
FILE = re.compile(r"^(\[[A-Z]+\] ?) \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \{(\d+ *)\} (\S+ *) - (.*)$")

RECORDS = [
    "info", "zepmorvik::application", ">>> System started, operation mode: channel",
    "warn", "morvik::actor::remoting", "Channel is offline",
    "debug", "platform::linux", "Machine UUID: 00000000-0000-0000-0000-000000000000",
    "error", "felmar::booklet", "dropped: not one of the service's modules",
    "error", "hyper::client", "dropped: a library",
]


def probe(data, level, *records, terminal=(False, False), env_level=None, timeout=60):
    """Runs the probe; terminal says which of standard output and standard error is a pseudo-terminal.
    Returns (exit status, what reached standard output, what reached standard error)."""
    env = {k: v for k, v in os.environ.items() if k != "VORTA_LOG"}
    if env_level is not None:
        env["VORTA_LOG"] = env_level
    args = [str(program("logging_probe")), str(data), level, *records]
    if not any(terminal):
        done = subprocess.run(args, capture_output=True, text=True, env=env, timeout=timeout)
        return done.returncode, done.stdout, done.stderr
    master, slave = pty.openpty()
    pipe = subprocess.PIPE
    proc = subprocess.Popen(args, stdout=slave if terminal[0] else pipe, stderr=slave if terminal[1] else pipe,
                            env=env)
    os.close(slave)
    seen = read_terminal(master)
    out = proc.stdout.read() if proc.stdout else b""
    err = proc.stderr.read() if proc.stderr else b""
    status = proc.wait(timeout=timeout)
    on_terminal = seen.decode().replace("\r\n", "\n")
    return (status, on_terminal if terminal[0] else out.decode(), on_terminal if terminal[1] else err.decode())


def log_lines(data, name="vortad.log"):
    path = data / "logs" / name
    return path.read_text().splitlines() if path.exists() else None


@pytest.mark.parametrize("terminal, console", [
    ((False, False), False),
    ((True, False), True),
    ((False, True), True),
    ((True, True), True),
])
def test_console_only_with_a_terminal_and_always_on_standard_output(tmp_path, terminal, console):
    status, out, err = probe(tmp_path, "info", *RECORDS, terminal=terminal)
    assert status == 0, err
    lines = [line for line in out.splitlines() if line]
    if console:
        assert [CONSOLE.match(line).groups() for line in lines] == [
            ("[INFO] ", "zepmorvik::application".ljust(40), ">>> System started, operation mode: channel"),
            ("[WARN] ", "morvik::actor::remoting".ljust(40), "Channel is offline"),
        ]
    else:
        assert lines == []
    if not terminal[1]:
        assert err == ""
    assert len(log_lines(tmp_path)) == 2


def test_file_layout(tmp_path):
    status, _, err = probe(tmp_path, "debug", *RECORDS)
    assert status == 0, err
    matched = [FILE.match(line) for line in log_lines(tmp_path)]
    assert all(matched), log_lines(tmp_path)
    assert [(m.group(1), m.group(3), m.group(4)) for m in matched] == [
        ("[INFO] ", "zepmorvik::application".ljust(40), ">>> System started, operation mode: channel"),
        ("[WARN] ", "morvik::actor::remoting".ljust(40), "Channel is offline"),
        ("[DEBUG]", "platform::linux".ljust(40), "Machine UUID: 00000000-0000-0000-0000-000000000000"),
    ]
    assert len({m.group(2) for m in matched}) == 1 and len(matched[0].group(2)) >= 5


@pytest.mark.parametrize("configured, env_level, written", [
    ("warn", "DeBuG", 3),           # a level name in any case wins
    ("warn", None, 1),
    ("warn", "info,morvik=trace", 1),  # a directive list is no level: the configured one counts
    ("debug", "morvik=trace", 3),
    ("debug", "OFF", 0),
])
def test_level_variable(tmp_path, configured, env_level, written):
    status, _, err = probe(tmp_path, configured, *RECORDS, env_level=env_level)
    assert status == 0, err
    assert len(log_lines(tmp_path)) == written


def test_records_before_the_set_up_are_written_by_it(tmp_path):
    status, _, err = probe(tmp_path, "info",
                           "--early", "debug", "zepmorvik::executor", "Creating default configuration",
                           "--early", "warn", "zepmorvik::executor",
                           "UUID has been changed, registered: a, new: b, forcing client re-registration",
                           "info", "zepmorvik::application", "<<< System stopped")
    assert status == 0, err
    assert [FILE.match(line).group(4) for line in log_lines(tmp_path)] == [
        "UUID has been changed, registered: a, new: b, forcing client re-registration",
        "<<< System stopped",
    ]


def write_config(data, text, mode=0o600):
    path = data / "logging.yaml"
    path.write_text(text)
    path.chmod(mode)
    return path


VALID = """
root:
  level: trace
  appenders: [json]
appenders:
  json:
    kind: file
    path: records.json
    encoder: {kind: json}
"""


def test_configuration_file_replaces_the_built_in_set_up(tmp_path):
    write_config(tmp_path, VALID)
    status, out, err = probe(tmp_path, "error", *RECORDS, terminal=(True, False))
    assert status == 0, err
    assert out == ""
    assert log_lines(tmp_path) is None
    records = (tmp_path / "records.json").read_text().splitlines()
    # No module filter and no level from the service's configuration: every record is written.
    assert len(records) == 5
    assert '"level":"ERROR","target":"hyper::client"' in records[4]


@pytest.mark.parametrize("make, reason", [
    (lambda d: write_config(d, VALID, 0o664), "writable by group or others"),
    (lambda d: write_config(d, "root: {level: loud}\n"),
     "line 1, column 15: root.level: expected one of off, error, warn, info, debug, trace"),
    (lambda d: (d / "logging.yaml").mkdir(), "not a regular file"),
    (lambda d: (d / "logging.yaml").symlink_to(d / "nowhere"), "cannot open: No such file or directory"),
])
def test_unusable_configuration_file_gives_the_built_in_set_up_and_says_why(tmp_path, make, reason):
    make(tmp_path)
    status, _, err = probe(tmp_path, "info", *RECORDS)
    assert status == 0, err
    lines = log_lines(tmp_path)
    assert FILE.match(lines[0]).group(4) == (
        f"Logging configuration file {tmp_path / 'logging.yaml'} is not used, the built-in set-up is: {reason}")
    assert FILE.match(lines[0]).group(1) == "[WARN] "
    assert not (tmp_path / "records.json").exists()
    assert len(lines) == 3


def test_a_log_file_that_cannot_be_opened_fails_the_set_up(tmp_path):
    (tmp_path / "logs").write_text("a file where the folder belongs")
    status, out, err = probe(tmp_path, "info", *RECORDS, terminal=(True, False))
    assert status == 3
    assert "vortad.log" in err
    # Nothing of the built-in set-up is installed, the console included.
    assert not any(CONSOLE.match(line) for line in out.splitlines())
