"""The built zepportmon backend run as cupsd runs it, without cupsd: its device line, its refusals, the wait for a
service that is not there and the hand-over to CUPS's ipp backend of its ServerBin once the service listens (a
stand-in ipp backend here, which sends its arguments on the socket its device URI names and says how it was started
and what came back), through the backend's relay, which checks the owner of the service's port on each connection.
The port file is root's, in the test's folders, as the service's data location is; the listeners are real sockets,
of root or of another local account."""

import os
import re
import subprocess
import sys
from pathlib import Path
from urllib.parse import quote, unquote

import pytest

from conftest import program
from private_accounts import account

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="the port file and the service's listener must be root's")

# cupsd's exit codes of a backend (cups/backend.h).
OK, FAILED, STOP, RETRY_CURRENT = 0, 1, 4, 7
ARGUMENTS = ["12", "vorta-ann", "report.pdf", "1", "job-uuid=urn:uuid:0c6e3a52-9d1f-4b7a-8e2c-5f4d3b2a1908"]
# A stand-in for CUPS's ipp backend: once the flag file (if named) is there, it sends its arguments on the socket
# its device URI names, as CUPS opens a host that is a path, and says how it was started and what came back.
IPP = """#!/usr/bin/python3
import os, socket, sys, time, urllib.parse
flag = os.environ.get("TEST_IPP_FLAG")
while flag and not os.path.exists(flag):
    time.sleep(0.02)
uri = os.environ["DEVICE_URI"]
s = socket.socket(socket.AF_UNIX)
s.connect(urllib.parse.unquote(uri.split("/")[2]))
s.sendall(" ".join(sys.argv[1:]).encode())
s.shutdown(socket.SHUT_WR)
answer = b""
while data := s.recv(4096):
    answer += data
print(f"device={uri} answer={answer.decode()}", flush=True)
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


# The service: each connection is read to its end and answered with what came.
SERVICE = """import socket, sys, threading
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
print(s.getsockname()[1], flush=True)
def answer(c):
    got = b""
    while data := c.recv(4096):
        got += data
    c.sendall(b"taken: " + got)
    c.close()
while True:
    threading.Thread(target=answer, args=(s.accept()[0],)).start()
"""
# A service that goes once the backend has found it: it takes the first connection (the backend's look for the
# owner), lets go of its port, and says so.
GOING = """import socket
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0))
s.listen(8)
print(s.getsockname()[1], flush=True)
c = s.accept()[0]
s.close()
c.recv(1)
c.close()
print("gone", flush=True)
"""
# Another account's listener on the port given: it says when it listens, then how many bytes each connection
# brought.
TAKER = """import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(8)
print("listening", flush=True)
while True:
    c = s.accept()[0]
    got = 0
    while data := c.recv(4096):
        got += len(data)
    print(got, flush=True)
"""


def backend_env(data, uri="zepportmon://42", timings="poll=50,settle=0,give_up=300", serverbin=None, **extra):
    env = {"PATH": os.environ["PATH"], "VORTA_DATA_LOCATION": str(data), "VORTA_TEST_ZEPPORTMON_TIMINGS": timings,
           **extra}
    if uri is not None:
        env["DEVICE_URI"] = uri
    if serverbin is not None:
        env["CUPS_SERVERBIN"] = str(serverbin)
    return env


def backend(data, *args, **env):
    return subprocess.run([str(program("zepportmon")), *args], env=backend_env(data, **env), capture_output=True,
                          text=True, timeout=60)


class Listener:
    """A loopback listener run as the user id (the script's first line of output: its port, in ``port``)."""

    def __init__(self, uid, script=LISTENER, *args):
        user = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--"] if uid else []
        self.proc = subprocess.Popen([*user, sys.executable, "-c", script, *map(str, args)], stdout=subprocess.PIPE,
                                     text=True)
        self.first = self.proc.stdout.readline().strip()
        self.port = int(self.first) if self.first.isdigit() else None

    def line(self):
        return self.proc.stdout.readline().strip()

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


@pytest.fixture
def serverbin(tmp_path):
    folder = tmp_path / "serverbin"
    (folder / "backend").mkdir(parents=True)
    (folder / "backend" / "ipp").write_text(IPP)
    (folder / "backend" / "ipp").chmod(0o755)
    return folder


def test_once_roots_service_listens_the_job_goes_to_its_endpoint_through_cupss_ipp_backend_and_the_relay(
        data, serverbin, tmp_path):
    listener = Listener(0, SERVICE)
    try:
        write_port(data, listener.port)
        done = backend(data, *ARGUMENTS, "/var/spool/cups/d00012-001", serverbin=serverbin, TMPDIR=str(tmp_path))
    finally:
        listener.close()
    assert done.returncode == OK, done.stderr
    # The ipp backend's own socket, in a folder of the backend's own, percent-encoded as CUPS takes a path.
    [relayed] = re.findall(r"device=(\S+) ", done.stdout)
    socket_path = Path(unquote(relayed.split("/")[2]))
    assert relayed == f"ipp://{quote(str(socket_path), safe='')}/ipp/42"
    assert socket_path.parent.parent == tmp_path and socket_path.parent.name.startswith("zepportmon-")
    assert not socket_path.parent.exists(), "the socket and its folder go with the job"
    arguments = f"{' '.join(ARGUMENTS)} /var/spool/cups/d00012-001"
    assert done.stdout == f"device={relayed} answer=taken: {arguments}\n"
    assert done.stderr == (f"DEBUG: Handing the job to http://127.0.0.1:{listener.port}/ipp/42 through "
                           f"{serverbin}/backend/ipp on {relayed}\n")


def test_another_account_that_takes_the_port_after_the_backend_found_the_service_gets_no_byte(
        data, serverbin, tmp_path):
    flag = tmp_path / "taken"
    going = Listener(0, GOING)
    taker = None
    try:
        write_port(data, going.port)
        run = subprocess.Popen([str(program("zepportmon")), *ARGUMENTS],
                               env=backend_env(data, serverbin=serverbin, TEST_IPP_FLAG=str(flag)),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            # The backend has found root's listener, which is gone now; vorta-ann's takes its port, and only then
            # does the ipp backend connect.
            assert going.line() == "gone"
            ann = account("vorta-ann").pw_uid
            taker = Listener(ann, TAKER, going.port)
            assert taker.first == "listening"
            flag.touch()
            out, err = run.communicate(timeout=60)
        finally:
            if run.poll() is None:
                run.kill()
                run.wait()
        assert taker.line() == "0", "the connection brought no byte of the job"
    finally:
        going.close()
        if taker is not None:
            taker.close()
    assert run.returncode == STOP, err
    assert err.splitlines()[1:] == [f"ERROR: 127.0.0.1:{going.port} is held by user id {ann}, not by the print "
                                    "service"]
    assert out == "", "the ipp backend was stopped before an answer"
