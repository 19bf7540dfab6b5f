"""The command line of vortad as a user meets it: exit status and the stream each answer goes to."""

import os
import subprocess

import pytest

from conftest import program

# (arguments, exit status, stream that carries the answer, text it contains)
CASES = [
    ([], 2, "stderr", "Usage: vortad <COMMAND>"),
    (["--version"], 0, "stdout", "vortad 3.36.0-release"),
    (["-V"], 0, "stdout", "vortad 3.36.0-release"),
    (["--help"], 0, "stdout", "VORTA Vizid client core service"),
    (["-h"], 0, "stdout", "Uninstall system service"),
    (["help"], 0, "stdout", "Register client service on the primary server"),
    (["help", "register"], 0, "stdout", "Offline mode: don't register client, only create configuration"),
    (["help", "run"], 0, "stdout", "Keystore password [default: plumwick]"),
    (["run", "--help"], 0, "stdout", "Web port for command interface [default: 7311]"),
    (["install", "-h"], 0, "stdout", "User account under which the service will run"),
    (["uninstall", "--help"], 0, "stdout", "Uninstall system service"),
    (["help", "nothing"], 2, "stderr", "unrecognized subcommand 'nothing'"),
    (["start"], 2, "stderr", "unrecognized subcommand 'start'"),
    (["--debug"], 2, "stderr", "unexpected argument '--debug'"),
    (["run", "--version"], 2, "stderr", "unexpected argument '--version'"),
    (["run", "-V"], 2, "stderr", "unexpected argument '-V'"),
    (["run", "-u", "machine"], 2, "stderr", "invalid value 'machine' for '--uuid <UUID>'"),
    (["run", "-p", "65536"], 2, "stderr", "invalid value '65536' for '--port <PORT>'"),
    (["run", "--web-port=-1"], 2, "stderr", "invalid value '-1' for '--web-port <WEB_PORT>'"),
    (["run", "-p", "port"], 2, "stderr", "invalid value 'port' for '--port <PORT>'"),
    (["run", "-m", "rest"], 2, "stderr", "Invalid operation mode"),
    (["register", "-p", "lpd"], 2, "stderr", "Unsupported port type"),
    (["run", "server-a", "server-b"], 2, "stderr", "unexpected argument 'server-b'"),
    (["install"], 2, "stderr", "--config <CONFIG_FILE>"),
    (["install", "-u", "root"], 2, "stderr", "required arguments were not provided"),
    (["run", "-s", "--service"], 2, "stderr", "the argument '--service' cannot be used multiple times"),
    (["register", "-m", "api", "--operation-mode", "api"], 2, "stderr", "cannot be used multiple times"),
    (["run", "-k"], 2, "stderr", "a value is required for '--keystore <KEYSTORE>'"),
    (["uninstall", "now"], 2, "stderr", "unexpected argument 'now'"),
    # A command error ends with 1, except in service mode, which always ends with 0. (What run and register do:
    # tests/startup/; install and uninstall: tests/platform/test_install.py.)
    (["run", "-p", "0", "-c", "/nonexistent-vorta/vortad.toml"], 1, "stderr",
     'Error: IoError(Os { code: 2, message: "No such file or directory" })'),
    (["run", "-s", "-c", "/nonexistent-vorta/vortad.toml"], 0, "stderr",
     "ERROR: cannot write configuration file /nonexistent-vorta/vortad.toml: No such file or directory\n"),
    (["register", "-m", "API", "-p", "IPP"], 0, "stdout", "Client UUID: Some("),
    (["register", "-m", "api", "-u", "123"], 1, "stderr", "Invalid UUID!"),
    (["register", "-o", "--new-session-keys"], 1, "stderr",
     "ERROR: --new-session-keys needs --config: the configuration file holds the public half"),
]


@pytest.mark.parametrize("args,status,stream,text", CASES, ids=[" ".join(c[0]) or "(none)" for c in CASES])
def test_command_line(run_program, args, status, stream, text):
    result = run_program("vortad", *args)
    assert result.returncode == status, result.stderr
    answer = getattr(result, stream)
    other = result.stdout if stream == "stderr" else result.stderr
    assert text in answer
    if status != 1:
        assert other == ""


def test_text_values_must_be_utf8_while_paths_are_bytes(tmp_path):
    vortad = str(program("vortad"))
    bad_text = subprocess.run([vortad, "register", "-a", b"\xff"], capture_output=True)
    assert bad_text.returncode == 2
    assert b"invalid UTF-8" in bad_text.stderr

    config = bytes(tmp_path) + b"/\xff.toml"
    byte_path = subprocess.run([vortad, "register", "-o", "-d", str(tmp_path), "-c", config], capture_output=True)
    assert byte_path.returncode == 0, byte_path.stderr
    assert os.path.exists(config)


def test_usage_names_the_program_as_it_was_started(tmp_path):
    link = tmp_path / "vortad-local"
    os.symlink(program("vortad"), link)
    result = subprocess.run([str(link), "run", "--bogus"], capture_output=True, text=True)
    assert result.returncode == 2
    assert "Usage: vortad-local run [OPTIONS] [ADDRESS]" in result.stderr
