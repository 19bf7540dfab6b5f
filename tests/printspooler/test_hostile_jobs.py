"""Hostile and broken documents through the whole service: jobs printed into `vortad run`'s IPP endpoint, kept and
printed by the account's triggers on a PDF printer (a raw socket printer on loopback), rendered by the confined
render child. A document that would run for ever, and one whose render child dies, each fail their own job; the
service and the printer's spooler take the next job, which prints. While a job renders, other local accounts (the
nobody account, a local user) can neither see nor read its files nor end its render child, which runs as the
render account.

The test build's render child knows these test hooks: VORTA_TEST_RENDER_ABORT (a document with the marker makes it
abort), VORTA_TEST_RENDER_HOLD (a document with the marker waits in its job's directory until the test removes the
file "held" there, which holds the child's process id) and VORTA_TEST_RENDER_PROBE (it tries to open a path from
inside and logs what it is and what it got)."""

import json
import os
import pwd
import subprocess
import sys
import threading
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
HOLD = "VORTA-TEST-HOLD"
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


# What another local account tries on a job while it renders: the render folder, the job's directory and document,
# and its render child. Each line "<what>: ok" or the error's name.
ATTACK = """
import errno, os, signal, sys
render, job, pid = sys.argv[1], sys.argv[2], int(sys.argv[3])
def attempt(what, action):
    try:
        action()
        print(what + ": ok")
    except OSError as error:
        print(what + ": " + errno.errorcode[error.errno])
attempt("list the render folder", lambda: os.listdir(render))
attempt("list the job", lambda: os.listdir(job))
attempt("read the document", lambda: open(os.path.join(job, "document"), "rb").read(1))
attempt("end the render child", lambda: os.kill(pid, signal.SIGKILL))
"""
ATTACKERS = ("nobody", "vorta-ann")


def attack(user, render, job, pid):
    """What `user` got, a line per attempt, by a program of its own (setpriv, as ipc_peer.py's peers run)."""
    account = pwd.getpwnam(user)
    done = subprocess.run(["setpriv", f"--reuid={account.pw_uid}", f"--regid={account.pw_gid}", "--clear-groups",
                           sys.executable, "-c", ATTACK, str(render), str(job), str(pid)],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


def held_job(service):
    """The directory and the child of the job waiting on its "held" file: in the render folder, which only root
    lists."""
    found = []
    service.wait_for(lambda: found.extend((service.data / "render").glob("*/held")) or found, "a held job")
    return found[0].parent, int(found[0].read_text())


def print_held(service, tmp_path):
    """A job that waits while it renders: what the other accounts got meanwhile and whom its child ran as (as
    root), and its outcome once let go."""
    document = make_pdf(tmp_path / "held.pdf", "the job held")
    document.write_bytes(document.read_bytes() + f"\n% {HOLD}\n".encode())
    outcome = []
    sending = threading.Thread(target=lambda: outcome.append(send(service, document, "held.pdf")))
    sending.start()
    try:
        job, pid = held_job(service)
        # Its real uid (/proc's own files of a child that is not dumpable belong to root).
        status = Path(f"/proc/{pid}/status").read_text()
        child_uid = int(next(line for line in status.splitlines() if line.startswith("Uid:")).split()[1])
        got = {user: attack(user, service.data / "render", job, pid) for user in ATTACKERS} \
            if os.geteuid() == 0 else {}
        # Gone with its job when an attack ended the child.
        (job / "held").unlink(missing_ok=True)
    finally:
        sending.join(180)
    return {"document": document.read_bytes(), "outcome": outcome[0] if outcome else None, "attacks": got,
            "child uid": child_uid}


@pytest.fixture(scope="module")
def road(tmp_path_factory):
    tmp_path = tmp_path_factory.mktemp("hostile")
    with FakeChannel(tmp_path / "channel", require_client_cert=True) as channel, PdfPrinter() as printer:
        script(channel, HOLD_AND_PRINT, True, printer)
        channel.answer("MidLevelRequest/FindOutputPortById", midlevel(channel, OutputPort=make(
            "ROutputPortResponse", ports=[printer.output_port()])))
        env = {"VORTA_TEST_RENDER_ABORT": ABORT, "VORTA_TEST_RENDER_HOLD": HOLD,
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
            held = print_held(service, tmp_path)
            yield service, printer, outcomes, good.read_bytes(), held
        finally:
            service.kill()


def test_a_job_that_runs_for_ever_is_stopped_at_its_limit_and_the_next_job_prints(road):
    service, printer, outcomes, good, _ = road
    assert outcomes == ["Err(PrintError)", "Err(PrintError)", "Ok"]
    records = service.records()
    stopped = [r for r in records if r[:2] == ("error", "voskel::util")
               and r[2].startswith(f"Command error: time limit of {LIMIT} s reached: ")]
    assert stopped, "the record that names the limit"
    assert ("warn", "morvik::actor::printspooler", f"Command error: time limit of {LIMIT} s reached") in records
    assert printer.got_job.wait(60)
    assert good in printer.jobs[0], "the good job reached the printer first, whole"


def test_a_job_whose_render_child_dies_fails_alone(road):
    service, _, outcomes, _, _ = road
    assert outcomes[1] == "Err(PrintError)"
    crashed = [r for r in service.records() if r[:2] == ("error", "voskel::sandbox")
               and r[2].startswith("Render child ended: signal: 6 (SIGABRT)")]
    assert len(crashed) == 1
    assert outcomes[2] == "Ok", "the service took the next job"


def test_the_render_child_is_the_render_account_and_cannot_read_the_stores(road):
    service, _, _, _, _ = road
    private = service.data / "private"
    probes = [r[2] for r in service.records() if r[:2] == ("info", "voskel::sandbox") and r[2].startswith("Probe: ")]
    assert len(probes) == 4, "each job's child looked around"
    if os.geteuid() == 0:
        account = pwd.getpwnam("_vortarender")
        assert set(probes) == {f"Probe: uid {account.pw_uid} gid {account.pw_gid}, {private}: Permission denied"}
    assert private.is_dir()
    assert not list((service.data / "render").iterdir()), "the jobs' directories are gone, Ghostscript's files too"
    assert not [p for p in service.temp.rglob("*") if p.is_file()], "and so are the rendered files"


def test_other_accounts_can_neither_read_a_rendering_job_nor_end_its_child_and_the_job_prints(road):
    service, printer, _, _, held = road
    # The render account and the other accounts are a root service's.
    if os.geteuid() == 0:
        assert held["child uid"] == pwd.getpwnam("_vortarender").pw_uid
        denied = ["list the render folder: EACCES", "list the job: EACCES", "read the document: EACCES",
                  "end the render child: EPERM"]
        assert held["attacks"] == {user: denied for user in ATTACKERS}
    assert held["outcome"] == "Ok"
    service.wait_for(lambda: len(printer.jobs) == 2, "the held job at the printer")
    assert held["document"] in printer.jobs[1], "the held job reached the printer, whole"
