"""SyncPrinters end to end: the real ``vortad run`` (API operation mode, the REST double as the print server,
its CUPS the private cupsd) takes an app's signed session and its printer synchronisation through the IPC
socket; the scheduler ends up with exactly the queues of the ports the double describes, a second sync with
a port less removes that queue, and a queue that is not the service's stays."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parents[1]))
sys.path.insert(0, str(Path(__file__).parents[1] / "cups"))
sys.path.insert(0, str(Path(__file__).parents[1] / "serviceipc"))
from fakeserver.rest import FakeServer  # noqa: E402
from ipc_service import SessionKeys, session, start_ipc_service  # noqa: E402
from private_cupsd import cupsd  # noqa: E402,F401 (a fixture)

PRINTSYNC = "morvik::serviceutil::printersync"
PORTS = [{"id": 31, "name": "Floor 2/West #3", "portType": 1},
         {"id": 32, "name": "Lobby", "portType": 0, "outputPort": "lobby-printer"},
         {"id": 33, "name": "Basement", "portType": 0}]


@pytest.fixture
def fake_server(tmp_path):
    with FakeServer(tmp_path / "fakeserver") as server:
        yield server


@pytest.fixture
def keys():
    return SessionKeys()


@pytest.fixture
def service(tmp_path, fake_server, keys, cupsd):
    running = start_ipc_service(tmp_path, fake_server, keys, env={"CUPS_SERVER": cupsd.server, "LANG": "C",
                                                                   "LC_ALL": "C"})
    yield running
    running.kill()


def devices(scheduler):
    out = scheduler.run("lpstat", "-v", check=False).stdout
    return {line[len("device for "):].split(": ", 1)[0]: line.split(": ", 1)[1]
            for line in out.splitlines() if line.startswith("device for ")}


def ports_asked(fake_server):
    return [r for r in fake_server.requests if r.path == "/api/v1/inputports"]


def test_sync_printers_through_the_service_leaves_exactly_the_servers_queues(service, fake_server, keys, cupsd):
    cupsd.lpadmin("-p", "Mine", "-E", "-v", "socket://printer.invalid:9100")
    cupsd.lpadmin("-p", "Stale", "-E", "-v", "zepportmon://5")
    fake_server.answer("GET", "/api/v1/locations", json=[{"id": 4}])
    fake_server.answer("GET", "/api/v1/inputports", json=PORTS)
    uid = os.getuid()
    request = [uid, True, None, "A4", False]

    with service.client() as app:
        # What the app sends: its signed session, the driver, then the printers of the console user.
        assert app.ask({"SyncSession": keys.signed(session(uid, session_user="ann", user_name="ann.print",
                                                           provider_id=3, gateway=fake_server.host))}) == \
            {"Success": None}
        assert app.ask({"SyncDriver": ["Postscript"]}) == {"Success": None}
        reply = app.ask({"SyncPrinters": request})
    assert (service.data / "driver.ppd").read_text().startswith("*PPD-Adobe")
    assert reply == {"Success": [
        [31, "Floor 2/West #3", "zepportmon://31", False, True, None, "A4"],
        [32, "Lobby", "zepportmon://32", True, True, None, "A4"],
        [33, "Basement", "zepportmon://33", False, True, None, "A4"]]}
    assert devices(cupsd) == {"Floor_2_West__3": "zepportmon://31", "Lobby": "zepportmon://32",
                              "Basement": "zepportmon://33", "Mine": "socket://printer.invalid:9100"}
    assert cupsd.run("lpstat", "-d").stdout.strip() == "system default destination: Lobby"
    # The ports were asked for the session's user at the matched location, with the service's account domain.
    asked = ports_asked(fake_server)
    assert len(asked) == 1
    assert ("username", "ann.print") in asked[0].query and ("providerid", "3") in asked[0].query
    assert ("locationids", "4") in asked[0].query
    assert asked[0].header("X-Account-Domain") == "acme.example"
    # Each queue uses the driver the service wrote.
    ppd = subprocess.run(["lpoptions", "-p", "Basement", "-l"], env=cupsd.env, capture_output=True, text=True,
                         timeout=60)
    assert ppd.returncode == 0 and ppd.stdout, ppd.stderr
    # CUPS bounds each job of a queue, its own filters with it, by the service's render limits (the defaults).
    assert "job-cancel-after=3600" in cupsd.run("lpoptions", "-p", "Basement").stdout.split()

    # The server drops a port: its queue goes, the others and the foreign queue stay as they were.
    fake_server.answer("GET", "/api/v1/inputports", json=PORTS[:2])
    with service.client() as app:
        reply = app.ask({"SyncPrinters": request})
    assert [printer[:4] for printer in reply["Success"]] == [[31, "Floor 2/West #3", "zepportmon://31", False],
                                                            [32, "Lobby", "zepportmon://32", True]]
    assert devices(cupsd) == {"Floor_2_West__3": "zepportmon://31", "Lobby": "zepportmon://32",
                              "Mine": "socket://printer.invalid:9100"}
    assert cupsd.run("lpstat", "-d").stdout.strip() == "system default destination: Lobby"
    messages = [m for (_, target, m) in service.records() if target == PRINTSYNC]
    assert "Getting printers via API" in messages and "Acquired 2 ports" in messages


def test_a_session_the_service_does_not_hold_gets_no_queue(service, fake_server, cupsd):
    cupsd.lpadmin("-p", "Mine", "-E", "-v", "socket://printer.invalid:9100")
    fake_server.answer("GET", "/api/v1/locations", json=[{"id": 4}])
    fake_server.answer("GET", "/api/v1/inputports", json=PORTS)
    assert service.ask({"SyncPrinters": [os.getuid(), None, None, None, False]}) == {"Failure": 500}
    assert ports_asked(fake_server) == []
    assert set(devices(cupsd)) == {"Mine"}
