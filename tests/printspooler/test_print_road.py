"""The end of the print road against real printers: document output hands jobs to the print spooler, which renders
them with the real renderer and delivers them to ippeveprinter (a real IPP Everywhere printer of CUPS) or to
raw-socket printers on loopback."""

import os
import signal
import sys
import threading

import pytest

from conftest import SOURCE_DIR
from road import finish, job, leftovers, make_pdf, port, print_jobs, render, start

sys.path.insert(0, str(SOURCE_DIR / "tests" / "printers"))
sys.path.insert(0, str(SOURCE_DIR / "tests" / "delivery"))
from ipp_everywhere import IppEverywhere, ipp_everywhere  # noqa: E402,F401 (a fixture)
from peers import IppStub, TcpSink  # noqa: E402


def test_a_rendered_job_reaches_ippeveprinter_as_the_renderer_made_it(tmp_path, ipp_everywhere):
    jobs = [job(make_pdf(tmp_path / "report.pdf", "quarterly report"), port(3, ipp_everywhere.uri, sendUsername=True),
                user="alice")]
    outcomes, records = print_jobs(tmp_path, jobs)
    assert outcomes == {0: "Ok"}, "\n".join(records)

    kept = ipp_everywhere.wait_for_job(1)
    assert kept.startswith(b"%!PS-Adobe-3.0"), "PostScript, as the port's language asks"
    assert kept == render(tmp_path, jobs, 0)
    assert "debug|morvik::serviceutil::documentoutput|Print target: " + ipp_everywhere.uri + " Postscript" in records
    assert leftovers(tmp_path) == [], "neither the rendered file nor the plain copy stays"


def test_jobs_for_one_printer_reach_it_in_their_order(tmp_path, ipp_everywhere):
    documents = [make_pdf(tmp_path / f"doc{i}.pdf", f"document {i}") for i in range(3)]
    jobs = [job(d, port(5, ipp_everywhere.uri)) for d in documents]
    # Each job goes in once the one before is in the printer's queue, so the queue's order is the jobs' order.
    outcomes, records = print_jobs(tmp_path, jobs, sequential=True)
    assert outcomes == {0: "Ok", 1: "Ok", 2: "Ok"}, "\n".join(records)
    for i in range(3):
        assert ipp_everywhere.wait_for_job(i + 1) == render(tmp_path, jobs, i), f"job {i + 1} is document {i}"
    started = [r for r in records if r.startswith("debug|morvik::actor::printspooler|Started print spooler for")]
    assert started == ["debug|morvik::actor::printspooler|Started print spooler for printer 5"]
    assert leftovers(tmp_path) == []


def test_two_printers_deliver_side_by_side(tmp_path):
    """Printer A takes its job and holds the connection open; printer B's job gets through all the same."""
    hold = threading.Event()
    with TcpSink(hold=hold) as a, TcpSink() as b:
        (tmp_path / "a.pdf").write_bytes(b"%PDF-1.7 for A")
        (tmp_path / "b.pdf").write_bytes(b"%PDF-1.7 for B")
        raw = {"outputType": 0}
        probe = start(tmp_path, [job(tmp_path / "a.pdf", port(1, f"socket://127.0.0.1:{a.port}", **raw)),
                                 job(tmp_path / "b.pdf", port(2, f"socket://127.0.0.1:{b.port}", **raw))])
        try:
            assert a.got_job.wait(60), "A's job arrives"
            assert b.got_job.wait(60), "B's job arrives while A's delivery is held open"
            assert a.released == 0
        finally:
            hold.set()
        outcomes, records = finish(probe)
    assert outcomes == {0: "Ok", 1: "Ok"}, "\n".join(records)
    assert (a.jobs, b.jobs) == ([b"%PDF-1.7 for A"], [b"%PDF-1.7 for B"]), "a raw port gets the document unchanged"


def test_a_printer_that_is_gone_gets_nothing_queued(tmp_path):
    if IppEverywhere.available():
        pytest.skip(IppEverywhere.available())
    document = make_pdf(tmp_path / "doc.pdf", "gone")
    with IppEverywhere() as printer:
        uri = printer.uri
        assert print_jobs(tmp_path, [job(document, port(4, uri))])[0] == {0: "Ok"}
    outcomes, records = print_jobs(tmp_path, [job(document, port(4, uri), with_result=True),
                                              job(document, port(4, uri))])
    assert outcomes == {0: "NotReady", 1: "status Not ready"}
    assert not any("Processing next spooler item" in r for r in records), "nothing was queued"
    assert leftovers(tmp_path) == []


def test_a_stopped_printer_refuses_the_job(tmp_path):
    """printer-state stopped: the readiness query (a connection) passes, the delivery's own check refuses."""
    with IppStub() as stub:
        stub.printer_state = 5
        outcomes, records = print_jobs(tmp_path, [
            job(make_pdf(tmp_path / "doc.pdf", "stopped"), port(6, f"ipp://127.0.0.1:{stub.port}/ipp/print")),
            job(tmp_path / "doc.pdf", port(6, f"ipp://127.0.0.1:{stub.port}/ipp/print"), with_result=True)],
            sequential=True)
        assert [r["code"] for r in stub.requests] == [0x000B, 0x000B], "asked for its state, sent no job"
    assert outcomes == {0: "status Receiver not ready", 1: "IoError"}
    assert "warn|morvik::actor::printspooler|Print job for printer 6 not delivered: Receiver not ready" in records
    assert leftovers(tmp_path) == []


def test_a_printer_that_stops_answering_fails_its_job_and_frees_its_queue(tmp_path, ipp_everywhere):
    document = make_pdf(tmp_path / "doc.pdf", "silent")
    os.kill(ipp_everywhere._printer.pid, signal.SIGSTOP)
    try:
        # The kernel still accepts connections: the readiness query passes and the delivery waits for answers.
        outcomes, records = print_jobs(tmp_path, [job(document, port(8, ipp_everywhere.uri), with_result=True)],
                                       io_timeout_ms=1500)
    finally:
        os.kill(ipp_everywhere._printer.pid, signal.SIGCONT)
    assert outcomes == {0: "IoError"}, "\n".join(records)
    assert leftovers(tmp_path) == []
    assert print_jobs(tmp_path, [job(document, port(8, ipp_everywhere.uri))])[0] == {0: "Ok"}
    assert ipp_everywhere.wait_for_job(1) == render(tmp_path, [job(document, port(8, ipp_everywhere.uri))], 0)
