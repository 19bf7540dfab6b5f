"""The LPR sender against a recording LPD and against CUPS's own LPD (cups-lpd before a private cupsd)."""

import os
import re
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

from conftest import SOURCE_DIR
from peers import LpdStub
from probe import document, jaskar_records, probe

sys.path.insert(0, str(SOURCE_DIR / "tests" / "cups"))
from private_cupsd import PrivateCupsd  # noqa: E402

CUPS_LPD = Path("/usr/lib/cups/daemon/cups-lpd")


def host_name():
    return os.uname().nodename[:31]


def test_a_job_in_rfc_1179_form(tmp_path):
    data = document(tmp_path / "job.prn", 50000)
    with LpdStub() as lpd:
        url = f"lpr://alice:secret@127.0.0.1:{lpd.port}//q%20a/"
        status, answer, records = probe("send", url, tmp_path / "job.prn", "--job-name", "Quarterly\nreport")
        assert (status, answer) == (0, ["ok"])
        assert lpd.done.wait(10)
    host = host_name()
    assert lpd.queue == "q a"
    command, control, data_command = lpd.lines
    assert command == b"\x02q a\n"
    number = re.fullmatch(rb"\x02(\d+) cfA(\d{3})(.*)\n", control)
    assert number and number.group(3).decode() == host
    n = number.group(2).decode()
    control_file = f"H{host}\nPalice\nNQuarterlyreport\nldfA{n}{host}\n".encode()
    assert int(number.group(1)) == len(control_file)
    assert lpd.files[f"cfA{n}{host}"] == control_file
    assert data_command == f"\x03{len(data)} dfA{n}{host}\n".encode()
    assert lpd.files[f"dfA{n}{host}"] == data
    assert jaskar_records(records)[0] == (
        f"debug|Printing using LPR protocol to url: [lpr://***@127.0.0.1:{lpd.port}//q%20a/] as user: [alice] "
        "queue: [q a] job title: [Quarterlyreport]")


def test_two_jobs_to_one_queue_get_different_numbers(tmp_path):
    document(tmp_path / "job.prn", 10)
    names = []
    with LpdStub() as lpd:
        for _ in range(2):
            lpd.done.clear()
            assert probe("send", f"lpd://127.0.0.1:{lpd.port}/q", tmp_path / "job.prn", "--user-name", "bob")[1] == ["ok"]
            assert lpd.done.wait(10)
            names.append(sorted(name for name in lpd.files if name.startswith("cfA")))
    assert names[0] != names[1] and len(names[1]) == 2


@pytest.mark.parametrize("acks, text, lines", [
    ({"job": b"\x01"}, "Invalid LPR ack received", 1),
    ({"control-file": b"\x02"}, "Invalid LPR ack received", 2),
    ({"data-file": b"\x01"}, "Invalid LPR ack received", 3),
    ({"job": "hang-up"}, "early eof", 1),
    ({"data-command": "hang-up"}, "early eof", 3),
    ({"control-command": "silent"}, "Timed out waiting for the printer's acknowledgement", 2),
])
def test_bad_acknowledgements_end_the_job(tmp_path, acks, text, lines):
    document(tmp_path / "job.prn", 1000)
    with LpdStub(acks) as lpd:
        # Short only where the silence is the case: a loaded machine must not turn a slow answer into one.
        limit = "500" if "silent" in acks.values() else "20000"
        status, answer, _ = probe("send", f"lpr://127.0.0.1:{lpd.port}/q", tmp_path / "job.prn",
                                  "--io-timeout-ms", limit)
        assert (status, answer[0]) == (1, f"error: {text}")
        lpd.done.wait(10)
        time.sleep(0.2)
        assert len(lpd.lines) == lines, "nothing is sent after a refused step"


def test_non_ascii_values_are_refused_before_connecting(tmp_path):
    document(tmp_path / "job.prn", 10)
    with LpdStub() as lpd:
        status, answer, _ = probe("send", f"lpr://127.0.0.1:{lpd.port}/q", tmp_path / "job.prn", "--job-name", "Bär")
        assert answer == ["error: Non-ASCII value for LPR", "debug: NonAsciiValue"]
        assert lpd.connections == 0


# cups-lpd answers one connection on its standard input and output, as inetd runs it, and queues the job in the
# scheduler CUPS_SERVER names; a raw queue hands the file to its backend unchanged.
KEEP = """#!/bin/sh
if [ $# -eq 0 ]; then echo 'network {scheme} "Unknown" "kept by the test"'; exit 0; fi
if [ -n "$6" ]; then cat "$6"; else cat; fi > "{dir}/kept.tmp" && mv "{dir}/kept.tmp" "{dir}/kept"
"""


@pytest.mark.skipif(not CUPS_LPD.exists(), reason="cups-lpd (cups-bsd) is not installed")
def test_cups_lpd_prints_the_bytes(tmp_path):
    data = document(tmp_path / "job.prn", 200000, head=b"%!PS-Adobe-3.0\n")
    with PrivateCupsd(backends={"keep": KEEP}) as cupsd:
        cupsd.lpadmin("-p", "lpdq", "-E", "-v", "keep://test")
        listener = socket.create_server(("127.0.0.1", 0))

        def serve():
            conn, _ = listener.accept()
            with conn:
                subprocess.run([str(CUPS_LPD)], stdin=conn.fileno(), stdout=conn.fileno(), env=cupsd.env,
                               stderr=subprocess.DEVNULL, timeout=60)

        server = threading.Thread(target=serve, daemon=True)
        server.start()
        status, answer, _ = probe("send", f"lpr://127.0.0.1:{listener.getsockname()[1]}/lpdq", tmp_path / "job.prn",
                                  "--user-name", "bob")
        assert (status, answer) == (0, ["ok"])
        server.join(60)
        listener.close()
        kept = cupsd.root / "kept"
        deadline = time.monotonic() + 60
        while not kept.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        assert kept.exists(), cupsd.log_tail()
        assert kept.read_bytes() == data
