"""Runs a program as root inside a private view of the system, for the service-setup tests.

    unshare --mount --propagation private python3 private_root.py <root> <state> <ca file> <program> <args>...

In a mount namespace of its own it builds <root>: every top-level directory of the system bound into it, with
/Library (where the service's data location and job directory are) as a plain directory of <root>, /run,
/var/tmp and /var/log bound to directories of <state> (so our launchctl's records, its jobs' output and the
service's socket stay the test's), and the test CA as the system's trusted roots. Then it enters <root> and runs
the program there, on this process's standard streams, with the environment PRIVATE_ROOT_ENV holds (a JSON
object), else with the clean environment pkexec gives. Its exit status is the program's.
"""

import json

import os
import subprocess
import sys

SYSTEM_CA = "/etc/ssl/certs/ca-certificates.crt"


def mount(*args):
    subprocess.run(["mount", *args], check=True)


def main():
    root, state, ca, *command = sys.argv[1:]
    for name in sorted(os.listdir("/")):
        source, target = os.path.join("/", name), os.path.join(root, name)
        if name in ("Library", "run") or os.path.lexists(target):
            continue
        if os.path.islink(source):
            os.symlink(os.readlink(source), target)
        elif os.path.isdir(source):
            os.mkdir(target)
            mount("--rbind", source, target)
    for name in ("Library/vortad", "Library/LaunchDaemons"):
        os.makedirs(os.path.join(root, name), exist_ok=True)
    for inside, outside in (("run", "run"), ("var/tmp", "var-tmp"), ("var/log", "var-log")):
        os.makedirs(os.path.join(state, outside), exist_ok=True)
        os.makedirs(os.path.join(root, inside), exist_ok=True)
        mount("--bind", os.path.join(state, outside), os.path.join(root, inside))
    mount("--bind", ca, os.path.join(root, SYSTEM_CA.lstrip("/")))
    os.chroot(root)
    os.chdir("/")
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root", "USER": "root", "LOGNAME": "root"}
    if "PRIVATE_ROOT_ENV" in os.environ:
        env = json.loads(os.environ["PRIVATE_ROOT_ENV"])
    os.execve(command[0], command, env)


if __name__ == "__main__":
    main()
