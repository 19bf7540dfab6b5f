"""Runs a command with the test accounts in the user database, without adding them to the machine.

    python3 private_accounts.py <command> <args>...

Run as root, it enters a mount namespace of its own, copies /etc/passwd, /etc/group, /etc/shadow and
/etc/gshadow into a private folder, adds the accounts below where the system lacks them, binds the copies over
the originals and runs the command there: every process the command starts sees the accounts, the machine
never does, and they are gone with the namespace. Run by anyone else it runs the command as it is (tests
that need the accounts skip without root).

The accounts (``ACCOUNTS``): the service's render account, a system account without login, as `vortad
register` would make it; and two ordinary local users for the tests that play one local user against another.
Their homes do not exist: a test gives a program the HOME it is to use. A test finds them with ``account()``.

A program that rewrites the database itself (useradd renames its new file over /etc/passwd, which a bound file
refuses) needs a copy of the whole /etc of its own: ``tests/startup/test_render_account.py`` does that.
"""

import os
import pwd
import shutil
import subprocess
import sys
import tempfile

# name: (system account, comment)
ACCOUNTS = {
    "_vortarender": (True, "vortad rendering"),
    "vorta-ann": (False, "test user ann"),
    "vorta-bob": (False, "test user bob"),
}
FILES = ("passwd", "group", "shadow", "gshadow")
# Where the accounts are added: system accounts from the top of the system range down, as useradd does, and
# ordinary ones high above any a machine hands out.
SYSTEM_RANGE = range(999, 100, -1)
USER_RANGE = range(61000, 62000)
MARKER = "VORTA_PRIVATE_ACCOUNTS"


def account(name):
    """The pwd entry of a test account; fails when the command runs outside this wrapper."""
    return pwd.getpwnam(name)


def _entries(text):
    return [line.split(":") for line in text.splitlines() if line and not line.startswith("#")]


def add_accounts(folder):
    """Adds the missing accounts to the copies in folder."""
    texts = {name: open(os.path.join(folder, name)).read() for name in FILES}
    users = _entries(texts["passwd"])
    groups = _entries(texts["group"])
    taken_uids = {int(u[2]) for u in users if len(u) > 2 and u[2].isdigit()}
    taken_gids = {int(g[2]) for g in groups if len(g) > 2 and g[2].isdigit()}
    user_names = {u[0] for u in users}
    group_names = {g[0] for g in groups}
    for name, (system, comment) in ACCOUNTS.items():
        if name in user_names:
            continue
        ids = SYSTEM_RANGE if system else USER_RANGE
        number = next(n for n in ids if n not in taken_uids and n not in taken_gids)
        taken_uids.add(number)
        taken_gids.add(number)
        shell = "/usr/sbin/nologin"
        if name not in group_names:
            texts["group"] += f"{name}:x:{number}:\n"
            texts["gshadow"] += f"{name}:!::\n"
        texts["passwd"] += f"{name}:x:{number}:{number}:{comment}:/nonexistent:{shell}\n"
        # A locked password: nobody logs in as a test account.
        texts["shadow"] += f"{name}:!:19000:0:99999:7:::\n"
    for name, text in texts.items():
        with open(os.path.join(folder, name), "w") as out:
            out.write(text if text.endswith("\n") or not text else text + "\n")


def main():
    command = sys.argv[1:]
    if os.geteuid() != 0 or os.environ.get(MARKER):
        os.execvp(command[0], command)
    if not shutil.which("unshare"):
        sys.exit("private_accounts: unshare (util-linux) is missing")
    # The namespace first: this program again inside it, where the binds are made.
    if os.environ.get(MARKER + "_INSIDE") != "1":
        env = dict(os.environ, **{MARKER + "_INSIDE": "1"})
        os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable,
                               os.path.abspath(__file__), *command], env)
    folder = tempfile.mkdtemp(prefix="vorta-accounts-")
    for name in FILES:
        shutil.copy2(os.path.join("/etc", name), os.path.join(folder, name))
    add_accounts(folder)
    for name in FILES:
        subprocess.run(["mount", "--bind", os.path.join(folder, name), os.path.join("/etc", name)], check=True)
    env = {k: v for k, v in os.environ.items() if k != MARKER + "_INSIDE"}
    env[MARKER] = "1"
    # The copies stay until the namespace goes: a mounted file outlives its removal, and the command's
    # children may outlive the command.
    shutil.rmtree(folder, ignore_errors=True)
    os.execvpe(command[0], command, env)


if __name__ == "__main__":
    main()
