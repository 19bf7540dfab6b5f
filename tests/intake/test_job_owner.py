"""Who posted a job decides whose it is, and a job without a session costs that job only, through the real
`vortad run`: a private cupsd whose queue prints to the endpoint (its ipp backend runs as "lp", the account
cupsd's cups-files.conf gives it), the print server's double as an organisation that keeps each job of the
signed-in user and prints it on an ippeveprinter, and local accounts of the test's user database.

    a local account posting straight to the endpoint   its own job, whatever requesting-user-name it gives:
                                                        not the signed-in user's, who still prints through the queue
    a job of a user without a session                  held by CUPS, the queue going on with the next job; its
                                                        user releases it once signed in
"""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

from conftest import program
from fakeserver import FakeChannel
from intake_service import jobs, session, start_intake
from private_accounts import account

HERE = Path(__file__).parent
sys.path.insert(0, str(HERE.parent / "cups"))
sys.path.insert(0, str(HERE.parent / "printers"))
from ipp_everywhere import IppEverywhere  # noqa: E402
from private_cupsd import PrivateCupsd  # noqa: E402
from trigger_organisation import HOLD_AND_PRINT, JOB, PORT_ID, script  # noqa: E402

IPP = "morvik::serviceutil::ipp"
QUEUE = "Reception"
VICTIM, OTHER = "vorta-ann", "vorta-bob"
GET_JOBS = Path("/usr/share/cups/ipptool/get-jobs.test")

pytestmark = [
    pytest.mark.skipif(os.geteuid() != 0, reason="posts as other local users (setpriv needs root)"),
    pytest.mark.skipif(shutil.which("cupsd") is None or shutil.which("ipptool") is None,
                       reason="cupsd and ipptool (cups, cups-ipp-utils) are not installed"),
]


def desktop_session(name, user_name):
    """The session of the local user `name` (its id as session id), known to the print server as `user_name`."""
    return dict(session(name, session_id=account(name).pw_uid), user_name=user_name)


class Road:
    def __init__(self, tmp):
        self.tmp = tmp
        self.printer = IppEverywhere().start()
        self.cupsd = PrivateCupsd().start()
        self.channel = FakeChannel(tmp / "channel", require_client_cert=True)
        self.service = None
        # Where other users may read the document and the ipptool file (the pytest folders are private).
        self.shared = Path(tempfile.mkdtemp(prefix="vorta-owner-", dir="/tmp"))
        self.shared.chmod(0o755)
        self.document = self.shared / "q3.pdf"
        self.document.write_bytes(JOB)
        shutil.copy(HERE / "foreign-job.test", self.shared)
        for path in self.shared.iterdir():
            path.chmod(0o644)

    def start(self):
        # The organisation keeps the jobs of jdoe.print, the victim's name at the print server, and prints them.
        script(self.channel, HOLD_AND_PRINT, printer=self.printer)
        self.service = start_intake(self.tmp, [desktop_session(VICTIM, "jdoe.print")], channel=self.channel,
                                    env={"CUPS_SERVERROOT": str(self.cupsd.root / "etc")})
        self.uri = f"http://127.0.0.1:{self.service.web_port}/ipp/{PORT_ID}"
        self.cupsd.lpadmin("-p", QUEUE, "-E", "-v", self.uri)
        return self

    def stop(self):
        if self.service is not None:
            self.service.kill()
        self.channel.close()
        self.cupsd.stop()
        self.printer.stop()
        shutil.rmtree(self.shared, ignore_errors=True)

    def lp(self, user):
        """The document printed to the queue in the user's name, as root may; cupsd's job id."""
        done = self.cupsd.run("lp", "-d", QUEUE, "-U", user, str(self.document))
        return int(done.stdout.split(f"{QUEUE}-", 1)[1].split()[0])

    def post_as(self, name, owner):
        """ipptool run as the local account `name`, posting the document straight to the endpoint in `owner`'s
        name."""
        user = account(name)
        command = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups", "--",
                   "ipptool", "-t", "-f", str(self.document), "-d", f"owner={owner}",
                   self.uri.replace("http:", "ipp:"), str(self.shared / "foreign-job.test")]
        return subprocess.run(command, capture_output=True, text=True, timeout=120, cwd=self.shared,
                              env=dict(os.environ, HOME="/nonexistent"))

    def filed(self):
        """The session users of the jobs document input took, oldest first."""
        return [job["session_user"] for job in jobs(self.service) if job["retry_count"] == 0]

    def wait_for_filed(self, count):
        self.service.wait_for(lambda: len(self.filed()) >= count, f"{count} job(s) at document input")
        return self.filed()

    def printed(self, count, timeout=180):
        """The printer's count-th job, once it has kept it (at most `timeout` seconds)."""
        return self.printer.wait_for_job(count, timeout=timeout)

    def held_jobs(self):
        out = self.cupsd.run("ipptool", "-tv", f"ipp://{self.cupsd.server}/printers/{QUEUE}", str(GET_JOBS)).stdout
        return out.count("job-state (enum) = pending-held")


@pytest.fixture(scope="module")
def road(tmp_path_factory):
    reason = IppEverywhere.available()
    if reason:
        pytest.skip(reason)
    running = Road(tmp_path_factory.mktemp("road"))
    try:
        yield running.start()
    finally:
        running.stop()


def children(pid):
    found = []
    for task in Path(f"/proc/{pid}/task").iterdir():
        found += (task / "children").read_text().split()
    return found


def test_a_local_account_naming_a_signed_in_user_posts_its_own_job_and_the_user_still_prints(road):
    for name in ("nobody", OTHER):
        done = road.post_as(name, VICTIM)
        assert done.returncode == 0, f"{name}: {done.stdout}{done.stderr}"
        uid = account(name).pw_uid
        road.service.wait_for_record("warn", IPP, f'Print-Job for input port {PORT_ID} from user {uid} ({name}) '
                                                  f'names "{VICTIM}": taken as {name}\'s own')
    assert road.filed() == [], "neither is taken as the victim's job"

    road.lp(VICTIM)
    assert road.wait_for_filed(1) == [VICTIM]
    assert road.printed(1) == JOB

    # The job was read by the render program beside vortad: the root service maps no document library, and its
    # blocking work started none of the process-wide loop's threads.
    pid = road.service.proc.pid
    assert [line for line in Path(f"/proc/{pid}/maps").read_text().splitlines()
            if "libpoppler" in line or "libqpdf" in line] == []
    helpers = [Path(f"/proc/{child}/cmdline").read_bytes().decode().split("\0")[:-1] for child in children(pid)]
    render = str(program("vortad-render").resolve())
    assert [render, "render-job"] in [[os.path.realpath(command[0]), *command[1:]] for command in helpers], helpers
    assert "vorta-runtime" not in road.service.threads()


def test_a_job_without_a_session_is_held_while_the_next_prints_and_its_user_releases_it_once_signed_in(road):
    filed, kept = len(road.filed()), len(road.printer.kept_jobs())
    held = road.lp(OTHER)
    road.lp(VICTIM)
    # The job behind it prints at once: the queue does not wait for the one held.
    assert road.printed(kept + 1, timeout=30) == JOB
    assert road.filed()[filed:] == [VICTIM]
    assert road.held_jobs() == 1, road.cupsd.log_tail()

    road.service.sign_in(desktop_session(OTHER, "bob"))
    road.cupsd.run("lp", "-U", OTHER, "-i", f"{QUEUE}-{held}", "-H", "resume")
    assert road.wait_for_filed(filed + 2)[filed:] == [VICTIM, OTHER]
    assert road.held_jobs() == 0
