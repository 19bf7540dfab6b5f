"""The IPP sender against ippeveprinter (a real IPP Everywhere printer of CUPS) and against a stub printer whose
state, reasons, statuses and TLS the tests choose."""

import subprocess
import sys

import pytest

from conftest import SOURCE_DIR
from peers import IppStub
from probe import document, jaskar_records, probe

sys.path.insert(0, str(SOURCE_DIR / "tests" / "printers"))
from ipp_everywhere import ipp_everywhere  # noqa: E402,F401 (a fixture)

PDF_HEAD = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"


def test_ippeveprinter_keeps_exactly_the_bytes_sent(tmp_path, ipp_everywhere):
    sanity = subprocess.run(["ipptool", "-t", ipp_everywhere.uri, "get-printer-attributes.test"],
                            capture_output=True, text=True, timeout=60, env=ipp_everywhere.env)
    assert sanity.returncode == 0, sanity.stdout

    data = document(tmp_path / "job.pdf", 5 * 1024 * 1024 + 3, head=PDF_HEAD)
    status, answer, records = probe("send", ipp_everywhere.uri, tmp_path / "job.pdf", "--job-name", "report",
                                    "--user-name", "bob")
    assert (status, answer) == (0, ["ok"]), ipp_everywhere.log()
    assert ipp_everywhere.wait_for_job(1) == data
    assert jaskar_records(records)[0] == f"debug|Printing using IPP protocol: {ipp_everywhere.uri}"
    assert ipp_everywhere.kept_jobs()[1].name == "1-report.pdf", "the printer names the file by the job-name"


def stub_request(stub, index):
    request = stub.requests[index]
    names = [(group, name, tag) for group, name, tag, _ in request["attributes"]]
    values = {name: value for _, name, _, value in request["attributes"]}
    return request, names, values


def test_requests_as_the_printer_sees_them(tmp_path):
    data = document(tmp_path / "job.prn", 300000, head=b"\x1b%-12345X@PJL\n")
    with IppStub() as stub:
        url = f"ipp://127.0.0.1:{stub.port}/ipp/print"
        assert probe("send", url, tmp_path / "job.prn", "--job-name", "report.pdf")[:2] == (0, ["ok"])
        assert probe("send", url, tmp_path / "job.prn", "--user-name", "bob")[:2] == (0, ["ok"])

        attributes, names, values = stub_request(stub, 0)
        assert attributes["path"] == "/ipp/print"
        assert (attributes["version"], attributes["code"]) == (b"\x01\x01", 0x000B)
        assert names == [(1, "attributes-charset", 0x47), (1, "attributes-natural-language", 0x48),
                         (1, "printer-uri", 0x45)]
        assert values["printer-uri"] == url.encode()
        headers = attributes["headers"]
        assert headers["Content-Type"] == "application/ipp"
        assert headers["Transfer-Encoding"] == "chunked"
        assert headers["User-Agent"].startswith("jaskar-ipp/")
        assert "Content-Length" not in headers

        job, names, values = stub_request(stub, 1)
        assert job["code"] == 0x0002
        assert [n for _, n, _ in names] == ["attributes-charset", "attributes-natural-language", "printer-uri",
                                            "job-name"]
        assert (names[3][2], values["job-name"]) == (0x42, b"report.pdf")
        assert job["data"] == data

        _, names, values = stub_request(stub, 3)
        assert [n for _, n, _ in names][3:] == ["requesting-user-name"]
        assert values["requesting-user-name"] == b"bob"


@pytest.mark.parametrize("state, reasons, outcome", [
    (5, [(0x44, "none")], "Receiver not ready"),
    (4, [(0x44, "none")], "ok"),
    (3, [(0x44, "media-jam")], "Receiver not ready"),
    (3, [(0x44, "media-jam-error")], "ok"),
    (3, [(0x44, "media-needed")], "ok"),
    (3, [(0x44, "toner-low"), (0x44, "shutdown")], "Receiver not ready"),
    (3, [(0x44, "paused")], "Receiver not ready"),
    (3, [(0x42, "media-jam")], "ok"),
])
def test_printer_state_and_reasons_decide_readiness(tmp_path, state, reasons, outcome):
    document(tmp_path / "job.prn", 100)
    with IppStub() as stub:
        stub.printer_state, stub.reasons = state, reasons
        _, answer, _ = probe("send", f"ipp://127.0.0.1:{stub.port}/ipp/print", tmp_path / "job.prn")
        assert answer[0] == ("ok" if outcome == "ok" else f"error: {outcome}")
        assert len(stub.requests) == (2 if outcome == "ok" else 1), "a refused job is not sent"


@pytest.mark.parametrize("operation, status, text, warned", [
    (0x000B, 0x0400, "IPP status error: Bad request", False),
    (0x0002, 0x0507, "IPP status error: Busy", True),
    (0x0002, 0x0003, "IPP status error: Unknown status code", True),
])
def test_unsuccessful_ipp_statuses(tmp_path, operation, status, text, warned):
    document(tmp_path / "job.prn", 100)
    with IppStub() as stub:
        stub.status[operation] = status
        code, answer, records = probe("send", f"ipp://127.0.0.1:{stub.port}/ipp/print", tmp_path / "job.prn")
        assert (code, answer[0]) == (1, f"error: {text}")
        assert (f"warn|{text}" in jaskar_records(records)) == warned


def test_http_errors_and_refused_connections(tmp_path):
    document(tmp_path / "job.prn", 100)
    with IppStub() as stub:
        stub.http_status = 401
        url = f"http://127.0.0.1:{stub.port}/ipp/print"
        assert probe("send", url, tmp_path / "job.prn")[1][0] == "error: HTTP request error: 401"
        port = stub.port
    _, answer, _ = probe("send", f"ipp://127.0.0.1:{port}/ipp/print", tmp_path / "job.prn")
    assert answer[0].startswith(f"error: error sending request for url (http://127.0.0.1:{port}/ipp/print): ")
    assert answer[1].startswith("debug: Ipp(")


def test_self_signed_certificates_only_when_the_port_accepts_them(tmp_path):
    data = document(tmp_path / "job.prn", 100000, head=PDF_HEAD)
    with IppStub(tls_dir=tmp_path) as stub:
        url = f"ipps://127.0.0.1:{stub.port}/ipp/print"
        status, answer, _ = probe("send", url, tmp_path / "job.prn")
        assert status == 1
        assert "SSL certificate problem" in answer[0]
        assert stub.requests == []

        status, answer, records = probe("send", url, tmp_path / "job.prn", "--accept-invalid-certificates")
        assert (status, answer) == (0, ["ok"])
        assert stub.requests[1]["data"] == data
        printer_uri = [v for _, n, _, v in stub.requests[0]["attributes"] if n == "printer-uri"]
        assert printer_uri == [url.encode()], "an ipps destination keeps its scheme"
        assert f"warn|Certificate validation is off for the printer at https://127.0.0.1:{stub.port}/ipp/print" \
            in jaskar_records(records)
