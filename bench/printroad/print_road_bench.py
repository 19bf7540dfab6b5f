"""The print road's cost against CUPS alone, on one machine.

    VORTA_BUILD_DIR=build/release /usr/bin/python3 tests/private_accounts.py /usr/bin/python3 \
        bench/printroad/print_road_bench.py [--runs 7] [--idle 30] [--rtt 20,50] [--burst 8]

Run as root (the service is), it needs the render account the service renders as: tests/private_accounts.py gives it
that in a private copy of the user database, as the system tests have it (build/bench/bench/print_road_bench runs it
so).

Peers: a private cupsd, ippeveprinter keeping its files, the print server's channel double scripted as the
organisation of the end-to-end tests (its rules store every new job and print it on the input port's output
port, an IPP port of the ippeveprinter), and ``vortad run`` in channel mode holding one user's signed session,
whose queue it created in the cupsd through SyncPrinters.

Figures:
- lp → kept file: the time from `lp` to the printer's finished job, through the service's queue (the queue's
  PPD filters, the service's IPP endpoint, the rules at the double, rendering to the port's PostScript, IPP to
  the printer) and through a plain IPP queue of the same cupsd to the same printer (CUPS alone, no filters);
  median of the runs each, alternating, and their ratio. Each lp starts once the scheduler holds no
  unfinished job: a queue's backend watches its job at the printer for about a second after the printer kept
  it, and a job sent to that queue meanwhile waits for it. Measured twice: with the queue's default colour,
  and with the queue set to gray, which the PDF kit's layer writes gray in the same one pass as colour.
- A print server a round trip away: the channel double holds every answer back by the round trip (20 ms and
  50 ms), and the same job through the service is timed again, beside its round trips in series: the depth of
  the longest chain of the job's requests at the double each sent after the answer of the one before came
  (requests answered side by side count once; tells, unanswered, count nothing), from the double's record of
  when each request came and its answer went; all of the job's, and those asked before the printer had kept the
  file (the printed copy's record follows the print). On loopback the count is at most that: an answer may come
  before the request beside it has gone. The trigger list, fetched again when its 30 s have run out, adds a
  round trip to the job that fetches it.
- A burst: 8 jobs posted at once straight to the service's IPP endpoint of the one queue (no cupsd between, whose
  queue hands the service one job at a time), from the first post to the printer's 8th kept file, beside one job
  posted the same way, at each round trip; and their ratio. ippeveprinter answers Busy to a job that comes while
  it still processes the one before, and the service fails that job: such a burst is named and left out.
- Idle: context switches per second (voluntary and not, every thread, from /proc/<pid>/task/*/status) of the
  service and of cupsd over the idle period, and their resident memory (VmRSS).
The medians are of a loaded machine's wall-clock times: read them beside the runs they come from.

Where the time goes (one colour job of 10 pages on a quiet machine, from the service's debug log): lp returns
after 37 ms; the service receives the Print-Job at 81 ms (the queue's pdftopdf and the ipp backend); the
account, user and port look-ups, the store and the two rules at the double take 20 ms; rendering 3 ms; IPP to
the printer starts at 107 ms and the printer has kept the file at 111 ms. CUPS alone takes 53 ms for the same
file, as it neither filters nor renders it.

The requests of one job in series (--show-requests lists them), each waiting for the answer before it: the account
by domain; its sign-in providers (the account's id); the sign-in (the provider); the input port (the signed-in
user goes in the request); the store rule's tag group; the storage of the service beside the account's encryption
setting (side by side); the stored job's record (the storage's id, the file stored as the account asks); the print
rule's look-ups of the document beside its storage service (side by side); the printer is given the file; then
the printed copy's record and, once saved, its output port. Ten round trips, eight before the printer has the
file; the trigger list adds one every 30 s, when its cache has run out. The audit events are tells. A burst on one
queue waits at the printer's spooler, which renders and delivers its jobs one after the other.

The double's connection sets TCP_NODELAY, as a real server's channel does: without it, of two requests sent side by
side the second's answer waited for the acknowledgement of the first's (40 ms delayed), twice a job, and one job
posted took 120 ms instead of 55.

With the answers at once (round trip 0) the burst is bound by the service's print spooler, not by the double. A burst
brings the double about 150 frames: 94 requests it answers, 47 audit tells and 8 heartbeats. Before, this process spent
60-90 ms of CPU on a burst, of which 25-40 ms (100-200 ms with the service logging at debug level) was this
script's own wait for the burst's end, which parsed the service's whole log and listed the printer's spool with a
path object a file every 2 ms; the double's connection thread took 36-48 ms. Now the wait reads the log on from
where it stopped and lists the spool once a poll: this process 45-48 ms, the poll 16-19 ms, the double 28-32 ms
(medians of 9 bursts, two runs each, on a machine loaded by other builds: the wall times of the same runs, one job
25-57 ms and the burst 144-193 ms before, one job 34-40 ms and the burst 128-129 ms after, move with the load
more than with the change). An answer built from the organisation's rows costs 49 us instead of 98 (the medians of
5 runs of each row's answer 200 times; message classes and each message type's required fields found once, the
reply copied once). The double takes 0.15-0.25 ms (median) from reading a request to its answer written, but a
request is read 1-2 ms (median; 3-7 ms p90) after the service has logged it, as most come while the double's one
connection thread still handles the frames before them: the service sends a job's next request when an answer
comes.

Where the burst goes, from the service's debug log (one burst of 8, ms from the first post; one job alone in
brackets): the service takes the 8 posts over 0-25 ms; each job's account, provider, sign-in, input port and tag
group come back 30-35 ms after it was taken (13), its store 20 ms later (7); the document-input actor, one thread,
runs every job's steps between the answers, the storage actor another. The spooler takes the first job at 62 ms
(27), then one job every 15-17 ms, in series: 6-9 ms from taking a job to its rendered file (a confined renderer
process) and 8-10 ms of IPP to the printer until it answers (14). The 8th job goes to the printer at 208 ms. So 8
jobs of 16 ms in series plus the first job's 60 ms to the spooler are 190 ms before the printer keeps the last
file, against about 50 ms for one job at debug level (3.2-3.8x measured at info level), whatever the double
costs. Under 3x needs the next job rendered while the one before is delivered (delivery stays one job at a time),
or less of either step.

On a quiet machine (load under 1, --runs 5 --rtt 0, four bursts) one job posted takes 18-24 ms and 8 at once
72-90 ms (3.9-4.1x): the spooler's turn per job in a burst, (burst - one job) / 7, is about 9.4 ms, of which
rendering (the job taken to its file: the confined child and its Ghostscript) 4-5 ms and the IPP step ("Printing
using IPP protocol" to the spooler taking the next job) about 3 ms. The printer's own share of that step, timed by
a client of a few lines against the same ippeveprinter with the same 2.3 kB PDF: Get-Printer-Attributes answered
in 0.4 ms (7.4 kB of attributes), Print-Job in 1-1.5 ms, a new connection 0.1 ms more. Our sender asks nothing
else on the wire (no job state polled, no Expect: 100-continue, TCP_NODELAY set, no fsync; the readiness connect
runs before a job is queued, outside the spooler's turn), and each of the job's two requests has a connection of
its own, as the sender's rules ask. Most of the 8-10 ms of IPP measured under a parallel build was that load. So
at round trip 0 a burst on one queue costs one job's road plus seven turns of the spooler, whose jobs run strictly
one after the other, and stays near 4x however cheap the double; a round trip away the turns hide behind the
requests (1.4x at 20 ms, 1.7x at 50 ms).
"""

import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TESTS = ROOT / "tests"
for folder in ("", "e2e", "cups", "printers", "serviceipc", "startup", "ipc"):
    sys.path.insert(0, str(TESTS / folder))
os.environ.setdefault("VORTA_BUILD_DIR", str(ROOT / "build" / "release"))

from fakeserver import FakeChannel  # noqa: E402
from fakeserver.channel import round_trips_in_series  # noqa: E402
from ipc_peer import shared_dir  # noqa: E402
from ipc_service import Client, SessionKeys  # noqa: E402
from ipp_everywhere import IppEverywhere  # noqa: E402
from private_cupsd import PrivateCupsd  # noqa: E402
from road_peers import CLIENT_UUID, DOMAIN, Organisation  # noqa: E402
from service import FILE_RECORD, Service  # noqa: E402

PAGE = "/Helvetica findfont 36 scalefont setfont 72 700 moveto (page {n}) show showpage\n"


def make_pdf(path, pages):
    source = path.with_suffix(".ps")
    source.write_text("%!PS\n" + "".join(PAGE.format(n=n) for n in range(1, pages + 1)))
    subprocess.run(["gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", f"-sOutputFile={path}",
                    str(source)], check=True, capture_output=True, timeout=120)
    return path


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


SWITCHES = ("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")


def thread_switches(pid):
    """Context switches (voluntary and not) so far, by thread id."""
    counts = {}
    for status in Path(f"/proc/{pid}/task").glob("*/status"):
        try:
            lines = status.read_text().splitlines()
        except OSError:
            continue  # a thread that ended meanwhile
        counts[status.parent.name] = sum(int(line.split()[1]) for line in lines if line.startswith(SWITCHES))
    return counts


def switches_between(before, after):
    """The switches of the threads alive at the end since the first sample (all of those of a new thread); a
    thread that ended in between takes its switches with it."""
    return sum(count - before.get(tid, 0) for tid, count in after.items())


def resident_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def ipp_attribute(tag, name, value):
    return bytes([tag]) + struct.pack(">H", len(name)) + name.encode() + struct.pack(">H", len(value)) + value.encode()


def session_record(keys, user, uid, gateway):
    record = [user, Organisation.USER, Organisation.PROVIDER, uid, 1, gateway, DOMAIN, []]
    return keys.signed(record)


class Road:
    def __init__(self, folder):
        self.folder = folder
        self.cupsd = PrivateCupsd().__enter__()
        self.printer = IppEverywhere().start()
        self.organisation = Organisation(self.printer.uri)
        self.channel = FakeChannel(folder / "channel", require_client_cert=True)
        self.organisation.script(self.channel)
        self.keys = SessionKeys()
        data = folder / "data"
        data.mkdir()
        (data / "uuid").write_text(CLIENT_UUID)
        store = self.channel.ca.keystore("vortad-client", "store pw")
        (folder / "vortad.toml").write_text(
            "[core]\n" 'operation-mode = "Channel"\n' f'account-domain = "{DOMAIN}"\n'
            f'primary-address = "{self.channel.host}"\n' f"primary-port = {self.channel.port}\n"
            f'uuid = "{CLIENT_UUID}"\n' f'keystore = "{store}"\n' 'keystore-password = "store pw"\n'
            f'session-verifying-key = "{self.keys.public_hex}"\n' 'port-type = "Ipp"\n' 'log-level = "info"\n')
        self.socket = Path(shared_dir()) / "service.local"
        self.web_port = free_port()
        self.service = Service(folder, "-c", folder / "vortad.toml", "--ipc-path", self.socket, "--web-port",
                               self.web_port, env={"SSL_CERT_FILE": str(self.channel.ca_file),
                                                 "CUPS_SERVER": self.cupsd.server, "LANG": "C", "LC_ALL": "C"})
        self.service.wait_for(lambda: ("info", "morvik::actor::remoting", "Hello exchange with ZEP server succeeded")
                              in self.service.records(), "the channel's hello")
        self.user = "bench"
        uid = os.getuid()
        with Client(self.socket) as client:
            signed = session_record(self.keys, self.user, uid, self.channel.host)
            assert client.ask({"SyncSession": signed}) == {"Success": None}
            # The PDF driver, as the app asks for by default; the queue's colour as the driver gives it.
            assert client.ask({"SyncDriver": ["Pdf"]}) == {"Success": None}
            reply = client.ask({"SyncPrinters": [uid, None, None, None, False]})
        assert "Success" in reply, reply
        self.queue = "Lab"
        # CUPS alone: a plain IPP queue of the same scheduler to the same printer.
        self.cupsd.lpadmin("-p", "Direct", "-E", "-v", self.printer.uri)
        self.jobs = 0
        self._log_inode, self._log_offset, self._log_rest, self._undelivered = None, 0, b"", []

    def wait_idle(self, timeout=60):
        """Until the scheduler holds no unfinished job."""
        deadline = time.monotonic() + timeout
        while self.cupsd.run("lpstat", "-o").stdout.strip():
            if time.monotonic() > deadline:
                raise AssertionError(f"the scheduler still holds jobs\n{self.cupsd.log_tail()}")
            time.sleep(0.01)

    def finished(self, first, last):
        """Whether the printer has finished its jobs first..last: each kept file beside its print command's
        output. One listing of the spool and no path object a file: this polls every 2 ms, in the process that
        runs the double too."""
        names = set(os.listdir(self.printer.spool))
        done = set()
        for name in names:
            head, _, _ = name.partition("-")
            if head.isdigit() and first <= int(head) <= last and not name.endswith(".prn") \
                    and Path(name).with_suffix(".prn").name in names:
                done.add(int(head))
        return len(done) == last - first + 1

    def print_once(self, queue, document, timeout=300):
        """Seconds from lp to the printer's finished job, lp started on an idle scheduler."""
        self.wait_idle()
        self.jobs += 1
        start = time.monotonic()
        self.cupsd.run("lp", "-d", queue, "-U", self.user, "-t", document.name, str(document))
        deadline = start + timeout
        while True:
            if self.finished(self.jobs, self.jobs):
                self.kept_at = time.monotonic()
                return self.kept_at - start
            if time.monotonic() > deadline:
                raise AssertionError(f"job {self.jobs} did not reach the printer\n{self.printer.log()}")
            time.sleep(0.002)

    def post(self, document):
        """One Print-Job straight to the service's endpoint of the queue's input port, as the queue's backend
        sends it; raises unless it is taken."""
        body = (b"\x01\x01\x00\x02\x00\x00\x00\x01\x01" + ipp_attribute(0x47, "attributes-charset", "utf-8")
                + ipp_attribute(0x48, "attributes-natural-language", "en")
                + ipp_attribute(0x42, "requesting-user-name", self.user)
                + ipp_attribute(0x42, "job-name", document.name) + b"\x03" + document.read_bytes())
        request = urllib.request.Request(f"http://127.0.0.1:{self.web_port}/ipp/{Organisation.INPUT_PORT}",
                                         data=body, headers={"Content-Type": "application/ipp"})
        with urllib.request.urlopen(request, timeout=120) as answer:
            status = struct.unpack(">H", answer.read()[2:4])[0]
        assert status == 0, f"the Print-Job was answered {status:#06x}"

    def undelivered(self):
        """The service's warnings of jobs the printer did not take, the log read on from where the last call
        stopped: the whole log parsed at each poll of a burst cost this process as much CPU as the double's
        answers, and several times that with the service logging at debug level."""
        log = self.service.log_file
        try:
            with open(log, "rb") as f:
                inode = os.fstat(f.fileno()).st_ino
                if inode != self._log_inode or os.fstat(f.fileno()).st_size < self._log_offset:
                    self._log_inode, self._log_offset, self._log_rest = inode, 0, b""  # a new log file
                f.seek(self._log_offset)
                text = self._log_rest + f.read()
        except FileNotFoundError:
            return self._undelivered
        self._log_offset += len(text) - len(self._log_rest)
        lines = text.split(b"\n")
        self._log_rest = lines.pop()  # a line not yet whole
        for line in lines:
            if b" not delivered: " in line:
                match = FILE_RECORD.match(line.decode(errors="replace"))
                if match and match[1] == "WARN":
                    self._undelivered.append(match[3])
        return self._undelivered

    def wait_quiet(self, quiet=1.0):
        """Until the double has had no request for `quiet` seconds, nor holds any answer back."""
        last, since = None, time.monotonic()
        while time.monotonic() - since < quiet + self.channel.delay:
            exchanges = self.channel.exchanges()
            if len(exchanges) != last:
                last, since = len(exchanges), time.monotonic()
            time.sleep(0.02)

    def settled_jobs(self, quiet=2.0):
        """The printer's last job number once no new file has come for `quiet` seconds."""
        last, since = None, time.monotonic()
        while time.monotonic() - since < quiet:
            kept = max(self.printer.kept_jobs(), default=0)
            if kept != last:
                last, since = kept, time.monotonic()
            time.sleep(0.05)
        return last

    def post_at_once(self, document, count, timeout=300):
        """Seconds from `count` Print-Jobs posted at once to the printer's last kept file of them; None when the
        printer refused one of them (ippeveprinter answers Busy to a job that comes while it still processes
        the one before, and the service fails that job)."""
        self.wait_idle()
        refused = len(self.undelivered())
        first, self.jobs = self.jobs + 1, self.jobs + count
        start = time.monotonic()
        posts = [threading.Thread(target=self.post, args=(document,)) for _ in range(count)]
        for post in posts:
            post.start()
        for post in posts:
            post.join()
        deadline = start + timeout
        while True:
            if self.finished(first, self.jobs):
                return time.monotonic() - start
            if len(self.undelivered()) > refused:
                self.jobs = self.settled_jobs()
                print(f"    (a job of the burst was not delivered: {self.undelivered()[-1]})")
                return None
            if time.monotonic() > deadline:
                raise AssertionError(f"jobs {first}..{self.jobs} did not all reach the printer\n{self.printer.log()}")
            time.sleep(0.002)

    def close(self):
        self.service.kill()
        self.channel.close()
        self.printer.stop()
        self.cupsd.__exit__(None, None, None)
        shutil.rmtree(self.socket.parent, ignore_errors=True)  # shared_dir()'s, made under /tmp


def runs_text(times):
    return ", ".join(f"{t * 1000:.0f}" for t in times)


def requests_text(exchanges):
    """One job's requests at the double: when each came and its answer went, in ms from the first."""
    start = exchanges[0].received if exchanges else 0
    return "\n".join(f"    {(e.received - start) * 1000:7.1f}  {e.kind:48} "
                     + (f"answered {(e.answered[0] - start) * 1000:7.1f}" if e.answered else "(no answer)")
                     for e in exchanges)


def far_server(road, document, args):
    """The service's road with the double's answers held back by each round trip: the job's time and its round
    trips in series, then a burst of jobs at once against one job."""
    for rtt in [0] + args.rtt:
        road.channel.delay = rtt / 1000
        road.print_once(road.queue, document)  # the trigger list fetched again at the new delay, if due
        times, depths, before_print = [], [], []
        for _ in range(args.runs):
            mark = len(road.channel.exchanges())
            times.append(road.print_once(road.queue, document))
            road.wait_quiet()  # the printed copy's record, after the print, is the job's too
            exchanges = road.channel.exchanges()[mark:]
            depths.append(round_trips_in_series(exchanges))
            before_print.append(round_trips_in_series(e for e in exchanges if e.received < road.kept_at))
        if args.show_requests and rtt:
            print(requests_text(exchanges))
        print(f"  round trip {rtt:3} ms: lp -> kept file {statistics.median(times) * 1000:8.1f} ms  "
              f"round trips in series per job {statistics.median(depths):4.0f}, before the printer has kept it "
              f"{statistics.median(before_print):4.0f}  (aim: <= 6; runs: {runs_text(times)}; round trips: "
              f"{', '.join(map(str, depths))})")
        one = [road.post_at_once(document, 1) for _ in range(args.runs)]
        burst = [road.post_at_once(document, args.burst) for _ in range(max(3, args.runs // 2))]
        one, burst = [t for t in one if t is not None], [t for t in burst if t is not None]
        if not one or not burst:
            print(f"                     no burst figure: every {'burst' if one else 'job'} lost a job")
            continue
        one, burst = statistics.median(one), statistics.median(burst)
        print(f"                     1 job posted {one * 1000:8.1f} ms, {args.burst} at once {burst * 1000:8.1f} ms"
              f"  ratio {burst / one:5.2f}x  (aim: <= 3x)")
    road.channel.delay = 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--pages", type=int, default=10)
    parser.add_argument("--idle", type=float, default=30.0)
    parser.add_argument("--rtt", type=lambda text: [int(n) for n in text.split(",") if n], default=[20, 50],
                        help="the print server's round trips to measure at, in ms (comma-separated)")
    parser.add_argument("--burst", type=int, default=8, help="jobs posted at once")
    parser.add_argument("--show-requests", action="store_true",
                        help="list one job's requests at the double at each round trip")
    args = parser.parse_args()
    reason = IppEverywhere.available()
    if reason:
        print(f"print_road_bench: skipped, {reason}")
        return 0
    with tempfile.TemporaryDirectory(prefix="vorta-road-bench-") as folder:
        folder = Path(folder)
        folder.chmod(0o755)
        road = Road(folder)
        try:
            document = make_pdf(folder / "report.pdf", args.pages)
            # One of each first: the service's first job warms its caches (account, triggers, spooler).
            road.print_once(road.queue, document)
            road.print_once("Direct", document)
            print(f"lp -> kept file, {args.pages}-page PDF, median of {args.runs}:")
            for colour in ("colour", "gray"):
                if colour == "gray":
                    road.cupsd.lpadmin("-p", road.queue, "-o", "ColorModel=Grayscale")
                    road.print_once(road.queue, document)
                through, alone = [], []
                for _ in range(args.runs):
                    through.append(road.print_once(road.queue, document))
                    alone.append(road.print_once("Direct", document))
                service_median, cups_median = statistics.median(through), statistics.median(alone)
                print(f"  {colour}:")
                print(f"    through the service  {service_median * 1000:8.1f} ms  (runs: "
                      + ", ".join(f"{t * 1000:.0f}" for t in through) + ")")
                print(f"    CUPS alone           {cups_median * 1000:8.1f} ms  (runs: "
                      + ", ".join(f"{t * 1000:.0f}" for t in alone) + ")")
                print(f"    ratio                {service_median / cups_median:8.2f}x  (aim: <= 1.2x)")

            print(f"a print server a round trip away, gray, median of {args.runs}:")
            far_server(road, document, args)

            time.sleep(2)  # the last job's ends settle
            pids = {"vortad": road.service.proc.pid, "cupsd": road.cupsd._proc.pid}
            before = {name: thread_switches(pid) for name, pid in pids.items()}
            time.sleep(args.idle)
            after = {name: thread_switches(pid) for name, pid in pids.items()}
            print(f"idle, {args.idle:.0f} s:")
            for name, pid in pids.items():
                rate = switches_between(before[name], after[name]) / args.idle
                threads = len(list(Path(f"/proc/{pid}/task").iterdir()))
                print(f"  {name:7} {rate:8.2f} context switches/s  {resident_kib(pid) / 1024:8.1f} MiB resident  "
                      f"{threads} threads")
        finally:
            road.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
