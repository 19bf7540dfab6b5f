"""The offline cache's queues survive a process killed with SIGKILL at any moment, on a real SQLite file: a row
whose filing was acknowledged is never lost, and a synchronisation cut off half-way leaves exactly what the server
has not taken, which the next one sends."""

import collections
import signal
import subprocess
import time

import pytest

from conftest import program

# A few events per batch: the events of the sample are some hundred bytes each.
SMALL_BATCHES = "1500"


def probe(*args, timeout=120):
    done = subprocess.run([str(program("offlinecache_probe")), *map(str, args)], capture_output=True, text=True,
                          timeout=timeout)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout.splitlines()


def start(*args):
    return subprocess.Popen([str(program("offlinecache_probe")), *map(str, args)], stdout=subprocess.PIPE, text=True)


def kill(process):
    process.send_signal(signal.SIGKILL)
    process.wait(timeout=30)
    assert process.returncode == -signal.SIGKILL


def queued(db):
    lines = probe("list", db)
    assert lines[-1] == "integrity ok"
    assert "unreadable row" not in lines
    return lines[:-1]


def taken(record):
    """What the server took, item by item, and the number of batches."""
    lines = record.read_text().splitlines() if record.exists() else []
    return [line for line in lines if line != "batch"], lines.count("batch")


@pytest.mark.parametrize("acknowledged_before_kill", [1, 37, 400])
def test_a_kill_while_filing_loses_no_acknowledged_row(tmp_path, acknowledged_before_kill):
    db = tmp_path / "data" / "cache.db"
    process = start("queue", db, 100_000)
    acknowledged = []
    while len(acknowledged) < acknowledged_before_kill:
        line = process.stdout.readline()
        assert line, "the probe ended early"
        acknowledged.append(line.split()[1])
    kill(process)

    names = {line.split()[1] for line in queued(db)}
    missing = [name for name in acknowledged if name not in names]
    assert not missing


def test_a_synchronisation_killed_half_way_loses_nothing_and_the_next_sends_the_rest_once(tmp_path):
    db = tmp_path / "data" / "cache.db"
    record = tmp_path / "server"
    probe("queue", db, 12)
    # The event batches go first, then one send per document: the fifth send is a document's, or a batch's
    # when the batches are many; either way the server took four sends when the service dies.
    process = start("sync", db, record, SMALL_BATCHES, 5)
    assert process.stdout.readline().strip() == "hanging"
    kill(process)

    first, batches = taken(record)
    assert batches >= 2, "the events went in several batches"
    assert first, "the server took something before the kill"
    left = queued(db)
    assert sorted(first + left) == sorted([f"event e{i}" for i in range(12)] + [f"document d{i}" for i in range(12)])

    assert probe("sync", db, record, SMALL_BATCHES) == ["synced"]
    everything, _ = taken(record)
    counts = collections.Counter(everything)
    assert set(counts) == {f"event e{i}" for i in range(12)} | {f"document d{i}" for i in range(12)}
    assert set(counts.values()) == {1}, "each item once"
    assert [item for item in everything if item.startswith("event")] == [f"event e{i}" for i in range(12)]
    assert queued(db) == []


@pytest.mark.parametrize("taken_before_kill", [3, 60])
def test_a_synchronisation_killed_at_any_moment_loses_nothing(tmp_path, taken_before_kill):
    db = tmp_path / "data" / "cache.db"
    record = tmp_path / "server"
    probe("queue", db, 150)
    process = start("sync", db, record, SMALL_BATCHES)
    deadline = time.monotonic() + 60
    while len(taken(record)[0]) < taken_before_kill and process.poll() is None:
        assert time.monotonic() < deadline
        time.sleep(0.002)
    if process.poll() is None:
        kill(process)

    assert probe("sync", db, record, SMALL_BATCHES) == ["synced"]
    everything, _ = taken(record)
    # A send the server took just before the kill may come again: at least once, and nothing left.
    assert set(everything) == {f"event e{i}" for i in range(150)} | {f"document d{i}" for i in range(150)}
    assert queued(db) == []
