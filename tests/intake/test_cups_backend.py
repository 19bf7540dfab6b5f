"""CUPS's own ipp backend, the program a print queue runs to hand a job on, run alone against the endpoint as
cupsd would run it for a queue whose device URI is http://127.0.0.1:<port>/ipp/<input port id>."""

import os
import re
import subprocess
from pathlib import Path

import pytest

from intake_service import session, start_intake

BACKEND = Path("/usr/lib/cups/backend/ipp")
PORT_ID = 31
# cupsd's exit codes of a backend: the job is done, or to be held while the queue goes on (CUPS_BACKEND_HOLD).
OK, HOLD = 0, 3

pytestmark = pytest.mark.skipif(not BACKEND.exists(), reason="CUPS's ipp backend (cups-daemon) is not installed")


@pytest.fixture
def service(tmp_path):
    running = start_intake(tmp_path, [session("jdoe")])
    yield running
    running.kill()


def backend(service, tmp_path, job_id, user, document):
    env = dict(os.environ, DEVICE_URI=f"http://127.0.0.1:{service.web_port}/ipp/{PORT_ID}", TMPDIR=str(tmp_path),
               LANG="C")
    done = subprocess.run([str(BACKEND), str(job_id), user, "report", "1", "", str(document)], env=env,
                          capture_output=True, text=True, timeout=120)
    accepted = re.search(r"Print job accepted - job ID (\d+)\.", done.stderr)
    return done.returncode, int(accepted[1]) if accepted else None, done.stderr


def test_the_backend_prints_to_the_endpoint_and_each_job_arrives_whole(service, tmp_path):
    documents = {
        "report.pdf": b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n" + os.urandom(2_000_000) + b"\n%%EOF\n",
        "report.ps": b"%!PS-Adobe-3.0\n%%Pages: 1\nshowpage\n%%EOF\n",
    }
    ids = []
    for number, (name, data) in enumerate(documents.items(), start=1):
        (tmp_path / name).write_bytes(data)
        code, job_id, log = backend(service, tmp_path, number, "jdoe", tmp_path / name)
        assert code == OK, log
        ids.append(job_id)
        job = service.wait_for_job(number)
        assert (job["port_id"], job["session_user"]) == (PORT_ID, "jdoe")
        assert Path(job["file_path"]).read_bytes() == data, name
    assert len(set(ids)) == len(ids), f"each job has an id of its own: {ids}"


def test_a_user_without_session_has_the_job_kept_for_later(service, tmp_path):
    (tmp_path / "report.pdf").write_bytes(b"%PDF-1.7\n%%EOF\n")
    code, job_id, log = backend(service, tmp_path, 1, "anna", tmp_path / "report.pdf")
    assert (code, job_id) == (HOLD, None), log
    assert "JOBSTATE: account-info-needed" in log, "the reason cupsd shows for the held job"
    service.wait_for_record("warn", "morvik::serviceutil::ipp", "Missing session info, is frontend running?")
    assert list(service.temp.iterdir()) == []
