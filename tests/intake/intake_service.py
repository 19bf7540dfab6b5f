"""A running ``vortad run`` whose print intake knows the sessions a test gives, for the intake tests.

    service = start_intake(tmp_path, [session("jdoe")])   # stopped by the fixture's end: service.kill()
    service.web_port, service.temp                        # the web server's port, the spool folder
    service.wait_for_job(12)                              # the InputDocumentMsg record of the next job

The sessions reach the session cache as a test build's service reads them when it starts (VORTA_TEST_SESSIONS):
the apps register sessions over the service's IPC, whose handler is not in the service yet.
"""

import json
import os
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parents[1] / "web"))
from web_service import start_service  # noqa: E402

INPUT = "morvik::actor::documentinput"
JOB = re.compile(r'Processing input document request: InputDocumentMsg \{ file_path: (None|Some\("([^"]*)"\)), '
                 r'port_id: (-?\d+), document_name: "((?:[^"\\]|\\.)*)", session: SessionInfo \{ session_user: '
                 r'"((?:[^"\\]|\\.)*)", .* retry_count: (\d+) \}')


def session(user, session_id=None, storage_type=1):
    """A signed-in user's session: the desktop user `user`, named "<user>.print" in the print system."""
    return {"session_user": user, "user_name": f"{user}.print", "session_id": session_id or os.getuid(),
            "storage_type": storage_type, "gateway": "gateway.invalid", "account_domain": "acme.example"}


def jobs(service):
    """The jobs document input took, oldest first, as dicts of the message's fields."""
    out = []
    for level, target, message in service.records():
        match = JOB.fullmatch(message) if target == INPUT else None
        if match:
            out.append({"file_path": match[2], "port_id": int(match[3]), "document_name": match[4],
                        "session_user": match[5], "retry_count": int(match[6])})
    return out


def start_intake(tmp_path, sessions, *args):
    sessions_file = tmp_path / "sessions.json"
    sessions_file.write_text(json.dumps(sessions))
    service = start_service(tmp_path, *args, env={"VORTA_TEST_SESSIONS": str(sessions_file)})
    service.temp = service.data / "temp"

    def wait_for_job(count=1):
        service.wait_for(lambda: len([j for j in jobs(service) if j["retry_count"] == 0]) >= count,
                         f"{count} job(s) at document input")
        return [j for j in jobs(service) if j["retry_count"] == 0][count - 1]

    service.wait_for_job = wait_for_job
    return service
