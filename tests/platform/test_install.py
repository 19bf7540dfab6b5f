"""Installation as a launchd daemon on Linux: `vortad install` writes the job file byte for byte, `vortad
uninstall` unloads it through our launchctl and deletes it, and launchctl, on a machine that systemd does not
run, starts a job's program under its user, its output to a log, and stops it again. (Where systemd runs the
machine, launchctl hands the job to it as a unit: src/platform/linux/launchctl/unit_test.cpp and
launchctl_test.cpp.)"""

import json
import os
import plistlib
import re
import select
import shutil
import stat
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

from conftest import BUILD_DIR, program

LABEL = "com.tarvel.vortad"
ROOT_MESSAGE = "ERROR: this operation requires root privileges!\n"

needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="installing needs root")


def expected_job_file(app, config, user):
    def esc(text):
        return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")

    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n'
        '<plist version="1.0">\n'
        "<dict>\n"
        "\t<key>Label</key>\n"
        f"\t<string>{LABEL}</string>\n"
        "\t<key>Program</key>\n"
        f"\t<string>{esc(app)}</string>\n"
        "\t<key>ProgramArguments</key>\n"
        "\t<array>\n"
        f"\t\t<string>{esc(app)}</string>\n"
        "\t\t<string>run</string>\n"
        "\t\t<string>--service</string>\n"
        "\t\t<string>--config</string>\n"
        f"\t\t<string>{esc(config)}</string>\n"
        "\t</array>\n"
        "\t<key>RunAtLoad</key>\n"
        "\t<true/>\n"
        "\t<key>UserName</key>\n"
        f"\t<string>{esc(user)}</string>\n"
        "\t<key>InitGroups</key>\n"
        "\t<true/>\n"
        "</dict>\n"
        "</plist>\n").encode()


@pytest.fixture(scope="module", autouse=True)
def without_systemd():
    """launchctl's road on a machine that systemd does not run, also where systemd runs this one: its runtime
    directory hidden (sd_booted looks there), in the private mount namespace the system tests run in
    (tests/private_accounts.py)."""
    if not Path("/run/systemd/system").exists():
        yield
        return
    if os.geteuid() != 0 or not os.environ.get("VORTA_PRIVATE_ACCOUNTS"):
        pytest.skip("systemd runs this machine: these tests hide it in the system tests' private mount namespace")
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run/systemd"], check=True)
    yield
    subprocess.run(["umount", "/run/systemd"], check=True)


class Setup:
    """A job directory and launchctl's state and log directories of the test's own, with our launchctl first on
    PATH."""

    def __init__(self, root: Path):
        self.root = root
        self.jobs = root / "LaunchDaemons"
        self.state = root / "state"
        self.logs = root / "logs"
        self.jobs.mkdir()
        self.job_file = self.jobs / f"{LABEL}.plist"
        self.env = dict(os.environ, VORTA_LAUNCH_DAEMONS_DIR=str(self.jobs), VORTA_LAUNCHCTL_STATE_DIR=str(self.state),
                        VORTA_LAUNCHCTL_LOG_DIR=str(self.logs),
                        PATH=f"{BUILD_DIR / 'bin'}:{os.environ.get('PATH', '/usr/bin:/bin')}")

    def run(self, name_or_path, *args, **kwargs):
        exe = name_or_path if isinstance(name_or_path, Path) else program(name_or_path)
        return subprocess.run([str(exe), *map(str, args)], capture_output=True, text=True, timeout=120, cwd=self.root,
                              **{"env": self.env, **kwargs})

    def write_config(self, path, extra=""):
        """A configuration whose data location is the test's (install may give it a session key pair)."""
        path.write_text(f'[core]\ndata-location = "{self.root / "data"}"\n{extra}')

    def launchctl(self, *args):
        return self.run("launchctl", *args)

    def loaded_pid(self, label):
        record = self.state / f"{label}.pid"
        return int(record.read_text().split()[0]) if record.exists() else None


@pytest.fixture
def setup():
    # Not pytest's tmp_path: the jobs run as other users, who cannot pass through its parents.
    root = Path(tempfile.mkdtemp(prefix="vorta-install-"))
    root.chmod(0o755)
    yield Setup(root)
    shutil.rmtree(root, ignore_errors=True)


def ended(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


# The job the launchctl tests load: it writes a line to each output stream and what it sees of itself as JSON to a
# FIFO, then waits.
REPORTER = """import json, os, signal, sys
if sys.argv[2] == "ignore-term":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
print("to standard output", flush=True)
print("to standard error", file=sys.stderr, flush=True)
with open(sys.argv[1], "w") as out:
    json.dump({"uid": os.getuid(), "euid": os.geteuid(), "gid": os.getgid(), "groups": sorted(os.getgroups()),
               "cwd": os.getcwd(), "home": os.environ.get("HOME"), "user": os.environ.get("USER"),
               "path": os.environ.get("PATH"), "sid": os.getsid(0) == os.getpid(),
               "stdin": os.path.realpath("/proc/self/fd/0"), "stdout": os.path.realpath("/proc/self/fd/1"),
               "stderr": os.path.realpath("/proc/self/fd/2")}, out)
while True:
    signal.pause()
"""


def write_job(path, label, arguments, user=None, extra=None):
    job = {"Label": label, "ProgramArguments": arguments, "RunAtLoad": True, "InitGroups": True, **(extra or {})}
    if user:
        job["UserName"] = user
    path.write_bytes(plistlib.dumps(job, fmt=plistlib.FMT_XML))


def reporter_job(setup, name, user=None, mode="plain", extra=None):
    fifo = setup.root / f"{name}.fifo"
    os.mkfifo(fifo)
    os.chmod(fifo, 0o666)
    script = setup.root / "reporter.py"
    script.write_text(REPORTER)
    path = setup.root / f"{name}.plist"
    write_job(path, f"org.example.{name}", [sys.executable, str(script), str(fifo), mode], user, extra)
    return path, fifo


def read_report(fifo, timeout=60):
    fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        data = b""
        while True:
            ready, _, _ = select.select([fd], [], [], timeout)
            assert ready, "the job did not report"
            chunk = os.read(fd, 65536)
            if not chunk:
                return json.loads(data)
            data += chunk
    finally:
        os.close(fd)


@needs_root
@pytest.mark.parametrize("config, user, written", [
    ("link", None, "target"),
    ("conf/missing.toml", None, "conf/missing.toml"),
    ("R&D <1>.toml", "nobody", None),
    ("@user@.toml", "lp", None),
], ids=["a symbolic link names its target", "a missing file stays as given", "markup characters are escaped",
        "placeholder text in a value stays"])
def test_install_writes_the_job_file_byte_for_byte(setup, config, user, written):
    target = setup.root / "target.toml"
    setup.write_config(target)
    (setup.root / "link").symlink_to(target)
    if written is None:
        setup.write_config(setup.root / config)
        written = str(setup.root / config)
    elif written == "target":
        written = str(target)
    args = ["install", "-c", config] + (["-u", user] if user else [])
    done = setup.run("vortad", *args)
    assert (done.returncode, done.stderr) == (0, "")
    app = os.path.realpath(program("vortad"))
    assert setup.job_file.read_bytes() == expected_job_file(app, written, user or "root")
    job = plistlib.loads(setup.job_file.read_bytes())
    assert job["Program"] == job["ProgramArguments"][0] == app
    assert job["ProgramArguments"][1:] == ["run", "--service", "--config", written]
    assert (job["UserName"], job["RunAtLoad"], job["InitGroups"]) == (user or "root", True, True)


@needs_root
def test_install_again_replaces_the_contents_and_keeps_the_mode(setup):
    setup.job_file.write_text("old and longer than the new contents " * 200)
    setup.job_file.chmod(0o600)
    done = setup.run("vortad", "install", "-c", "vortad.toml", "-p", "ignored")
    assert (done.returncode, done.stderr) == (0, "")
    assert setup.job_file.read_bytes() == expected_job_file(os.path.realpath(program("vortad")), "vortad.toml", "root")
    assert stat.S_IMODE(setup.job_file.stat().st_mode) == 0o600
    assert setup.loaded_pid(LABEL) is None, "install never loads the job"


@needs_root
def test_install_reports_a_write_failure_and_succeeds(setup):
    shutil.rmtree(setup.jobs)
    done = setup.run("vortad", "install", "-c", "vortad.toml")
    assert (done.returncode, done.stderr) == (0, f"ERROR: cannot write the job file {setup.job_file}: No such file "
                                                 "or directory\n")


@needs_root
def test_install_gives_an_installation_registered_before_its_session_key_pair(setup):
    config = setup.root / "vortad.toml"
    setup.write_config(config, 'primary-address = "print.example"\n')
    done = setup.run("vortad", "install", "-c", config)
    assert (done.returncode, done.stderr) == (0, "")
    public = re.findall(r'^session-verifying-key = "([0-9a-f]{64})"$', config.read_text(), re.M)
    seed = setup.root / "data" / "session-signing.key"
    key = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(seed.read_text()))
    assert public == [key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw).hex()]
    assert 'primary-address = "print.example"' in config.read_text()
    assert setup.job_file.exists()

    # A pair is kept; a broken one is said and left alone, and the job is written all the same.
    text = config.read_text()
    assert setup.run("vortad", "install", "-c", config).stderr == ""
    assert config.read_text() == text
    seed.unlink()
    setup.job_file.unlink()
    done = setup.run("vortad", "install", "-c", config)
    assert done.returncode == 0
    assert done.stderr.startswith("ERROR: The session key pair is broken: the configuration has a "
                                  f"session-verifying-key, but {seed} is missing.")
    assert (config.read_text(), seed.exists(), setup.job_file.exists()) == (text, False, True)


@needs_root
@pytest.mark.parametrize("change", ["directory writable by all", "program writable by its group", "program not root's"])
def test_install_refuses_a_program_others_than_root_can_change(setup, change):
    place = setup.root / "apps"
    place.mkdir()
    copy = place / "vortad"
    shutil.copy2(program("vortad"), copy)
    if change == "directory writable by all":
        place.chmod(0o777)
    elif change == "program writable by its group":
        copy.chmod(0o775)
    else:
        os.chown(copy, 65534, 65534)
    done = setup.run(copy, "install", "-c", "vortad.toml")
    assert done.returncode == 1
    assert done.stderr.startswith("ERROR: the program") and "Error: OperationFailed" in done.stderr
    assert not setup.job_file.exists()


@needs_root
def test_both_commands_need_root(setup):
    for args in (["install", "-c", "vortad.toml"], ["uninstall"]):
        try:
            done = setup.run("vortad", *args, user=65534, group=65534, extra_groups=[])
        except PermissionError:
            pytest.skip("the build directory is not open to other users")
        assert (done.returncode, done.stdout, done.stderr) == (0, "", ROOT_MESSAGE), args
    assert not setup.job_file.exists()


@needs_root
def test_launchctl_starts_the_job_under_its_user_and_stops_it(setup):
    job, fifo = reporter_job(setup, "reporter", user="nobody")
    done = setup.launchctl("load", job)
    assert (done.returncode, done.stderr) == (0, "")
    seen = read_report(fifo)
    nobody = subprocess.run(["id", "-G", "nobody"], capture_output=True, text=True).stdout.split()
    assert (seen["uid"], seen["euid"], seen["gid"]) == (65534, 65534, 65534)
    assert seen["groups"] == sorted(int(g) for g in nobody)
    assert (seen["cwd"], seen["user"], seen["path"], seen["sid"]) == ("/", "nobody", "/usr/bin:/bin:/usr/sbin:/sbin",
                                                                      True)
    assert seen["stdin"] == "/dev/null"
    # Its output goes to a log of root's that the job's user could not open itself.
    log = setup.logs / "org.example.reporter.log"
    assert seen["stdout"] == seen["stderr"] == str(log)
    assert log.read_text() == "to standard output\nto standard error\n"
    assert (log.stat().st_uid, stat.S_IMODE(log.stat().st_mode)) == (0, 0o600)

    pid = setup.loaded_pid("org.example.reporter")
    assert pid and not ended(pid)
    again = setup.launchctl("load", job)
    assert (again.returncode, again.stderr) == (1, "launchctl: org.example.reporter: service already loaded\n")

    done = setup.launchctl("unload", job)
    assert (done.returncode, done.stderr) == (0, "")
    assert ended(pid)
    assert setup.loaded_pid("org.example.reporter") is None
    again = setup.launchctl("unload", job)
    assert (again.returncode, again.stderr) == (1, "launchctl: Could not find specified service\n")

    # The next load's output comes after the last one's.
    assert setup.launchctl("load", job).returncode == 0
    read_report(fifo)
    assert log.read_text() == "to standard output\nto standard error\n" * 2
    assert setup.launchctl("unload", job).returncode == 0


@needs_root
def test_launchctl_kills_a_job_that_ignores_the_stop_request(setup):
    job, fifo = reporter_job(setup, "stubborn", mode="ignore-term", extra={"ExitTimeOut": 1})
    assert setup.launchctl("load", job).returncode == 0
    read_report(fifo)  # it ignores SIGTERM from here on
    pid = setup.loaded_pid("org.example.stubborn")
    done = setup.launchctl("unload", job)
    assert (done.returncode, done.stderr) == (0, "")
    assert ended(pid)


@needs_root
def test_launchctl_errors(setup):
    missing_program = setup.root / "missing.plist"
    write_job(missing_program, "org.example.missing", [str(setup.root / "no-such-program")])
    unknown_user = setup.root / "user.plist"
    write_job(unknown_user, "org.example.user", ["/bin/true"], user="vorta-no-such-user")
    not_a_plist = setup.root / "text.plist"
    not_a_plist.write_text("Label = x\n")
    cases = [
        (["load", missing_program],
         f"launchctl: org.example.missing: cannot start {setup.root / 'no-such-program'}: No such file or directory\n"),
        (["load", unknown_user], "launchctl: org.example.user: no user named vorta-no-such-user\n"),
        (["load", not_a_plist], f"launchctl: {not_a_plist}: line 1: an element was expected\n"),
        (["load", setup.root / "absent.plist"], f"launchctl: {setup.root / 'absent.plist'}: No such file or directory\n"),
        (["start", missing_program], "usage: launchctl load PATH...\n       launchctl unload PATH...\n"),
    ]
    for args, message in cases:
        done = setup.launchctl(*args)
        assert done.returncode == (64 if args[0] == "start" else 1), args
        assert done.stderr == message

    # A log that cannot be opened: the job does not start.
    (setup.root / "not-a-folder").write_text("")
    logless, _ = reporter_job(setup, "logless")
    done = setup.run("launchctl", "load", logless, env=dict(setup.env, VORTA_LAUNCHCTL_LOG_DIR=str(
        setup.root / "not-a-folder")))
    assert (done.returncode, done.stderr) == (
        1, f"launchctl: org.example.logless: {setup.root / 'not-a-folder' / 'org.example.logless.log'}: Not a directory\n")
    assert not setup.state.exists() or not any(setup.state.iterdir()), "no failed job stays loaded"


@needs_root
def test_uninstall_runs_our_launchctl_beside_it_before_the_search_path(setup):
    """Another launchctl on PATH (macOS's own, an administrator's tool) is not ours to run."""
    other = setup.root / "other-bin"
    other.mkdir()
    (other / "launchctl").write_text(f"#!/bin/sh\ntouch {setup.root / 'other-ran'}\nexit 0\n")
    (other / "launchctl").chmod(0o755)
    alone = setup.root / "alone"  # a vortad with no launchctl beside it
    alone.mkdir()
    shutil.copy2(program("vortad"), alone / "vortad")
    cases = [
        (program("vortad"), f"{other}:/usr/bin:/bin",
         f"ERROR: launchctl: {setup.job_file}: No such file or directory\n\n", False),
        (alone / "vortad", f"{other}:/usr/bin:/bin", "", True),
        (alone / "vortad", "/usr/bin:/bin", "ERROR: cannot run launchctl: No such file or directory\n", False),
    ]
    for vortad, path, said, other_ran in cases:
        done = subprocess.run([str(vortad), "uninstall"], capture_output=True, text=True, timeout=120,
                              env=dict(setup.env, PATH=path))
        assert done.returncode == 0
        assert done.stderr.endswith(said), (vortad, done.stderr)
        assert (setup.root / "other-ran").exists() is other_ran, vortad
        (setup.root / "other-ran").unlink(missing_ok=True)


@needs_root
def test_uninstall_unloads_the_job_and_deletes_its_file(setup):
    # The job file's place, with a harmless job: uninstall only needs its label.
    _, fifo = reporter_job(setup, "service")
    write_job(setup.job_file, LABEL, [sys.executable, str(setup.root / "reporter.py"), str(fifo), "plain"])
    assert setup.launchctl("load", setup.job_file).returncode == 0
    read_report(fifo)
    pid = setup.loaded_pid(LABEL)

    done = setup.run("vortad", "uninstall")
    assert (done.returncode, done.stderr) == (0, "")
    assert not setup.job_file.exists()
    assert ended(pid)

    # Nothing loaded: launchctl fails, its error is shown, and a job file stays where it is. (The command runner's
    # warnings may come first: no logging is set up for these commands.)
    done = setup.run("vortad", "uninstall")
    assert done.returncode == 0
    assert done.stderr.endswith(f"\nERROR: launchctl: {setup.job_file}: No such file or directory\n\n")
    write_job(setup.job_file, LABEL, ["/bin/true"])
    done = setup.run("vortad", "uninstall")
    assert done.returncode == 0
    assert done.stderr.endswith("\nERROR: launchctl: Could not find specified service\n\n")
    assert setup.job_file.exists()
