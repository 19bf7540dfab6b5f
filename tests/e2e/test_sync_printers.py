"""SyncPrinters end to end: the real ``vortad run`` (API operation mode, the REST double as the print server,
its CUPS the private cupsd) takes an app's signed session and its printer synchronisation through the IPC
socket; the scheduler ends up with exactly the queues of the ports the double describes, a second sync with
a port less removes that queue, and a queue that is not the service's stays. Two accounts' syncs at the same
moment against a slow server take turns: their lpadmin runs (logged by a wrapper on the service's PATH) never
interleave, and the later one's queues are what the scheduler has."""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parents[1]))
sys.path.insert(0, str(Path(__file__).parents[1] / "cups"))
sys.path.insert(0, str(Path(__file__).parents[1] / "serviceipc"))
sys.path.insert(0, str(Path(__file__).parents[1] / "ipc"))
from fakeserver.rest import FakeServer  # noqa: E402
from ipc_peer import as_user  # noqa: E402
from ipc_service import SessionKeys, pack, session, start_ipc_service, unpack  # noqa: E402
from private_accounts import account  # noqa: E402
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


def lpadmin_logging_to(tools, log):
    """An lpadmin in `tools` that runs the real one, writing "start <pid> <arguments>" and "end <pid> <status>" to
    `log` around it, and takes a little longer, as under a busy scheduler."""
    real = shutil.which("lpadmin", path="/usr/sbin:/usr/bin:/sbin:/bin")
    tools.mkdir()
    wrapper = tools / "lpadmin"
    wrapper.write_text(f'#!/bin/sh\necho "start $$ $*" >> {log}\nsleep 0.05\n{real} "$@"\nrc=$?\n'
                       f'echo "end $$ $rc" >> {log}\nexit $rc\n')
    wrapper.chmod(0o755)


def runs(log):
    """The lpadmin runs in the order they started, each as its option and queue ("-p Lobby", "-x Lobby"); fails
    when one started before the one before it had ended."""
    out, running = [], None
    for line in log.read_text().splitlines():
        word, pid, *arguments = line.split(" ", 2)
        if word == "start":
            assert running is None, f"lpadmin {' '.join(arguments)} started while {running} ran"
            running = pid
            out.append(" ".join(arguments[0].split()[:2]) if arguments else "")
        else:
            assert running == pid, f"an end of {pid} while {running} ran"
            running = None
    assert running is None
    return out


@pytest.mark.skipif(os.geteuid() != 0, reason="runs the apps as other accounts with setpriv")
def test_two_accounts_syncing_at_once_take_turns_and_the_later_leaves_its_queues(tmp_path, fake_server, keys,
                                                                                  cupsd):
    log = tmp_path / "lpadmin.log"
    lpadmin_logging_to(tmp_path / "tools", log)
    service = start_ipc_service(tmp_path, fake_server, keys, env={
        "CUPS_SERVER": cupsd.server, "LANG": "C", "LC_ALL": "C", "PATH": f"{tmp_path / 'tools'}:{os.environ['PATH']}"})
    try:
        ann, bob = account("vorta-ann").pw_uid, account("vorta-bob").pw_uid
        ann_ports = [{"id": 41 + n, "name": f"Ann {n}", "portType": n % 2} for n in range(3)]
        bob_ports = [{"id": 51 + n, "name": f"Bob {n}", "portType": n % 2} for n in range(3)]
        with service.client() as root:
            for uid, name in ((ann, "ann"), (bob, "bob")):
                signed = keys.signed(session(uid, session_user=f"vorta-{name}", user_name=f"{name}.print",
                                             provider_id=3, gateway=fake_server.host))
                assert root.ask({"SyncSession": signed}) == {"Success": None}
            assert root.ask({"SyncDriver": ["Postscript"]}) == {"Success": None}
        fake_server.answer("GET", "/api/v1/locations", json=[{"id": 4}])
        # Each answer of the ports is the one scripted when its request came, a second later.
        fake_server.answer("GET", "/api/v1/inputports", json=ann_ports, delay=1)

        def sync(uid):
            request = pack({"SyncPrinters": [uid, None, None, None, False]}).hex()
            return subprocess.Popen(as_user(uid, str(service.shared), "send", str(service.socket), request),
                                    stdout=subprocess.PIPE, text=True)

        anns = sync(ann)
        service.wait_for(lambda: ports_asked(fake_server), "ann's ports asked for")
        fake_server.answer("GET", "/api/v1/inputports", json=bob_ports, delay=1)
        bobs = sync(bob)
        answers = {}
        for name, peer in (("ann", anns), ("bob", bobs)):
            out, _ = peer.communicate(timeout=120)
            answers[name] = unpack(bytes.fromhex(json.loads(out)["answer"])[4:])
        assert [p[:3] for p in answers["ann"]["Success"]] == [[41, "Ann 0", "zepportmon://41"],
                                                              [42, "Ann 1", "zepportmon://42"],
                                                              [43, "Ann 2", "zepportmon://43"]]
        assert [p[:3] for p in answers["bob"]["Success"]] == [[51, "Bob 0", "zepportmon://51"],
                                                              [52, "Bob 1", "zepportmon://52"],
                                                              [53, "Bob 2", "zepportmon://53"]]
        assert [dict(r.query)["username"] for r in ports_asked(fake_server)] == ["ann.print", "bob.print"]

        # One run at a time, and all of ann's before any of bob's, which removes hers.
        started = runs(log)
        anns = [i for i, run in enumerate(started) if run.startswith(("-p Ann_", "-d Ann_"))]
        assert anns and max(anns) < min(i for i in range(len(started)) if i not in anns), started
        assert sorted(run for run in started if run.startswith("-x")) == ["-x Ann_0", "-x Ann_1", "-x Ann_2"], started
        assert devices(cupsd) == {"Bob_0": "zepportmon://51", "Bob_1": "zepportmon://52", "Bob_2": "zepportmon://53"}
        assert cupsd.run("lpstat", "-d").stdout.strip() == "system default destination: Bob_0"
    finally:
        service.kill()
