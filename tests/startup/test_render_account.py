"""The render account: `vortad register` and `vortad install`, run as root, create `_vortarender` (a system account
and group of its own, no login shell, no home, a locked password) when the system lacks it, and leave one that is
there as it is, and so does a root service's start (an installation made before the account existed); a root service
refuses to start when `render-user` names no account, root or nobody, and says which setting and how to mend it.

The commands that create it run in a mount namespace of their own with a copy of the whole /etc bound over /etc
(useradd renames its new files over /etc/passwd, which a single bound file refuses), so that the machine gets no
account."""

import os
import pwd
import subprocess
from pathlib import Path

import pytest

from conftest import program
from service import passable

ACCOUNT = "_vortarender"
DATABASE = ("passwd", "group", "shadow", "gshadow")

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="only a root command creates the account")


@pytest.fixture
def etc(tmp_path):
    """A copy of /etc without the render account (the test's private user database has one)."""
    copy = tmp_path / "etc"
    subprocess.run(["cp", "-a", "/etc", str(copy)], check=True, timeout=60)
    for name in DATABASE:
        path = copy / name
        lines = path.read_text().splitlines(keepends=True)
        path.write_text("".join(line for line in lines if not line.startswith(ACCOUNT + ":")))
    return copy


def in_etc(etc, command, **kwargs):
    """Runs the command with `etc` as its /etc."""
    bind = 'mount --bind "$0" /etc && exec "$@"'
    return subprocess.run(["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", bind, str(etc),
                           *map(str, command)], capture_output=True, text=True, timeout=120, **kwargs)


def database(etc):
    return {name: (etc / name).read_bytes() for name in DATABASE}


def entries(etc, name):
    """The lines of one of the database's files whose first field is the account, split at the colons."""
    return [line.split(":") for line in (etc / name).read_text().splitlines() if line.startswith(ACCOUNT + ":")]


def vortad(*args):
    return [program("vortad"), *args]


def assert_render_account(etc):
    [user] = entries(etc, "passwd")
    [group] = entries(etc, "group")
    [shadow] = entries(etc, "shadow")
    uid, gid = int(user[2]), int(user[3])
    login_defs = dict(line.split()[:2] for line in (etc / "login.defs").read_text().splitlines()
                      if line.split() and not line.startswith("#") and len(line.split()) > 1)
    assert int(login_defs.get("SYS_UID_MIN", 100)) <= uid <= int(login_defs.get("SYS_UID_MAX", 999)), "a system uid"
    assert uid not in (0, pwd.getpwnam("nobody").pw_uid)
    assert user[4:] == ["vortad rendering", "/nonexistent", "/usr/sbin/nologin"]
    assert group[:3] == [ACCOUNT, "x", str(gid)] and group[3] == "", "a group of its own, no members"
    assert shadow[1].startswith("!"), "a locked password"
    return uid


# What a new account's home and mailbox would be: useradd makes neither (other programs on the machine may
# have made /nonexistent).
MADE_BY_USERADD = (Path("/nonexistent"), Path("/var/mail", ACCOUNT))


def existing():
    return [path.exists() for path in MADE_BY_USERADD]


def created(uid):
    return f"[info] zepmorvik::render_account - Created the render account {ACCOUNT} (uid {uid})"


def test_register_as_root_creates_the_account_once(tmp_path, etc):
    machine, there = database(Path("/etc")), existing()
    config, data = tmp_path / "vortad.toml", tmp_path / "data"

    # Not root: nothing is made, and the command goes on (its service would render as itself).
    ann = pwd.getpwnam("vorta-ann")
    own = tmp_path / "ann"
    own.mkdir()
    os.chown(own, ann.pw_uid, ann.pw_gid)
    passable(own / "vortad.toml")
    as_ann = in_etc(etc, ["setpriv", f"--reuid={ann.pw_uid}", f"--regid={ann.pw_gid}", "--clear-groups",
                          *vortad("register", "-o", "-c", own / "vortad.toml", "-d", own / "data")])
    assert as_ann.returncode == 0, as_ann.stderr
    assert not entries(etc, "passwd")

    first = in_etc(etc, vortad("register", "-o", "-c", config, "-d", data))
    assert first.returncode == 0, first.stderr
    assert created(assert_render_account(etc)) in first.stderr.splitlines()
    made = database(etc)
    second = in_etc(etc, vortad("register", "-o", "-c", config, "-d", data))
    assert second.returncode == 0, second.stderr
    assert "render account" not in second.stderr
    assert database(etc) == made, "the account found is left as it is"
    assert database(Path("/etc")) == machine, "the machine got no account"
    assert existing() == there, "no home, no mailbox"


def test_install_as_root_creates_the_account(tmp_path, etc):
    there = existing()
    jobs = tmp_path / "LaunchDaemons"
    jobs.mkdir()
    config = tmp_path / "vortad.toml"
    config.write_text(f'[core]\ndata-location = "{tmp_path / "data"}"\n')
    done = in_etc(etc, vortad("install", "-c", config), env=dict(os.environ, VORTA_LAUNCH_DAEMONS_DIR=str(jobs)))
    assert done.returncode == 0, done.stderr
    assert done.stderr.splitlines() == [created(assert_render_account(etc))]
    assert list(jobs.iterdir()), "and the job file"
    assert existing() == there, "no home, no mailbox"


def test_a_root_service_without_the_account_creates_it_before_anything_else(tmp_path, etc):
    # A data location that cannot be made ends the run at its next step, once the account is there.
    started = in_etc(etc, vortad("run", "-c", tmp_path / "vortad.toml", "-d", "/proc/vorta-no-data"))
    assert started.returncode == 1 and "data location" in started.stderr, started.stderr
    assert_render_account(etc)


OTHER = "or set render-user to another account of its own"


@pytest.mark.parametrize("user,refusal", [
    ("root", "is root (uid 0): a document's renderer would have every privilege. Remove render-user from {config} and "
             f'run "vortad install", which creates the account {ACCOUNT}, {OTHER}'),
    ("nobody", "is the nobody account (uid {nobody}): its other processes could read the jobs and end their render "
               f'children. Remove render-user from {{config}} and run "vortad install", which creates the account '
               f"{ACCOUNT}, {OTHER}"),
    ("no-such-account", 'names no account. Create it, or remove render-user from {config} and run "vortad install", '
                        f"which creates the account {ACCOUNT}"),
])
def test_a_root_service_refuses_to_render_as_root_nobody_or_no_account_naming_the_setting(tmp_path, user, refusal):
    config = tmp_path / "vortad.toml"
    config.write_text(f'[core]\nrender-user = "{user}"\n')
    done = subprocess.run(vortad("run", "-c", config, "-d", tmp_path / "data"), capture_output=True, text=True,
                          timeout=60)
    text = refusal.format(config=config, nobody=pwd.getpwnam("nobody").pw_uid)
    assert (done.returncode, done.stderr) == (1, f'ERROR: render-user "{user}" {text}\nError: OperationFailed\n')
    assert not (tmp_path / "data").exists(), "the service did not start"
