"""`make run` as a new user meets it: the configuration it makes on the first run keeps the data under its
var/ folder, so a later `vortad run -c var/vortad.toml` alone, from any working directory, uses the same
place."""

import os
import signal
import subprocess
import time
from pathlib import Path

from conftest import SOURCE_DIR, program
from service import caught_signals, records

READY = ("debug", "morvik::actor::dispatcher", "Started application dispatcher")
STOPPED = ("info", "zepmorvik::application", "<<< System stopped")


def environment(tmp_path):
    env = {k: v for k, v in os.environ.items() if k not in ("VORTA_LOG", "MAKEFLAGS", "MFLAGS")}
    env["DBUS_SYSTEM_BUS_ADDRESS"] = f"unix:path={tmp_path / 'no-bus'}"  # no sleep inhibitor of the machine's
    return env


def services_in_session(session):
    """The vortad processes of the session (under make they are its children)."""
    found = []
    for entry in Path("/proc").iterdir():
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue  # not a process, or it has just ended
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if name == "vortad" and int(fields[3]) == session:
            found.append(int(entry.name))
    return found


def watches_ctrl_c(pid):
    try:
        return signal.SIGINT in caught_signals(pid)
    except OSError:
        return False  # it has just ended (the offline registration before the run)


def run_until_ready_then_interrupt(command, log_file, tmp_path, cwd, starts=1):
    """Starts the command in a session of its own, waits for its start-up, and sends Ctrl-C to the session as a
    terminal would. Returns (exit status, standard output, standard error)."""
    proc = subprocess.Popen(command, cwd=cwd, env=environment(tmp_path), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        deadline = time.monotonic() + 60
        while records(log_file).count(READY) < starts:
            assert proc.poll() is None, proc.communicate()
            assert time.monotonic() < deadline, records(log_file)
            time.sleep(0.05)
        while not any(watches_ctrl_c(pid) for pid in services_in_session(proc.pid)):
            assert time.monotonic() < deadline, "the interrupt task never watched Ctrl-C"
            time.sleep(0.05)
        os.killpg(proc.pid, signal.SIGINT)
        out, err = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()
    return proc.returncode, out, err


def test_the_first_make_run_keeps_its_data_under_var(tmp_path):
    var = tmp_path / "var"
    log_file = var / "data" / "logs" / "vortad.log"
    make = ["make", "-f", str(SOURCE_DIR / "Makefile"), "--no-print-directory", "run-service",
            f"VORTAD={program('vortad')}"]
    code, out, err = run_until_ready_then_interrupt(make, log_file, tmp_path, cwd=tmp_path)
    assert code in (0, -signal.SIGINT), err  # make itself ends by the interrupt it passed on
    assert "Ctrl-C received, shutting down" in out
    config = (var / "vortad.toml").read_text().splitlines()
    assert f'data-location = "{var}/data"' in config
    assert records(log_file)[-1] == STOPPED

    # The configuration alone leads a later run to the same data, wherever it starts.
    alone = [str(program("vortad")), "run", "-c", str(var / "vortad.toml")]
    code, _, err = run_until_ready_then_interrupt(alone, log_file, tmp_path, cwd="/", starts=2)
    assert code == 0, err
    assert records(log_file)[-1] == STOPPED
