"""Runs jaskar_probe, the real senders, and splits what it printed into its answer and its log records."""

import os
import random
import subprocess

from conftest import program


def probe(*args, timeout=120):
    """(exit status, answer lines ("ok", "error: ...", "debug: ..."), the records "level|target|message")."""
    done = subprocess.run([str(program("jaskar_probe")), *map(str, args)], capture_output=True, text=True,
                          timeout=timeout, env=dict(os.environ, http_proxy="", https_proxy=""))
    answer, records = [], []
    for line in done.stdout.splitlines():
        if line == "ok" or line.startswith(("error: ", "debug: ")):
            answer.append(line)
        else:
            records.append(line)
    return done.returncode, answer, records


def jaskar_records(records):
    return [r.split("|", 2)[0] + "|" + r.split("|", 2)[2] for r in records if r.split("|")[1] == "jaskar"]


def document(path, size, head=b"", seed=5):
    """A file of `head` and pseudo-random bytes, `size` in all; returns its bytes."""
    rng = random.Random(seed)
    data = head + rng.randbytes(size - len(head))
    path.write_bytes(data)
    return data
