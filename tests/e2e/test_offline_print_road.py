"""The user's print road while the print server is unreachable: `lp` of a PDF to a queue of a private cupsd that
prints to the service's IPP endpoint, as the queues the service creates do. The account's cached triggers hold
each job as a document for the server; the jobs' documents and their sign-in audit events wait in the offline
cache through a SIGKILL and a restart of the service, and reach the print server once when it is back (the
scenario of tests/offlinecache/outage.py)."""

import shutil
import sys
from pathlib import Path

import pytest

TESTS = Path(__file__).parents[1]
for folder in ("offlinecache", "cups"):
    sys.path.insert(0, str(TESTS / folder))
from fakeserver import FakeChannel  # noqa: E402
from outage import PORT_ID, USER, run_outage, script  # noqa: E402
from private_cupsd import PrivateCupsd  # noqa: E402

pytestmark = pytest.mark.skipif(shutil.which("cupsd") is None or shutil.which("lp") is None,
                                reason="cupsd and lp (cups, cups-client) are not installed")

PDF = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n" + bytes(range(256)) * 64 + b"%%EOF\n"


@pytest.fixture
def channel(tmp_path):
    with FakeChannel(tmp_path / "channel", require_client_cert=True) as c:
        script(c)
        yield c


def test_jobs_printed_with_lp_while_the_server_is_away_reach_it_once_after_a_kill_and_a_restart(tmp_path, channel):
    with PrivateCupsd() as cupsd:
        def print_with_lp(service, name):
            # The queue follows the service's endpoint: only the first run's jobs go through it.
            cupsd.lpadmin("-p", "Office", "-E", "-v", f"http://127.0.0.1:{service.web_port}/ipp/{PORT_ID}")
            document = tmp_path / name
            document.write_bytes(PDF.replace(b"<< /Type", b"% " + name.encode() + b"\n<< /Type"))
            cupsd.run("lp", "-d", "Office", "-U", f"{USER}@acme.example", "-t", name, str(document))

        names = ["offline-1.pdf", "offline-2.pdf"]
        outcome = run_outage(tmp_path, channel, print_with_lp, names)
        try:
            outcome.check(names)
            # cupsd heard that each job was taken: none is left pending.
            assert cupsd.run("lpstat", "-o", "Office").stdout == "", cupsd.log_tail()
        finally:
            outcome.service.kill()
