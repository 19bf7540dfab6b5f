"""Jobs printed into the IPP endpoint before, during and after a silent partition between `vortad run` and the print
server's channel double (the road of test_partition.py: the service in a network namespace of its own, nftables
dropping every packet from the server), on the rules of trigger_organisation.py that keep each new job of jdoe and
print it on the queue's printer, an ippeveprinter beside the service in its namespace. Every job answered
successful-ok comes out at the printer exactly once, none twice, none lost, and the service's log says Offline
during the partition and Online once it heals.

The jobs: A online, which fills the offline cache (account, user, port, rules, key); B, printed while the server
holds its answer to the save of B's printed copy, when the server goes silent (that save ends with the channel, a
failure the rules' print action logs and ignores: B ends, printed once); C, posted at once into the partition,
before the service can know (its asks go out and nothing comes back, so its try fails with the channel and the job
waits, to be tried again from the cache); D, once the service is Offline (handled from the cache); E, once the
channel is back Online. The channel's waits are the shortened ones of test_partition.py, the retries' these.
"""

import collections
import os
import re
import shutil
import sys
import time
import uuid
from pathlib import Path

import pytest

TESTS = Path(__file__).parents[1]
for folder in ("intake", "offlinecache", "printers", "startup"):
    sys.path.insert(0, str(TESTS / folder))
sys.path.insert(0, str(Path(__file__).parent))
import trigger_organisation as organisation  # noqa: E402
from fakeserver import FakeChannel  # noqa: E402
from intake_service import session, start_intake  # noqa: E402
from ipp_everywhere import IppEverywhere  # noqa: E402
from outage import ACCOUNT_ROW, INPUT_PORT_ROW, TRIGGERS_ROW, USER_ROW, Queued, finished, has_row  # noqa: E402
from test_gateway import print_job  # noqa: E402
from test_partition import MARGIN, NOTICED, OFFLINE, ONLINE, SERVER, TIMINGS, Partition, entered  # noqa: E402

# A job that waits is tried again within a second.
RETRY_TIMINGS = "first=300,longest=1200,check=50"
INPUT = "morvik::actor::documentinput"
WAITS = re.compile(r"Job [0-9a-f-]+ waits for the print server's channel, trying again in [0-9.]+ s")
SAVE = "MidLevelRequest/SaveDocument"
MARKER = re.compile(rb"^%PDF-1\.7\n% job (\S+)\n", re.M)


def document(marker):
    """A PDF that the printer keeps as it is, named by its marker."""
    return b"%PDF-1.7\n% job " + marker.encode() + b"\n" + bytes(range(256)) * 64 + b"\n%%EOF\n"


def printed(printer):
    """The markers of the jobs the printer has finished, counted."""
    done = [path for path in printer.kept_jobs().values() if path.with_suffix(".prn").exists()]
    return collections.Counter(MARKER.match(path.read_bytes())[1].decode() for path in done)


class HeldSaves:
    """The double's saves of documents, left unanswered while `holding`: the request reaches the server, its
    answer never leaves it."""

    def __init__(self, channel):
        [self.row] = channel.answers[SAVE]
        self.holding, self.held = False, 0
        channel.answer(SAVE, self._answer)

    def _answer(self, request):
        if self.holding:
            self.held += 1
            return None
        return self.row


@pytest.fixture
def road(tmp_path):
    """The partition, the double in the server's namespace, the printer in the service's."""
    if os.geteuid() != 0:
        pytest.skip("network namespaces need root")
    if IppEverywhere.available():
        pytest.skip(IppEverywhere.available())
    if not shutil.which("nft"):
        pytest.fail("nft (Debian's nftables) is not installed: scripts/install-deps installs it")
    partition = Partition()
    partition.create()
    channel = printer = None
    try:
        with entered(partition.server):
            channel = FakeChannel(tmp_path / "channel", require_client_cert=True, host=SERVER)
        with entered(partition.service):
            printer = IppEverywhere().start()
        yield partition, channel, printer
    finally:
        if printer:
            printer.stop()
        if channel:
            channel.close()
        partition.remove()


def test_every_job_taken_before_during_and_after_a_silent_partition_is_printed_once(tmp_path, road):
    partition, channel, printer = road
    organisation.script(channel, organisation.HOLD_AND_PRINT_ON_QUEUE_PRINTER, encrypted=True, printer=printer)
    saves = HeldSaves(channel)
    service = start_intake(tmp_path, [session("jdoe")], channel=channel, netns=partition.service,
                           env={"VORTA_TEST_CHANNEL_TIMINGS": TIMINGS, "VORTA_TEST_RETRY_TIMINGS": RETRY_TIMINGS})
    tag = uuid.uuid4().hex[:8]
    posted = []

    def post(name):
        marker = f"{name}-{tag}"
        with entered(partition.service):
            status = print_job(service, "jdoe", name, document(marker))
        assert status == 0x0000, f"job {name} answered {status:#06x}"
        posted.append(marker)

    def seen(record):
        return service.records().count(record)

    try:
        service.wait_for_record("debug", "morvik::actor::servicemaster",
                                f"Provisioning service {organisation.STORAGE_SERVICE}: Storage")
        post("A")
        service.wait_for(lambda: finished(service) == ["Ok"], "A's end")
        data = service.data
        for entry_type, key in [(ACCOUNT_ROW, "acme.example"), (USER_ROW, f"{organisation.ACCOUNT}/jdoe.print"),
                                (INPUT_PORT_ROW, str(organisation.PORT_ID)),
                                (TRIGGERS_ROW, str(organisation.ACCOUNT))]:
            service.wait_for(lambda: has_row(data, entry_type, key), f"the cached object {entry_type} {key}")
        offline, online = seen(OFFLINE), seen(ONLINE)

        saves.holding = True
        post("B")
        channel.wait_for(lambda: saves.held, "the save of B's printed copy, held")
        assert printer.wait_for_job(2) == document(posted[1]), "B printed before the server went silent"
        cut = partition.start()
        try:
            post("C")
            service.wait_for(lambda: seen(OFFLINE) > offline, "Offline within the bound of the socket limits",
                             timeout=max(cut + NOTICED + MARGIN - time.monotonic(), 0.1))
            post("D")
            # Handled from the cache while the partition lasts.
            service.wait_for(lambda: printed(printer)[posted[-1]], "D printed offline")
            assert seen(ONLINE) == online, "the server stayed silent"
        finally:
            saves.holding = False
            partition.end()
        service.wait_for(lambda: seen(ONLINE) > online, "the channel back Online")
        post("E")

        service.wait_for(lambda: len(finished(service)) >= len(posted), "every job's end", timeout=120)
        service.wait_for(lambda: Queued.read(data).empty(), "the offline queues emptied", timeout=120)
        assert finished(service) == ["Ok"] * len(posted)
        assert [m for level, target, m in service.records() if (level, target) == ("warn", INPUT)
                and WAITS.fullmatch(m)], "C's try into the partition failed with the channel: C waited"
        for number in range(1, len(posted) + 1):
            printer.wait_for_job(number)
        assert printed(printer) == collections.Counter(posted), "each job printed once"

        # The log: Offline after the cut, and Online after that.
        records = service.records()
        went_offline = [n for n, r in enumerate(records) if r == OFFLINE][offline:]
        came_online = [n for n, r in enumerate(records) if r == ONLINE][online:]
        assert went_offline and came_online and went_offline[0] < came_online[0]
    finally:
        service.kill()
