"""A running ``vortad run`` whose print intake knows the sessions a test gives, for the intake tests.

    service = start_intake(tmp_path, [session("jdoe")])   # stopped by the fixture's end: service.kill()
    service.web_port, service.temp                        # the web server's port, the spool folder
    service.sign_in(session("ann"))                       # one more session, as an app registers it
    service.channel                                       # the channel double it is online with
    service.wait_for_job(12)                              # the InputDocumentMsg record of the next job

The sessions reach the session cache as the apps' do: each signed with a test key whose public half is the service's
session-verifying-key, sent as SyncSession over the service's IPC socket (as root, which may register any session).

The service is online with the print server's channel double: a test's own scripted channel, or by default one that
takes the hello and never answers a request, so that document input holds each job file while it waits for the
account's look-up.
"""

import os
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parents[1] / "web"))
sys.path.insert(0, str(Path(__file__).parents[1] / "serviceipc"))
from fakeserver import FakeChannel  # noqa: E402
from ipc_service import Client, SessionKeys, shared_dir  # noqa: E402
from web_service import start_service  # noqa: E402

INPUT = "morvik::actor::documentinput"
CLIENT = "3f2504e0-4f89-11d3-9a0c-0305e82c3301"
TIMINGS = "hello=1500,retry_closed=200,retry_connect=200,retry_registration=200,close=500"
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


def session_record(item):
    """The SessionInfo array of one of session()'s dicts, unsigned."""
    return [item["session_user"], item["user_name"], item.get("provider_id"), item["session_id"], item["storage_type"],
            item["gateway"], item["account_domain"], []]


def start_intake(tmp_path, sessions, *args, channel=None, config="", env=None, **service_options):
    """`config`: more lines of [core]; `env`: more variables of the service's environment;
    `service_options` go to start_service."""
    own_channel = channel is None
    if own_channel:
        channel = FakeChannel(tmp_path / "channel", require_client_cert=True)
    keys = SessionKeys()
    channel.client_config(tmp_path, tmp_path / "data", CLIENT,
                          f'session-verifying-key = "{keys.public_hex}"\nlog-level = "trace"\n' + config)
    socket_path = Path(shared_dir()) / "service.local"
    env = {"SSL_CERT_FILE": str(channel.ca_file), "VORTA_TEST_CHANNEL_TIMINGS": TIMINGS, **(env or {})}
    service = start_service(tmp_path, "--ipc-path", socket_path, *args, env=env, **service_options)
    service.channel = channel
    if own_channel:
        kill = service.kill

        def kill_both():
            kill()
            channel.close()
        service.kill = kill_both
    service.wait_for_record("debug", "morvik::actor::dispatcher", "Started IPC service")
    service.wait_for_record("info", "morvik::actor::remoting", "Hello exchange with ZEP server succeeded")

    def sign_in(item):
        with Client(socket_path) as client:
            assert client.ask({"SyncSession": keys.signed(session_record(item))}) == {"Success": None}

    for item in sessions:
        sign_in(item)
    service.sign_in = sign_in
    service.temp = service.data / "temp"
    service.socket = socket_path

    def wait_for_job(count=1):
        service.wait_for(lambda: len([j for j in jobs(service) if j["retry_count"] == 0]) >= count,
                         f"{count} job(s) at document input")
        return [j for j in jobs(service) if j["retry_count"] == 0][count - 1]

    service.wait_for_job = wait_for_job
    return service
