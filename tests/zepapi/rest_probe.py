"""Runs one call of the REST client (the zepapi_probe program) against the HTTPS double of the print server
and returns what it answered and logged."""

import json
import subprocess
from dataclasses import dataclass

from conftest import program
from fakeserver import client_environment

CLIENT = "3f2504e0-4f89-11d3-9a0c-0305e82c3301"


@dataclass
class Outcome:
    answer: dict  # {"ok": ..., "debug": ...} or {"error": {"kind", "display", "debug"}}, and the memory figures
    records: list  # (level, target, message) of every log record
    stderr: str

    @property
    def ok(self):
        return self.answer.get("ok")

    @property
    def error(self):
        return self.answer.get("error")

    def logged(self, level, target="zepapi::connector"):
        return [message for lvl, tgt, message in self.records if lvl == level and tgt == target]


def run(server, *args, host=None, trust=True, env=None, timeout=300):
    """The probe's call `args` on the connector of the server's host (or `host`), trusting the server's CA
    unless `trust` is false. Connector options (--api-key ...) go first in `args`."""
    command = [str(program("zepapi_probe")), "--host", host or server.host, *map(str, args)]
    done = subprocess.run(command, capture_output=True, text=True, timeout=timeout,
                          env=client_environment(server.ca_file if trust else None, **(env or {})))
    assert done.returncode == 0, done.stderr
    records = [tuple(line.split("|", 2)) for line in done.stderr.splitlines() if line.count("|") >= 2]
    return Outcome(json.loads(done.stdout), records, done.stderr)


def document_info(**changes):
    """A complete DocumentInfo answer."""
    info = {"providerId": 2, "uuid": CLIENT, "documentName": "report", "documentType": 1, "userName": "anna",
            "totalPages": 12, "colorPages": 3, "duplex": 1, "copies": 2, "grayscale": False, "paperSize": "A4",
            "dateTime": 1714651200000}
    info.update(changes)
    return info
