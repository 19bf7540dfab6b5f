"""SyncPrinters in the API operation mode against the fake print server's REST API and a private cupsd: the
queues the server's ports describe, and nothing else of ours, are what CUPS has afterwards; the server's
refusals have their codes, and a failed location query changes no queue. DeletePrinters removes every queue
of the service and only those."""

import json
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import program

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "cups"))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from fakeserver.rest import client_environment, fake_server  # noqa: E402,F401 (a fixture)
from private_cupsd import cupsd  # noqa: E402,F401 (a fixture)

PORTS = [{"id": 17, "name": "Floor 2/West #3", "portType": 1},
         {"id": 18, "name": "Lobby", "portType": 0, "outputPort": "lobby-printer"}]


@pytest.fixture
def data(tmp_path):
    done = subprocess.run([str(program("printersync_probe")), "write-driver", str(tmp_path), "postscript"],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stdout
    return tmp_path


def request(cupsd, fake_server, data, *args, session=501):
    env = client_environment(fake_server.ca_file, CUPS_SERVER=cupsd.server, LANG="C", LC_ALL="C")
    done = subprocess.run([str(program("printersync_probe")), "sync-printers", str(data), fake_server.host, *args,
                           str(session)], env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    answer = [line for line in done.stdout.splitlines() if line.startswith(("printer ", "failure "))]
    return answer, done.stdout.splitlines()


def devices(scheduler):
    out = scheduler.run("lpstat", "-v", check=False).stdout
    return {line[len("device for "):].split(": ", 1)[0]: line.split(": ", 1)[1]
            for line in out.splitlines() if line.startswith("device for ")}


def query(fake_server, path):
    return [r.query for r in fake_server.requests if r.path == f"/api/v1/{path}"]


def test_the_queues_are_those_the_server_describes(cupsd, fake_server, data):
    cupsd.lpadmin("-p", "Stale", "-E", "-v", "zepportmon://5")
    cupsd.lpadmin("-p", "Mine", "-E", "-v", "socket://printer.invalid:9100")
    fake_server.answer("GET", "/api/v1/locations", json=[{"id": 4}, {"id": 6}])
    fake_server.answer("GET", "/api/v1/inputports", json=PORTS)
    answer, logs = request(cupsd, fake_server, data, "--paper=A4")
    assert answer == ["printer 17|Floor 2/West #3|zepportmon://17|-|A4", "printer 18|Lobby|zepportmon://18|default|A4"]
    assert devices(cupsd) == {"Floor_2_West__3": "zepportmon://17", "Lobby": "zepportmon://18",
                              "Mine": "socket://printer.invalid:9100"}
    assert cupsd.run("lpstat", "-d").stdout.strip() == "system default destination: Lobby"
    ports_query = query(fake_server, "inputports")[0]
    assert ("locationids", "4") in ports_query and ("locationids", "6") in ports_query
    assert ("username", "alice@example.org") in ports_query and ("providerid", "3") in ports_query
    assert "debug|morvik::serviceutil::printersync|Getting printers via API" in logs
    assert "debug|morvik::serviceutil::printersync|Acquired 3 location entries" in logs
    assert "debug|morvik::serviceutil::printersync|Location ids: [4, 6]" in logs

    # No location matches: the ports of location 0.
    fake_server.reset()
    fake_server.answer("GET", "/api/v1/locations", json=[])
    fake_server.answer("GET", "/api/v1/inputports", json=PORTS[1:])
    answer, _ = request(cupsd, fake_server, data, "--ipp", "--web-port=8631")
    assert answer == ["printer 18|Lobby|http://127.0.0.1:8631/ipp/18|default|-"]
    assert ("locationids", "0") in query(fake_server, "inputports")[0]
    assert devices(cupsd) == {"Lobby": "http://127.0.0.1:8631/ipp/18", "Mine": "socket://printer.invalid:9100"}


@pytest.mark.parametrize("status, code", [(401, "401"), (403, "403"), (500, "500")])
def test_the_servers_refusals_have_their_codes_and_change_no_queue(cupsd, fake_server, data, status, code):
    cupsd.lpadmin("-p", "Old", "-E", "-v", "zepportmon://5")
    fake_server.answer("GET", "/api/v1/locations", json=[{"id": 4}])
    fake_server.answer("GET", "/api/v1/inputports", status=status, json={"errorCode": 1})
    answer, _ = request(cupsd, fake_server, data)
    assert answer == [f"failure {code}"]
    assert set(devices(cupsd)) == {"Old"}


def test_a_failed_location_query_or_an_unknown_session_changes_no_queue(cupsd, fake_server, data):
    cupsd.lpadmin("-p", "Old", "-E", "-v", "zepportmon://5")
    fake_server.answer("GET", "/api/v1/locations", status=500)
    fake_server.answer("GET", "/api/v1/inputports", json=[])
    assert request(cupsd, fake_server, data)[0] == ["failure 500"]
    assert query(fake_server, "inputports") == [], "never the ports of location 0"
    assert request(cupsd, fake_server, data, session=502)[0] == ["failure 500"]
    assert set(devices(cupsd)) == {"Old"}


def test_injector_mode_answers_nothing_and_touches_no_queue(cupsd, fake_server, data):
    cupsd.lpadmin("-p", "Old", "-E", "-v", "zepportmon://5")
    fake_server.answer("GET", "/api/v1/locations", json=[{"id": 4}])
    fake_server.answer("GET", "/api/v1/inputports", json=PORTS)
    assert request(cupsd, fake_server, data, "--injector")[0] == []
    assert set(devices(cupsd)) == {"Old"}


def test_delete_printers_removes_every_queue_of_ours_and_only_those(cupsd):
    def delete(*args):
        done = cupsd.run(program("printersync_probe"), "delete-printers", *args, check=False)
        return [line for line in done.stdout.splitlines() if line in ("success",) or line.startswith("failure")]

    assert delete() == ["success"], "a scheduler without queues has none of ours"
    for name, uri in [("A", "zepportmon://1"), ("B", "http://127.0.0.1:7311/ipp/2"), ("C", "http://127.0.0.1:8631/ipp/3"),
                      ("Mine", "socket://printer.invalid:9100")]:
        cupsd.lpadmin("-p", name, "-E", "-v", uri)
    assert delete() == ["success"]
    assert set(devices(cupsd)) == {"C", "Mine"}
    assert delete("--web-port=8631") == ["success"]
    assert set(devices(cupsd)) == {"Mine"}
