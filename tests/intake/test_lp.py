"""The whole road into the service: `lp` to a private cupsd whose queue prints to the endpoint, as the queues
the service creates do, and the job at document input with its bytes as the user printed them."""

import re
import shutil
import sys
from pathlib import Path

import pytest

from intake_service import session, start_intake

sys.path.insert(0, str(Path(__file__).parents[1] / "cups"))
from private_cupsd import PrivateCupsd  # noqa: E402

PORT_ID = 12
ENDPOINT = "morvik::serviceutil::ipp"
PDF = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n" + bytes(range(256)) * 400 + b"%%EOF\n"
DOCUMENTS = {
    "report.pdf": PDF,
    "report.ps": b"%!PS-Adobe-3.0\n%%Pages: 1\n/Helvetica findfont 12 scalefont setfont\nshowpage\n%%EOF\n",
    # As the queues' PPD wraps a job: the user's options as PJL variables, then the document.
    "report.prn": b"\x1b%-12345X@PJL JOB\r\n@PJL SET TRQCOPIES=2\r\n@PJL SET TRQDUPLEX=LONG\r\n"
                  b"@PJL ENTER LANGUAGE=PDF\r\n" + PDF + b"\x1b%-12345X",
}

pytestmark = pytest.mark.skipif(shutil.which("cupsd") is None or shutil.which("lp") is None,
                                reason="cupsd and lp (cups, cups-client) are not installed")


@pytest.fixture
def service(tmp_path):
    running = start_intake(tmp_path, [session("jdoe")])
    yield running
    running.kill()


def test_lp_through_a_queue_of_the_endpoint_reaches_document_input(service, tmp_path):
    with PrivateCupsd() as cupsd:
        cupsd.lpadmin("-p", "Office", "-E", "-v", f"http://127.0.0.1:{service.web_port}/ipp/{PORT_ID}")
        for count, (name, data) in enumerate(DOCUMENTS.items(), start=1):
            (tmp_path / name).write_bytes(data)
            cupsd.run("lp", "-d", "Office", "-U", "jdoe@acme.example", "-t", name, str(tmp_path / name))
            job = service.wait_for_job(count)
            assert (job["port_id"], job["session_user"]) == (PORT_ID, "jdoe"), cupsd.log_tail()
            assert job["document_name"].endswith(name)
            assert Path(job["file_path"]).read_bytes() == data, name
        # The queue hears that each job is done: none stays pending or printing.
        service.wait_for(lambda: cupsd.run("lpstat", "-o", "Office").stdout == "", "the queue's jobs completed")
        completed = cupsd.run("lpstat", "-W", "completed", "-o", "Office").stdout.splitlines()
        assert len(completed) == len(DOCUMENTS), cupsd.log_tail()
    # The queue's backend speaks IPP/2.0 from its first request, and none is refused for it and asked again.
    versions = [m[1] for _, target, message in service.records()
                if target == ENDPOINT and (m := re.match(r"IPP request (\d+\.\d+), ", message))]
    assert versions and set(versions) == {"2.0"}, versions
