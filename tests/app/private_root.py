"""Runs a program as root inside a private view of the system, for the service-setup tests.

    unshare --mount --propagation private python3 private_root.py [--bind SOURCE:TARGET]... [--hide PATH]... \
        <root> <state> <ca file> <program> <args>...

In a mount namespace of its own it builds <root>: every top-level directory of the system bound into it, with
/Library (where the service's data location and job directory are) as a plain directory of <root>, /run,
/var/tmp and /var/log bound to directories of <state> (so our launchctl's records, its jobs' output and the
service's socket stay the test's; the user records of the tests' users, /run/userdb, stay in sight), and the test
CA as the system's trusted roots. Each --bind puts a folder of the test's at a folder of the view (an installation
staged with DESTDIR at its prefix, say), each --hide an empty folder over one (the source and build trees, so that
nothing run inside can read them). Then it enters <root> and runs the program there, on this process's standard
streams, with the environment PRIVATE_ROOT_ENV holds (a JSON object), else with the clean environment pkexec
gives. Its exit status is the program's.
"""

import json
import os
import subprocess
import sys
import tempfile

USER_RECORDS = "/run/userdb"

SYSTEM_CA = "/etc/ssl/certs/ca-certificates.crt"


def mount(*args):
    subprocess.run(["mount", *args], check=True)


def options(args):
    binds, hidden = [], []
    while args and args[0] in ("--bind", "--hide"):
        option, value, *args = args
        if option == "--bind":
            binds.append(value.split(":", 1))
        else:
            hidden.append(os.path.realpath(value))
    return binds, hidden, args


def main():
    binds, hidden, args = options(sys.argv[1:])
    root, state, ca, *command = args
    # A root built before (another view of the same system) keeps its links and the folders to bind at.
    for name in sorted(os.listdir("/")):
        source, target = os.path.join("/", name), os.path.join(root, name)
        if name in ("Library", "run"):
            continue
        if os.path.islink(source):
            if not os.path.lexists(target):
                os.symlink(os.readlink(source), target)
        elif os.path.isdir(source):
            os.makedirs(target, exist_ok=True)
            mount("--rbind", source, target)
    for name in ("Library/vortad", "Library/LaunchDaemons"):
        os.makedirs(os.path.join(root, name), exist_ok=True)
    for inside, outside in (("run", "run"), ("var/tmp", "var-tmp"), ("var/log", "var-log")):
        os.makedirs(os.path.join(state, outside), exist_ok=True)
        os.makedirs(os.path.join(root, inside), exist_ok=True)
        mount("--bind", os.path.join(state, outside), os.path.join(root, inside))
    if os.path.isdir(USER_RECORDS):
        os.makedirs(os.path.join(state, "run", "userdb"), exist_ok=True)
        mount("--bind", USER_RECORDS, os.path.join(root, USER_RECORDS.lstrip("/")))
    mount("--bind", ca, os.path.join(root, SYSTEM_CA.lstrip("/")))
    for source, target in binds:
        inside = os.path.join(root, target.lstrip("/"))
        if not os.path.isdir(inside):
            sys.exit(f"private_root.py: {target} is not a folder of the system, to bind {source} at")
        mount("--bind", source, inside)
    empty = tempfile.mkdtemp(prefix="vorta-hidden-", dir=state)
    # A folder inside one hidden already is out of sight with it.
    for path in sorted(hidden):
        if not any(path.startswith(other + "/") for other in hidden if other != path):
            mount("--bind", empty, os.path.join(root, path.lstrip("/")))
    os.chroot(root)
    os.chdir("/")
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root", "USER": "root", "LOGNAME": "root"}
    if "PRIVATE_ROOT_ENV" in os.environ:
        env = json.loads(os.environ["PRIVATE_ROOT_ENV"])
    os.execve(command[0], command, env)


if __name__ == "__main__":
    main()
