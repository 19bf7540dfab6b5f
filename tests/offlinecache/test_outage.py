"""An outage of the print server, end to end (the scenario of outage.py): jobs printed into the real `vortad run`'s
IPP endpoint while the print server's channel double is gone are handled from the offline cache, the service is
killed with SIGKILL and started again on the same data, and once the double is back every queued document and
audit event reaches it once and the queues are empty."""

import subprocess
from pathlib import Path

import pytest

from fakeserver import FakeChannel
from outage import PORT_ID, USER, run_outage, script

JOB_TEST = Path(__file__).parents[1] / "intake" / "trigger-job.test"


def print_with_ipptool(service, name):
    document = service.data.parent / name
    document.write_bytes(b"%PDF-1.7\n% " + name.encode() + b"\n%%EOF\n")
    done = subprocess.run(["ipptool", "-t", "-f", str(document), "-d", f"owner={USER}", "-d", f"title={name}",
                           f"ipp://127.0.0.1:{service.web_port}/ipp/{PORT_ID}", str(JOB_TEST)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr


@pytest.fixture
def channel(tmp_path):
    with FakeChannel(tmp_path / "channel", require_client_cert=True) as c:
        script(c)
        yield c


def test_what_was_done_offline_reaches_the_server_once_after_a_kill_and_a_restart(tmp_path, channel):
    names = ["north.pdf", "south.pdf", "east.pdf"]
    outcome = run_outage(tmp_path, channel, print_with_ipptool, names)
    try:
        outcome.check(names)
        assert not list(outcome.service.data.joinpath("temp").iterdir()), "no job file stays behind"
    finally:
        outcome.service.kill()
