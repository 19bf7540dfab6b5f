"""The built zepportmon backend run as cupsd runs it, without cupsd: its device line, its refusals, the wait for a
service that is not there and the hand-over to CUPS's ipp backend of its ServerBin once the service listens (a
stand-in ipp backend here, which says how it was started). The port file is root's, in the test's folders, as the
service's data location is; the listeners are real sockets, of root or of another local account."""

import os
import socket
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import program
from private_accounts import account

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="the port file and the service's listener must be root's")

# cupsd's exit codes of a backend (cups/backend.h).
OK, FAILED, STOP, RETRY_CURRENT = 0, 1, 4, 7
ARGUMENTS = ["12", "vorta-ann", "report.pdf", "1", "job-uuid=urn:uuid:0c6e3a52-9d1f-4b7a-8e2c-5f4d3b2a1908"]
# A stand-in for CUPS's ipp backend: what it was started with.
IPP = """#!/bin/sh
echo "device=$DEVICE_URI args=$*"
"""
# Accepts connections on a free loopback port, which it prints first, until it is killed. It keeps them open, as
# the service does until its client is done: the kernel names the owner of an accepted socket that is open.
LISTENER = """import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
print(s.getsockname()[1], flush=True)
accepted = []
while True:
    accepted.append(s.accept()[0])
"""


def backend(data, *args, uri="zepportmon://42", timings="poll=50,settle=0,give_up=300", serverbin=None):
    env = {"PATH": os.environ["PATH"], "VORTA_DATA_LOCATION": str(data), "VORTA_TEST_ZEPPORTMON_TIMINGS": timings}
    if uri is not None:
        env["DEVICE_URI"] = uri
    if serverbin is not None:
        env["CUPS_SERVERBIN"] = str(serverbin)
    return subprocess.run([str(program("zepportmon")), *args], env=env, capture_output=True, text=True,
                          timeout=60)


class Listener:
    """A loopback listener run as the user id; its port in ``port``."""

    def __init__(self, uid):
        user = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--"] if uid else []
        self.proc = subprocess.Popen([*user, sys.executable, "-c", LISTENER], stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())

    def close(self):
        self.proc.kill()
        self.proc.wait()


@pytest.fixture
def data(tmp_path):
    """The service's data location as the service leaves it: root's, every user may pass, no port file yet."""
    folder = tmp_path / "data"
    folder.mkdir(mode=0o711)
    return folder


def write_port(data, port, mode=0o644):
    file = data / "web-port"
    file.write_text(f"{port}\n")
    file.chmod(mode)


def test_without_arguments_it_prints_its_device_line_and_with_others_than_cupsds_its_usage(data):
    done = backend(data)
    assert (done.returncode, done.stdout) == (OK, 'network zepportmon "Unknown" "VORTA Vizid print service"\n')
    done = backend(data, "12", "vorta-ann")
    assert (done.returncode, done.stderr) == (FAILED, "Usage: zepportmon job-id user title copies options [file]\n")


@pytest.mark.parametrize("uri", ["zepportmon://", "zepportmon://42/", "zepportmon://Lab", "ipp://127.0.0.1/ipp/42"])
def test_a_device_uri_that_names_no_input_port_stops_the_queue(data, uri):
    done = backend(data, *ARGUMENTS, uri=uri)
    assert (done.returncode, done.stderr) == (STOP, f'ERROR: The device URI "{uri}" is not zepportmon://<input '
                                                    'port id>\n')


def test_the_uri_in_the_first_argument_serves_when_the_environment_has_none(data):
    env = {"VORTA_DATA_LOCATION": str(data)}
    done = subprocess.run(["zepportmon://x", *ARGUMENTS], executable=str(program("zepportmon")), env=env,
                          capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stderr) == (STOP, 'ERROR: The device URI "zepportmon://x" is not '
                                                    'zepportmon://<input port id>\n')


def test_without_the_service_the_job_waits_and_then_goes_back_to_cupsd(data):
    done = backend(data, *ARGUMENTS)
    assert done.returncode == RETRY_CURRENT, done.stderr
    assert done.stderr.splitlines() == [
        "INFO: Waiting for the print service",
        f"DEBUG: there is no {data / 'web-port'}",
        "INFO: The print service is not there yet: the job is started again"]
    # A port file of a service that has stopped: nothing listens on its port.
    listener = Listener(0)
    listener.close()
    write_port(data, listener.port)
    done = backend(data, *ARGUMENTS)
    assert done.returncode == RETRY_CURRENT, done.stderr
    assert f"DEBUG: nothing listens on 127.0.0.1:{listener.port}: Connection refused" in done.stderr.splitlines()


def test_a_port_file_others_may_write_or_a_port_another_account_holds_stops_the_queue(data):
    write_port(data, 7311, mode=0o666)
    done = backend(data, *ARGUMENTS)
    assert (done.returncode, done.stderr) == (STOP, f"ERROR: {data / 'web-port'} can be written by users other "
                                                    "than its owner (mode 0666)\n")
    ann = account("vorta-ann").pw_uid
    listener = Listener(ann)
    try:
        write_port(data, listener.port)
        done = backend(data, *ARGUMENTS)
    finally:
        listener.close()
    assert (done.returncode, done.stderr) == (STOP, f"ERROR: 127.0.0.1:{listener.port} is held by user id {ann}, "
                                                    "not by the print service\n")


def test_once_roots_service_listens_the_job_goes_to_its_endpoint_through_cupss_ipp_backend(data, tmp_path):
    serverbin = tmp_path / "serverbin"
    (serverbin / "backend").mkdir(parents=True)
    (serverbin / "backend" / "ipp").write_text(IPP)
    (serverbin / "backend" / "ipp").chmod(0o755)
    listener = Listener(0)
    try:
        write_port(data, listener.port)
        done = backend(data, *ARGUMENTS, "/var/spool/cups/d00012-001", serverbin=serverbin)
    finally:
        listener.close()
    endpoint = f"http://127.0.0.1:{listener.port}/ipp/42"
    assert done.returncode == OK, done.stderr
    assert done.stdout == f"device={endpoint} args={' '.join(ARGUMENTS)} /var/spool/cups/d00012-001\n"
    assert done.stderr == f"DEBUG: Handing the job to {endpoint} through {serverbin}/backend/ipp\n"
