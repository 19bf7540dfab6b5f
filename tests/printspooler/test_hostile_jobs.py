"""Hostile and broken documents through the whole service: jobs printed into `vortad run`'s IPP endpoint, kept and
printed by the account's triggers on a PDF printer (a raw socket printer on loopback), rendered by the confined
render child. A document that would run for ever, and one whose render child dies, each fail their own job; the
service and the printer's spooler take the next job, which prints.

The test build's render child knows two test hooks (VORTA_TEST_RENDER_ABORT: a document with the marker makes it
abort; VORTA_TEST_RENDER_PROBE: it tries to open a path from inside and logs what it is and what it got)."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

from fakeserver import FakeChannel
from fakeserver.pb import make

HERE = Path(__file__).parent
sys.path.insert(0, str(HERE.parent / "intake"))
sys.path.insert(0, str(HERE.parent / "delivery"))
from intake_service import session, start_intake  # noqa: E402
from peers import TcpSink  # noqa: E402
from road import make_pdf  # noqa: E402
from trigger_organisation import HOLD_AND_PRINT, OUTPUT_PORT, PORT_ID, STORAGE_SERVICE, midlevel, script  # noqa: E402,E501

# The render time limit of these jobs: 9 s for each, and 1 s for the one MiB begun of each document; room for a
# sanitized child on a loaded machine to render the good job.
LIMIT = 10
ABORT = "VORTA-TEST-ABORT"
# PostScript that never ends, behind the header of a queue that says PDF: the PDF printer's conversion runs it.
LOOP = b"\x1b%-12345X@PJL JOB\r\n@PJL ENTER LANGUAGE=PDF\r\n%!PS-Adobe-3.0\n{} loop\n"
CRASH = b"%PDF-1.4\n% " + ABORT.encode() + b"\n%%EOF\n"
RESULT = "Processing result: "


class PdfPrinter(TcpSink):
    """A raw socket printer that takes PDF."""

    raw = True

    def output_port(self):
        configuration = {"protocol": 0, "outputType": 1, "reverseFinisher": False, "printUrl": "",
                         "deviceSerial": "VT-2", "monoDevice": False}
        return make("ROutputPort", id=OUTPUT_PORT, name="PDF printer", port_type=1, address=f"127.0.0.1:{self.port}",
                    configuration=json.dumps(configuration),
                    details=make("ROutputPortDetails", PrinterDetails=make("RPrinterDetails", vendor="Other")))


def results(service):
    return [r[2][len(RESULT):].partition(",")[0] for r in service.records()
            if r[:2] == ("debug", "morvik::actor::documentinput") and r[2].startswith(RESULT)]


def send(service, path, title):
    count = len(results(service))
    done = subprocess.run(["ipptool", "-t", "-f", str(path), "-d", "owner=jdoe", "-d", f"title={title}",
                           f"ipp://127.0.0.1:{service.web_port}/ipp/{PORT_ID}", str(HERE.parent / "intake" /
                                                                                   "trigger-job.test")],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    service.wait_for(lambda: len(results(service)) > count, f"the end of {title}", timeout=120)
    return results(service)[count]


@pytest.fixture(scope="module")
def road(tmp_path_factory):
    tmp_path = tmp_path_factory.mktemp("hostile")
    # The service's temporary directory, where the render user reaches the jobs' directories (pytest's own is
    # its owner's alone).
    temp = Path(tempfile.mkdtemp(prefix="hostile-"))
    os.chmod(temp, 0o711)
    with FakeChannel(tmp_path / "channel", require_client_cert=True) as channel, PdfPrinter() as printer:
        script(channel, HOLD_AND_PRINT, True, printer)
        channel.answer("MidLevelRequest/FindOutputPortById", midlevel(channel, OutputPort=make(
            "ROutputPortResponse", ports=[printer.output_port()])))
        env = {"TMPDIR": str(temp), "VORTA_TEST_RENDER_ABORT": ABORT,
               "VORTA_TEST_RENDER_PROBE": str(tmp_path / "data" / "private")}
        service = start_intake(tmp_path, [session("jdoe")], channel=channel, env=env,
                               config=f"render-time-limit = {LIMIT - 1}\nrender-time-per-mib = 1\n")
        try:
            service.wait_for_record("debug", "morvik::actor::servicemaster",
                                    f"Provisioning service {STORAGE_SERVICE}: Storage")
            good = make_pdf(tmp_path / "good.pdf", "the job after")
            (tmp_path / "loop").write_bytes(LOOP)
            (tmp_path / "crash").write_bytes(CRASH)
            outcomes = [send(service, tmp_path / name, name) for name in ("loop", "crash", "good.pdf")]
            yield service, printer, outcomes, good.read_bytes(), temp
        finally:
            service.kill()
            shutil.rmtree(temp, ignore_errors=True)


def test_a_job_that_runs_for_ever_is_stopped_at_its_limit_and_the_next_job_prints(road):
    service, printer, outcomes, good, _ = road
    assert outcomes == ["Err(PrintError)", "Err(PrintError)", "Ok"]
    records = service.records()
    stopped = [r for r in records if r[:2] == ("error", "voskel::util")
               and r[2].startswith(f"Command error: time limit of {LIMIT} s reached: ")]
    assert stopped, "the record that names the limit"
    assert ("warn", "morvik::actor::printspooler", f"Command error: time limit of {LIMIT} s reached") in records
    assert printer.got_job.wait(60)
    assert len(printer.jobs) == 1 and good in printer.jobs[0], "only the good job reached the printer, whole"


def test_a_job_whose_render_child_dies_fails_alone(road):
    service, _, outcomes, _, _ = road
    assert outcomes[1] == "Err(PrintError)"
    crashed = [r for r in service.records() if r[:2] == ("error", "voskel::sandbox")
               and r[2].startswith("Render child ended: signal: 6 (SIGABRT)")]
    assert len(crashed) == 1
    assert outcomes[2] == "Ok", "the service took the next job"


def test_the_render_child_is_the_render_user_and_cannot_read_the_stores(road):
    service, _, _, _, temp = road
    private = service.data / "private"
    probes = [r[2] for r in service.records() if r[:2] == ("info", "voskel::sandbox") and r[2].startswith("Probe: ")]
    assert len(probes) == 3, "each job's child looked around"
    if os.geteuid() == 0:
        assert set(probes) == {f"Probe: uid 65534 gid 65534, {private}: Permission denied"}
    assert private.is_dir()
    assert not list(temp.iterdir()), "the jobs' directories are gone, Ghostscript's files with them"
    assert not [p for p in service.temp.rglob("*") if p.is_file()], "and so are the rendered files"
