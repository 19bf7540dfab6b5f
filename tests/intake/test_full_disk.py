"""The data location on a small disk of its own (a 64 MiB tmpfs, mounted in a mount namespace around the service) that
fills up and empties while jobs come in: every job answered successful-ok reaches the store and the printer once,
none twice; the jobs the disk could not keep were refused server-error-busy, where their print system keeps them;
the log goes on once space is back; the offline cache passes SQLite's integrity check.

The road is the one of the organisation in trigger_organisation.py: each new job is stored, then printed on an
ippeveprinter. The steps, each on the disk as the test leaves it (min-free-space 1 MiB, jobs of 4 MiB):

    7 MiB free     room for the spooled copy and the floor, not for the store's copy too: A is refused
    room           B is taken; the double holds its account's look-up while the disk fills up to 2 MiB free
    2 MiB free     B's store runs out of space: B waits, and says so, for the 5 MiB a stored copy and the floor need
    full           C is refused even so; the log cannot take a record
    empty          B is stored and printed; the log goes on, saying how many records it dropped; D goes through
"""

import errno
import os
import re
import socket
import subprocess
import sys
from pathlib import Path

import pytest

from fakeserver import FakeChannel
from intake_service import session, start_intake

HERE = Path(__file__).parent
sys.path.insert(0, str(HERE.parent / "printers"))
sys.path.insert(0, str(HERE.parent / "startup"))
from ipp_everywhere import IppEverywhere  # noqa: E402
from service import FILE_RECORD  # noqa: E402
from trigger_organisation import HOLD_AND_PRINT, PORT_ID, STORAGE_SERVICE, added, script  # noqa: E402

MIB = 1 << 20
DISK_SIZE = "64m"
INPUT, INTAKE = "morvik::actor::documentinput", "morvik::serviceutil::ipp"
RESULT = "Processing result: "
OK, BUSY = 0x0000, 0x0507
# A job that waits looks at the disk every 100 ms; its timer would try it again after a minute.
RETRY_TIMINGS = "first=60000,longest=60000,check=100"


def job(name):
    """A PDF of 4 MiB that names its job."""
    head = b"%PDF-1.7\n% " + name.encode() + b"\n"
    return head + bytes(range(256)) * ((4 * MIB - len(head)) // 256) + b"\n%%EOF\n"


def attribute(tag, name, value):
    return bytes([tag]) + len(name).to_bytes(2, "big") + name.encode() + len(value).to_bytes(2, "big") + value.encode()


def post(service, name):
    """One Print-Job of job(name) as jdoe, over a socket of its own: a refused job is answered before its document
    is read whole. The IPP status."""
    body = (b"\x01\x01\x00\x02\x00\x00\x00\x01\x01" + attribute(0x47, "attributes-charset", "utf-8")
            + attribute(0x48, "attributes-natural-language", "en") + attribute(0x42, "requesting-user-name", "jdoe")
            + attribute(0x42, "job-name", name) + b"\x03" + job(name))
    head = (f"POST /ipp/{PORT_ID} HTTP/1.1\r\nHost: 127.0.0.1:{service.web_port}\r\n"
            f"Content-Type: application/ipp\r\nContent-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode()
    answer = b""
    with socket.create_connection(("127.0.0.1", service.web_port), timeout=120) as s:
        try:
            s.sendall(head + body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # answered early: the rest is not wanted
        try:
            while chunk := s.recv(65536):
                answer += chunk
        except ConnectionResetError:
            pass
    assert answer.startswith(b"HTTP/1.1 200"), answer[:200]
    return int.from_bytes(answer.partition(b"\r\n\r\n")[2][2:4], "big")


class Disk:
    """The tmpfs as the service sees it, filled by one file of the test's."""

    def __init__(self, service, mount):
        self.root = Path(f"/proc/{service.proc.pid}/root{mount}")
        self.filler = self.root / "filler"

    def free(self):
        status = os.statvfs(self.root)
        return status.f_bavail * status.f_frsize

    def leave(self, free):
        """Fills the disk up, or empties it, to `free` bytes free; None: full."""
        size = self.filler.stat().st_size if self.filler.exists() else 0
        want = None if free is None else max(0, size + self.free() - free)
        if want is not None and want <= size:
            os.truncate(self.filler, want)
            return
        block = bytes(MIB)
        with open(self.filler, "ab") as f:
            while want is None or size < want:
                try:
                    size += f.write(block if want is None else block[:min(MIB, want - size)])
                    f.flush()
                except OSError as error:
                    assert error.errno == errno.ENOSPC and want is None, error
                    break


class Held:
    """The requests of a kind that come while it holds are left unanswered; release() answers them as the
    double's row does, and lets the later ones through."""

    def __init__(self, channel, kind):
        [self.row] = channel.answers[kind]
        self.channel, self.holding, self.requests = channel, True, []
        channel.answer(kind, self._answer)

    def _reply(self, request):
        return self.row(request) if callable(self.row) else self.row

    def _answer(self, request):
        if self.holding:
            self.requests.append(request)
            return None
        return self._reply(request)

    def release(self):
        self.holding = False
        for request in self.requests:
            self.channel.send(self.channel._reply_envelope(request, self._reply(request)))


HEADER = re.compile(r"\[(ERROR|WARN|INFO|DEBUG|TRACE)\] ? \d{4}-\d\d-\d\d \d\d:")


def all_records(service):
    """The records of the log and its archives, oldest first; a record cut short (a line that begins as one and is
    none, or another record's beginning inside a line) fails the test."""
    logs = service.log_file.parent
    archives = sorted(logs.glob("vortad.*.log"), key=lambda p: -int(p.name.split(".")[1]))
    out = []
    for path in [*archives, service.log_file]:
        for line in path.read_text(errors="replace").splitlines():
            match = FILE_RECORD.match(line)
            if match:
                out.append((match[1].lower(), match[2], match[3]))
            else:
                assert not HEADER.match(line), f"a record cut in {path.name}: {line[:120]!r}"
            assert not HEADER.search(line, 1), f"a record cut in {path.name}: {line[:200]!r}"
    return out


def integrity_check(service, database):
    """SQLite's integrity check of the database, read-only, from inside the service's mount namespace (SQLite
    resolves the /proc/<pid>/root link, which would lead it out)."""
    check = ("import sqlite3, sys\n"
             "db = sqlite3.connect(f'file:{sys.argv[1]}?mode=ro', uri=True, timeout=30)\n"
             "print(' '.join(row[0] for row in db.execute('pragma integrity_check')))")
    done = subprocess.run(["nsenter", "-t", str(service.proc.pid), "-m", "--", sys.executable, "-c", check,
                           str(database)], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def results(service):
    return [m[len(RESULT):].partition(",")[0] for level, target, m in all_records(service)
            if (level, target) == ("debug", INPUT) and m.startswith(RESULT)]


@pytest.fixture
def channel(tmp_path):
    with FakeChannel(tmp_path / "channel", require_client_cert=True) as c:
        yield c


@pytest.fixture
def printer():
    if IppEverywhere.available():
        pytest.skip(IppEverywhere.available())
    with IppEverywhere() as p:
        yield p


def test_every_job_taken_on_a_disk_that_fills_up_is_stored_and_printed_once(tmp_path, channel, printer):
    if os.geteuid() != 0:
        pytest.skip("mounting a tmpfs needs root")
    script(channel, HOLD_AND_PRINT, printer=printer)
    disk = tmp_path / "disk"
    disk.mkdir()
    data = disk / "data"
    mount = ('mount -t tmpfs -o size=' + DISK_SIZE + ',mode=0711 tmpfs "$0" && mkdir -m 0711 "$0/data" && '
             'cp "$1" "$0/data/uuid" && shift && exec "$@"')
    prefix = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", mount, disk, tmp_path / "data" / "uuid"]
    service = start_intake(tmp_path, [session("jdoe")], "-d", data, channel=channel,
                           config=f"min-free-space = {MIB}\n", env={"VORTA_TEST_RETRY_TIMINGS": RETRY_TIMINGS},
                           prefix=prefix)
    try:
        service.wait_for_record("debug", "morvik::actor::servicemaster", f"Provisioning service {STORAGE_SERVICE}: "
                                "Storage")
        space = Disk(service, disk)

        space.leave(7 * MIB)
        assert post(service, "A") == BUSY, "no room for a stored copy besides the spooled one"
        assert [m for level, target, m in all_records(service) if (level, target) == ("warn", INTAKE)
                and re.fullmatch(r"Job refused: \d+ bytes free in the file system of .*, too few to spool and store "
                                 rf"it and keep {MIB} free", m)], "the refusal's record"

        held = Held(channel, "MidLevelRequest/FindAccountByDomainName")
        space.leave(32 * MIB)
        assert post(service, "B") == OK
        channel.wait_for(lambda: held.requests, "B's account look-up")
        space.leave(2 * MIB)
        held.release()
        waits = re.compile(rf"Job ([0-9a-f-]+) waits for 5\.0 MiB free on {re.escape(str(data))} \(\d+\.\d MiB free\), "
                           r"trying again in 60 s")
        service.wait_for(lambda: [m for level, target, m in all_records(service)
                                  if (level, target) == ("warn", INPUT) and waits.fullmatch(m)], "B's wait for space")
        assert not added(channel), "not stored"

        space.leave(None)
        assert post(service, "C") == BUSY, "refused on a full disk"

        space.leave(64 * MIB)
        service.wait_for(lambda: results(service) == ["Ok"], "B stored and printed", timeout=120)
        assert printer.wait_for_job(1) == job("B")
        assert post(service, "D") == OK
        service.wait_for(lambda: results(service) == ["Ok", "Ok"], "D stored and printed", timeout=120)
        assert printer.wait_for_job(2) == job("D")
        assert sorted(d.document_name for d in added(channel)) == ["B", "D"], "each taken job stored once"
        assert sorted(printer.kept_jobs()) == [1, 2], "and printed once"

        records = all_records(service)
        dropped = [n for n, (level, target, m) in enumerate(records) if (level, target) == ("warn", "commons::logging")
                   and re.fullmatch(r"\d+ records dropped: no space", m)]
        assert dropped, "the log went on, saying what it could not keep"
        ends = [n for n, (level, target, m) in enumerate(records) if (level, target) == ("debug", INPUT)
                and m.startswith(RESULT)]
        assert dropped[0] < ends[0], "the log went on: B's end came after"
        assert integrity_check(service, data / "cache.db") == "ok"
        service.wait_for(lambda: not [p for p in service.temp.rglob("*") if p.is_file()], "nothing left in temp")
    finally:
        service.kill()
