"""vortad run as launchd, systemd or a user starts it: the configuration it creates and protects, the start-up
records in their order, the system actors on their own threads, the identifier check, the sleep path, and the
stop by Ctrl-C or a termination signal."""

import os
import re
import signal
import socket
import stat
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import program
from machine_identity import hyphenated, machine_id, machine_uuid
from service import caught_signals, service_fixture

sys.path.insert(0, str(Path(__file__).parents[1] / "platform"))
from fake_logind import fake_logind  # noqa: E402,F401 (a fixture)

UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"
ACTOR_THREADS = ["remoting", "remotingproxy", "offlinecache", "servicemaster", "sessioncache", "printspooler",
                 "dispatcher"]
STARTED = [
    ("morvik::actor::remoting", "Started remoting service"),
    ("morvik::actor::remotingproxy", "Started remoting proxy service"),
    ("morvik::actor::offlinecache", "Started offline cache service"),
    ("morvik::actor::servicemaster", "Started service master"),
    ("morvik::actor::sessioncache", "Started session cache service"),
    ("morvik::actor::printspooler", "Started print spooler service"),
    ("morvik::actor::dispatcher", "Started application dispatcher"),
]
# The records of the start-up body and the run command, all written on the main thread.
MAIN_TARGETS = ("zepmorvik::executor", "zepmorvik::application", "morvik::init", "platform::linux")


@pytest.fixture
def service(tmp_path):
    yield from service_fixture(tmp_path)


# The channel's registration runs when the remoting actor takes its first Connect, beside the start-up.
CHANNEL_RECORDS = (("debug", "morvik::init", "Registering client service in channel mode"),)


def main_records(records):
    # The descriptor limit's record is there only when the soft limit was below the hard one.
    return [r for r in records if r[1] in MAIN_TARGETS and r not in CHANNEL_RECORDS
            and not r[2].startswith("Open descriptor limit raised from ")]


def matches(records, expected):
    """Each record matches its (level, target, message pattern), in order and nothing else."""
    assert len(records) == len(expected), records
    for record, (level, target, pattern) in zip(records, expected):
        assert record[:2] == (level, target) and re.fullmatch(pattern, record[2]), (record, pattern)


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=["Ctrl-C", "SIGTERM"])
def test_a_fresh_configuration_starts_the_whole_service_and_a_signal_stops_it(tmp_path, service, sig):
    config = tmp_path / "vortad.toml"
    running = service("-c", config)
    running.wait_until_ready()
    for target, message in STARTED:
        running.wait_for_record("debug", target, message)
    # No logind on this bus: the service goes on without sleep handling.
    running.wait_for_record("debug", "zepmorvik::application", "Platform event handler terminated")
    # The dispatcher's thread starts the front ends' threads, which carry its name until they name themselves.
    actor_threads = lambda: sorted(name for name in running.threads() if name in ACTOR_THREADS)  # noqa: E731
    running.wait_for(lambda: actor_threads() == sorted(ACTOR_THREADS), "one thread of each system actor")

    lines = config.read_text().splitlines()
    assert lines[0] == "[core]"
    assert [line.split(" = ")[0] for line in lines[1:]] == [
        "primary-address", "primary-port", "account-domain", "data-location", "operation-mode", "log-level",
        "api-key", "keystore-password", "port-type", "install-id"]
    assert re.fullmatch(r'keystore-password = "ENC:[A-Za-z0-9_-]+"', lines[8])
    assert "plumwick" not in config.read_text()
    assert stat.S_IMODE(config.stat().st_mode) == 0o600
    if os.geteuid() == 0:
        assert stat.S_IMODE(running.data.stat().st_mode) == 0o711, "others may pass, not list"

    code, out, err = running.stop(sig)
    assert code == 0, err
    assert out == ("Ctrl-C received, shutting down\n" if sig == signal.SIGINT else "")
    assert err == ""

    records = running.records()
    data = re.escape(str(running.data))
    stopping = [("info", "zepmorvik::application", "Termination signal received, shutting down")] \
        if sig == signal.SIGTERM else []
    matches(main_records(records), [
        ("debug", "zepmorvik::executor", "Creating default configuration"),
        ("info", "platform::linux", f"Machine UUID: {UUID}"),
        ("info", "zepmorvik::application", ">>> System started, operation mode: channel"),
        ("info", "zepmorvik::application", re.escape("VORTA Vizid client core service version 3.36.0-release")),
        ("debug", "morvik::init", "Initializing ZEP client core"),
        ("debug", "morvik::init", f"Using data directory: {data}"),
        ("debug", "morvik::init", f"Using temp directory: {data}/temp"),
        ("debug", "morvik::init", f"Initialized event context with client uuid: {UUID}"),
        ("debug", "zepmorvik::application", "Initializing system actors"),
        ("debug", "zepmorvik::application", "Platform event handler terminated"),
        *((level, target, re.escape(message)) for level, target, message in stopping),
        ("info", "zepmorvik::application", "<<< System stopped"),
    ])
    # The dispatcher stops before the system does.
    assert records.index(("debug", "morvik::actor::dispatcher", "Stopped application dispatcher")) \
        < records.index(("info", "zepmorvik::application", "<<< System stopped"))


def test_the_modes_of_the_data_location_and_the_logs_are_set_on_every_start(tmp_path, service):
    """A data location made beforehand for everyone to read, its log files and documents too, and a service started
    under umask 000: the log files and documents are the service's alone (and, run as root, the logs folder; the
    data location others may pass through to the session seed, which stays readable, but not list)."""
    data = tmp_path / "data"
    logs = data / "logs"
    logs.mkdir(parents=True)
    (data / "documents").mkdir()
    for path, mode in ((data, 0o755), (logs, 0o755), (data / "documents", 0o755)):
        path.chmod(mode)
    for name in ("vortad.log", "vortad.3.log"):
        (logs / name).write_text("an earlier run\n")
        (logs / name).chmod(0o644)
    (data / "session-signing.key").touch()
    (data / "session-signing.key").chmod(0o644)
    (data / "render").mkdir(mode=0o777)
    (data / "render").chmod(0o777)
    umask = os.umask(0)
    try:
        running = service("-d", data)
    finally:
        os.umask(umask)
    running.wait_until_ready()
    modes = {path.name: stat.S_IMODE(path.stat().st_mode) for path in (data, *data.iterdir(), *logs.iterdir())}
    expected = {"vortad.log": 0o600, "vortad.3.log": 0o600, "documents": 0o700, "session-signing.key": 0o644}
    if os.geteuid() == 0:
        # The render folder the render user passes through to its job's directory; nobody lists the jobs.
        expected.update({"data": 0o711, "logs": 0o700, "render": 0o711})
        assert (data / "render").stat().st_uid == 0
    assert {name: modes[name] for name in expected} == expected
    assert running.stop()[0] == 0


def test_a_reader_of_standard_output_that_is_gone_does_not_cut_the_stop_short(tmp_path, service):
    """`vortad run | tee log` stopped by Ctrl-C: the pipe's reader ends first, and the service still stops
    its dispatcher and says so in its log."""
    running = service()
    running.wait_until_ready()
    running.proc.stdout.close()
    running.proc.send_signal(signal.SIGINT)
    assert running.proc.wait(timeout=60) == 0
    records = running.records()
    assert ("debug", "morvik::actor::dispatcher", "Stopped application dispatcher") in records
    assert records[-1] == ("info", "zepmorvik::application", "<<< System stopped")


def test_a_data_location_that_holds_no_log_file_says_why_on_standard_error(tmp_path, service):
    data = tmp_path / "data"
    data.mkdir()
    (data / "logs").write_text("")
    running = service("-d", data)
    running.wait_for(lambda: {signal.SIGINT, signal.SIGTERM} <= caught_signals(running.proc.pid),
                     "handlers of SIGINT and SIGTERM")
    code, _, err = running.stop(signal.SIGINT)
    assert code == 0
    lines = err.splitlines()
    assert (f"[error] zepmorvik::application - No log file, records go to standard error: Failed opening file "
            f"{data}/logs/vortad.log for writing: Not a directory") in lines, err
    assert lines[-1] == "[info] zepmorvik::application - <<< System stopped"


def test_a_data_location_that_cannot_be_used_stops_the_run_and_says_why(tmp_path):
    """No document, cache or log file could be kept: the service does not pretend to run."""
    data = tmp_path / "data"
    data.write_text("")
    done = subprocess.run([str(program("vortad")), "run", "-c", tmp_path / "vortad.toml", "-d", data, "-m", "api"],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert done.stderr == (f"ERROR: cannot use the data location {data}: Not a directory\n"
                           'Error: IoError(Os { code: 20, message: "Not a directory" })\n')


@pytest.mark.parametrize("mode", ["command line", "service mode"])
def test_a_second_service_on_one_data_location_does_not_start(tmp_path, service, mode):
    first = service()
    first.wait_until_ready()
    second = service(*(["-s"] if mode == "service mode" else []))
    out, err = second.proc.communicate(timeout=60)
    assert out == ""
    refusal = (f"ERROR: another vortad runs on the data location {first.data} (process {first.proc.pid}); "
               "this one does not start\n")
    if mode == "service mode":
        assert (second.proc.returncode, err) == (0, refusal)
    else:
        assert (second.proc.returncode, err) == (1, refusal + "Error: OperationFailed\n")

    code, _, _ = first.stop()
    assert code == 0
    started = [r for r in first.records() if r[2].startswith(">>> System started")]
    assert len(started) == 1, "the second one wrote nothing into the log"

    third = service()  # the lock went with the first
    third.wait_until_ready()
    assert third.stop()[0] == 0


def test_injector_mode_starts_neither_the_power_monitor_nor_the_print_spooler(tmp_path, service):
    running = service("-i", "-m", "api")
    running.wait_until_ready()
    for target, message in STARTED[:-2]:
        running.wait_for_record("debug", target, message)
    assert "printspooler" not in running.threads()
    code, out, _ = running.stop(signal.SIGINT)
    assert code == 0
    assert out == "Ctrl-C received, shutting down\n"

    records = running.records()
    matches([r for r in main_records(records) if r[0] == "info"], [
        ("info", "zepmorvik::application", ">>> System started, operation mode: api"),
        ("info", "zepmorvik::application", re.escape("VORTA Vizid client core service version 3.36.0-release")),
        ("info", "zepmorvik::application", "Running in injector mode, documents won't be stored or printed locally"),
        ("info", "zepmorvik::application", "<<< System stopped"),
    ])
    assert not [r for r in records if r[1] in ("platform::linux::power", "morvik::actor::printspooler")]


def test_the_start_empties_temp_and_the_render_folder_and_keeps_stored_documents(tmp_path, service):
    left = tmp_path / "data" / "temp" / "ab" / "ab12.content"
    stored = tmp_path / "data" / "documents" / "cd" / "cd34.content"
    for path in (left, stored):
        path.parent.mkdir(parents=True)
        path.write_bytes(b"%PDF-1.4")
    # The job directory of a killed run, with what its child could have left: links to the service's files.
    job = tmp_path / "data" / "render" / "job-Ab12Cd"
    (job / "gs").mkdir(parents=True)
    (job / "document").write_bytes(b"%PDF-1.4")
    (job / "gs" / "into").symlink_to(stored.parent)
    (job / "stored").symlink_to(stored)
    running = service("-m", "api")
    running.wait_until_ready()
    assert running.stop(signal.SIGINT)[0] == 0
    assert list((tmp_path / "data" / "temp").iterdir()) == []
    assert list((tmp_path / "data" / "render").iterdir()) == []
    assert stored.read_bytes() == b"%PDF-1.4"
    for folder in ("documents", "private", "temp"):
        assert stat.S_IMODE((tmp_path / "data" / folder).stat().st_mode) == 0o700


def test_service_mode_stops_on_the_termination_signal(tmp_path, service):
    running = service("-s")
    running.wait_until_ready()
    code, out, err = running.stop(signal.SIGTERM)
    assert (code, out, err) == (0, "", "")
    assert running.records()[-1] == ("info", "zepmorvik::application", "<<< System stopped")


RECORDED = "3f2504e0-4f89-11d3-9a0c-0305e82c3301"
CURRENT = "0f8fad5b-d9cb-469f-a165-70867728950e"
API_KEY = "api-key-5e0b7c"
PASSWORD = "keystore-pass-91d2"


@pytest.mark.parametrize("mode,deleted", [("channel", True), ("api", False)])
def test_a_changed_identifier_removes_the_registration_record_in_channel_mode(tmp_path, service, mode, deleted):
    config = tmp_path / "vortad.toml"
    config.write_text(f'[core]\napi-key = "{API_KEY}"\nkeystore-password = "{PASSWORD}"\n')
    (tmp_path / "data").mkdir()
    (tmp_path / "data" / "uuid").write_text(RECORDED)
    running = service("-c", config, "-u", CURRENT, "-m", mode, "-k", tmp_path / "identity.p12", "-w", PASSWORD)
    running.wait_until_ready()
    assert (tmp_path / "data" / "uuid").exists() is not deleted
    code, _, _ = running.stop()
    assert code == 0

    warning = ("warn", "zepmorvik::executor",
               f"UUID has been changed, registered: {RECORDED}, new: {CURRENT}, forcing client re-registration")
    assert (warning in running.records()) is deleted
    assert PASSWORD not in config.read_text() and "keystore-password = \"ENC:" in config.read_text()
    log = running.log_file.read_text()
    for secret in (API_KEY, PASSWORD, "plumwick"):
        assert secret not in log


def test_an_installation_registered_under_the_machine_id_itself_registers_again_once(tmp_path, service):
    """Before, the machine identifier was the machine ID as it stands; the identifier derived from it differs, so the
    registration record of such an installation goes at its first start, and the record the new registration
    writes stays."""
    if machine_id() is None:
        pytest.skip("this system has no machine ID")
    config = tmp_path / "vortad.toml"
    config.write_text(f'[core]\napi-key = "{API_KEY}"\nkeystore-password = "{PASSWORD}"\n')
    record = tmp_path / "data" / "uuid"
    record.parent.mkdir()
    record.write_text(hyphenated(machine_id()))
    options = ("-c", config, "-m", "channel", "-k", tmp_path / "identity.p12", "-w", PASSWORD)
    first = service(*options)
    first.wait_until_ready()
    assert first.stop()[0] == 0
    assert not record.exists()
    assert ("warn", "zepmorvik::executor", f"UUID has been changed, registered: {hyphenated(machine_id())}, new: "
            f"{machine_uuid()}, forcing client re-registration") in first.records()

    record.write_text(machine_uuid())  # as the registration writes it
    again = service(*options)
    again.wait_until_ready()
    assert again.stop()[0] == 0
    assert record.read_text() == machine_uuid()
    assert not any(r[2].startswith("UUID has been changed") for r in again.records()[len(first.records()):])


def test_a_sleep_of_the_system_disconnects_the_channel(tmp_path, service, fake_logind):
    running = service(bus=fake_logind.address)
    running.wait_until_ready()
    running.wait_for_record("debug", "platform::linux::power", "Sleep inhibitor taken")
    fake_logind.prepare_for_sleep(True)
    running.wait_for_record("debug", "zepmorvik::application",
                            "Sleep event received from the OS, terminating channel connection")
    running.wait_for_record("debug", "platform::linux::power", "Sleep inhibitor released")
    code, _, _ = running.stop()
    assert code == 0


def test_a_start_that_fails_ends_the_power_monitor_before_the_process(tmp_path, service, fake_logind):
    # The web port is taken, so the run ends at once, while the monitor still waits for logind's first answer.
    fake_logind.answer_inhibit_late(30)
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        running = service("--web-port", taken.getsockname()[1], bus=fake_logind.address)
        code = running.proc.wait(timeout=60)
    assert code == 1
    assert ("debug", "platform::linux::power", "Power management monitor stopped") in running.records()
