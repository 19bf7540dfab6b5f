"""The CUPS queue synchronisation against a private cupsd: the queues of the ports are created, updated,
made the default and removed as lpstat shows them, a queue the user added is never touched, a printing
queue is kept, and ports whose names collide or hold characters CUPS refuses still get queues of their own."""

import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import program

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "cups"))
from private_cupsd import cupsd, held_cupsd  # noqa: E402,F401 (fixtures)


def write_driver(directory, kind):
    done = subprocess.run([str(program("printersync_probe")), "write-driver", str(directory), kind],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stdout
    return directory


@pytest.fixture
def data(tmp_path):
    return write_driver(tmp_path, "postscript")


def sync(scheduler, data, *args):
    """The records (name, id, queue, paper, default) and the log lines of one synchronisation."""
    done = scheduler.run(program("printersync_probe"), "sync", data, *args, check=False, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    records, logs = [], []
    for line in done.stdout.splitlines():
        if line.startswith("record "):
            records.append(tuple(line[len("record "):].split("|")))
        else:
            logs.append(line)
    return records, logs


def devices(scheduler):
    """Queue name → device URI, as lpstat -v shows them."""
    out = scheduler.run("lpstat", "-v", check=False).stdout
    found = {}
    for line in out.splitlines():
        if line.startswith("device for "):
            name, uri = line[len("device for "):].split(": ", 1)
            found[name] = uri
    return found


def default_queue(scheduler):
    out = scheduler.run("lpstat", "-d").stdout.strip()
    return out.split(": ", 1)[1] if ": " in out else None


def queue_options(scheduler, queue):
    return scheduler.run("lpoptions", "-p", queue, "-l").stdout


def test_queues_are_created_updated_defaulted_and_removed(cupsd, data):
    cupsd.lpadmin("-p", "Mine", "-E", "-v", "socket://printer.invalid:9100")
    records, logs = sync(cupsd, data, "--paper=A4", "--duplex=true", "--color=false", "Floor 2/West #3|17|push",
                         "Lobby|18|pull", "Annex|19|push")
    assert records == [("Floor 2/West #3", "17", "Floor_2_West__3", "A4", "-"), ("Lobby", "18", "Lobby", "A4", "default"),
                       ("Annex", "19", "Annex", "A4", "-")]
    assert devices(cupsd) == {"Mine": "socket://printer.invalid:9100", "Floor_2_West__3": "zepportmon://17",
                              "Lobby": "zepportmon://18", "Annex": "zepportmon://19"}
    assert default_queue(cupsd) == "Lobby"
    assert "debug|platform::unix::cups|Creating printer: Lobby, driver: " + str(data / "driver.ppd") in logs
    description = cupsd.run("lpstat", "-l", "-p", "Floor_2_West__3").stdout
    assert "Description: Floor 2/West #3" in description
    options = queue_options(cupsd, "Lobby")
    assert "*DuplexNoTumble" in options and "*Grayscale" in options

    # The next run: Lobby goes, Annex stays and is updated, a new IPP-less default, the user's queue stays.
    records, logs = sync(cupsd, data, "Annex|19|push", "Garden|20|push")
    assert [r[2] for r in records] == ["Annex", "Garden"]
    assert [r[4] for r in records] == ["default", "-"]
    assert devices(cupsd) == {"Mine": "socket://printer.invalid:9100", "Annex": "zepportmon://19",
                              "Garden": "zepportmon://20"}
    assert default_queue(cupsd) == "Annex"
    assert "*DuplexNoTumble" not in queue_options(cupsd, "Annex")
    assert "debug|platform::unix::cups|Deleting printer Lobby" in logs

    # Offline keeps stale queues; no ports removes every queue of ours and nothing else.
    records, _ = sync(cupsd, data, "--offline")
    assert records == [] and set(devices(cupsd)) == {"Mine", "Annex", "Garden"}
    records, logs = sync(cupsd, data)
    assert records == [] and devices(cupsd) == {"Mine": "socket://printer.invalid:9100"}
    assert not any("Syncing" in line for line in logs)


def test_ipp_queues_point_at_the_configured_web_port(cupsd, data):
    cupsd.lpadmin("-p", "Lookalike", "-E", "-v", "http://127x0x0x1:8631/ipp/7")
    cupsd.lpadmin("-p", "Other_port", "-E", "-v", "http://127.0.0.1:7311/ipp/8")
    sync(cupsd, data, "--ipp", "--web-port=8631", "Office|17|pull")
    assert devices(cupsd)["Office"] == "http://127.0.0.1:8631/ipp/17"
    sync(cupsd, data, "--ipp", "--web-port=8631")
    assert set(devices(cupsd)) == {"Lookalike", "Other_port"}


def test_colliding_and_refused_names_get_queues_of_their_own(cupsd, data):
    long_name = "L" * 140
    records, _ = sync(cupsd, data, "--paper=A4", "Floor 2|1|push", "Floor/2|2|push", "what?'\"\\|3|push",
                      f"{long_name}|4|push", f"{long_name}x|5|push")
    queues = [r[2] for r in records]
    assert queues == ["Floor_2", "Floor_2_2", "what____", "L" * 127, "L" * 125 + "_2"]
    assert all(r[3] == "A4" for r in records), records
    assert set(devices(cupsd)) == set(queues)
    assert default_queue(cupsd) == "Floor_2"
    # A second run finds the same queues and removes none of them.
    records, logs = sync(cupsd, data, "Floor 2|1|push", "Floor/2|2|push", "what?'\"\\|3|push",
                         f"{long_name}|4|push", f"{long_name}x|5|push")
    assert [r[2] for r in records] == queues
    assert not any("Deleting printer" in line for line in logs)


def wait_until_idle(scheduler, queue, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if "now printing" not in scheduler.run("lpstat", "-p", queue).stdout:
            return
        time.sleep(0.2)
    raise AssertionError(f"{queue} is still printing\n{scheduler.log_tail()}")


def test_a_printing_queue_is_neither_updated_nor_removed(held_cupsd, data, tmp_path):
    cupsd = held_cupsd
    sync(cupsd, data, "Lobby|1|pull", "Stale|2|push")
    document = tmp_path / "page.txt"
    document.write_text("hello\n")
    cupsd.run("lp", "-d", "Stale", document)
    cupsd.wait_for_held_job()
    try:
        records, logs = sync(cupsd, data, "Lobby|1|pull")
        assert "Stale" in devices(cupsd), "removing it would drop its job"
        assert records == [("Lobby", "1", "Lobby", "-", "default")]

        # A printing queue of a port is not updated; the other ports are, and the default is still set.
        records, logs = sync(cupsd, data, "--paper=A4", "Stale|2|push", "Annex|3|pull")
        assert records == [("Stale", "2", "Stale", "-", "-"), ("Annex", "3", "Annex", "A4", "default")]
        assert ("debug|morvik::serviceutil::printersync|Skipping printer Stale update because it is printing now"
                in logs)
        assert default_queue(cupsd) == "Annex"
    finally:
        cupsd.release_held_job()
    wait_until_idle(cupsd, "Stale")
    # Idle now: the next run removes it.
    sync(cupsd, data, "Annex|3|pull")
    assert set(devices(cupsd)) == {"Annex"}


def test_a_job_cups_own_filters_never_finish_is_cancelled_at_the_queues_bound(cupsd, tmp_path):
    # The PDF driver has CUPS turn a PostScript job into PDF through Ghostscript, before the job reaches the
    # service and its own render limits.
    (tmp_path / "driver").mkdir()
    data = write_driver(tmp_path / "driver", "pdf")
    sync(cupsd, data, "--job-time-limit=2", "Office|1|push")
    assert "job-cancel-after=2" in cupsd.run("lpoptions", "-p", "Office").stdout.split()
    document = tmp_path / "loop.ps"
    document.write_text("%!PS\n{ 1 pop } loop\nshowpage\n")
    cupsd.run("lp", "-d", "Office", document)
    deadline = time.monotonic() + 120
    while cupsd.run("lpstat", "-o", "Office").stdout and time.monotonic() < deadline:
        time.sleep(0.5)
    assert cupsd.run("lpstat", "-o", "Office").stdout == "", cupsd.log_tail()
    assert "Canceling stuck job after 2 seconds." in (cupsd.log_dir / "error_log").read_text(errors="replace")
