"""The CUPS helpers of the platform layer against a private cupsd: the service's queues are listed, deleted
under the queue-name rule, and seen printing while a job is held."""

import socket

from conftest import program
from private_cupsd import cupsd, held_cupsd  # noqa: F401 (fixtures)

QUEUES = [
    ("Office_1", "http://127.0.0.1:7311/ipp/42"),
    ("Office_2", "zepportmon://42"),
    ("Floor_2", "zepportmon://7"),
    ("Other", "socket://printer.invalid:9100"),
    ("Remote", "http://printer.invalid:7311/ipp/42"),
]


def probe(scheduler, *args):
    """(exit status, the answer lines, the log records), a record's message without its trailing line feed."""
    done = scheduler.run(program("platform_probe"), *args, check=False)
    answer, records = [], []
    for line in done.stdout.splitlines():
        if "|" in line:
            records.append(line)
        elif line.startswith(("queue ", "error: ")) or line in ("printing", "idle"):
            answer.append(line)
        elif records:
            records[-1] += "\n" + line
    return done.returncode, answer, [r.rstrip("\n") for r in records]


def add_queues(scheduler, queues):
    for name, uri in queues:
        scheduler.lpadmin("-p", name, "-E", "-v", uri)


def device_names(scheduler):
    out = scheduler.run("lpstat", "-v").stdout
    return [line.split()[2].rstrip(":") for line in out.splitlines() if line.startswith("device for ")]


def test_lists_only_the_services_queues_in_lpstat_order(cupsd):
    # Without any queue lpstat itself fails; the listing passes its error on.
    status, answer, records = probe(cupsd, "cups-list")
    assert (status, answer) == (1, ["error: lpstat: No destinations added."])
    assert records[0] == 'trace|spawn|Exec: lpstat ["-v"]'

    add_queues(cupsd, QUEUES[3:])
    status, answer, records = probe(cupsd, "cups-list")
    assert (status, answer) == (0, []), "none of the service's queues is no error"

    add_queues(cupsd, QUEUES[:3])
    status, answer, _ = probe(cupsd, "cups-list")
    assert status == 0
    ours = {"Office_1", "Office_2", "Floor_2"}
    assert answer == [f"queue {name}" for name in device_names(cupsd) if name in ours]


def test_delete_applies_the_queue_name_rule_and_reports_the_tools_error(cupsd):
    add_queues(cupsd, QUEUES)
    status, answer, records = probe(cupsd, "cups-delete", "Floor 2")
    assert (status, answer) == (0, [])
    assert records == ["debug|platform::unix::cups|Deleting printer Floor 2",
                       'trace|spawn|Exec: lpadmin ["-x", "Floor_2"]']
    assert "Floor_2" not in device_names(cupsd)

    status, answer, records = probe(cupsd, "cups-delete", "Floor 2")
    tool_error = cupsd.run("lpadmin", "-x", "Floor_2", check=False).stderr
    assert status == 1
    assert tool_error and answer == [f"error: {tool_error.rstrip()}"]
    assert records[2:] == ["warn|spawn|Exec error: exit status: 1", f"warn|spawn|Stderr: {tool_error.rstrip()}"]


def test_a_name_that_reads_as_an_option_is_refused_before_any_command(cupsd):
    add_queues(cupsd, QUEUES)
    status, answer, records = probe(cupsd, "cups-delete", "-x Office_1")
    assert status == 1
    assert answer == ['error: Invalid queue name "-x_Office_1": it must not begin with "-"']
    assert records == ["debug|platform::unix::cups|Deleting printer -x Office_1"]
    assert sorted(device_names(cupsd)) == sorted(name for name, _ in QUEUES)


def test_a_queue_with_a_job_at_its_backend_is_printing(held_cupsd, tmp_path):
    cupsd = held_cupsd
    add_queues(cupsd, QUEUES)
    document = tmp_path / "page.txt"
    document.write_text("hello\n")
    cupsd.run("lp", "-d", "Office_2", document)
    cupsd.wait_for_held_job()
    try:
        assert probe(cupsd, "cups-printing", "Office_2")[:2] == (0, ["printing"])
        assert probe(cupsd, "cups-printing", "Office_1")[:2] == (0, ["idle"])
        assert probe(cupsd, "cups-printing", "Office")[:2] == (0, ["idle"])
    finally:
        cupsd.release_held_job()


def test_without_a_scheduler_the_listing_fails_with_lpstats_error(cupsd):
    # A loopback port nobody listens on.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        cupsd.env["CUPS_SERVER"] = f"127.0.0.1:{s.getsockname()[1]}"
        status, answer, records = probe(cupsd, "cups-list")
    assert status == 1
    assert len(answer) == 1 and answer[0].startswith("error: lpstat: ")
    assert "warn|spawn|Exec error: exit status: 1" in records
