"""The print-server double run as one program (tests/fakeserver/rest.py) with its control API: the channel on
the REST server's host, scripted and read over HTTP, reached by the real TLS client."""

import json
import subprocess
import sys
import urllib.request

from conftest import SOURCE_DIR, program

CLIENT = "3f2504e0-4f89-11d3-9a0c-0305e82c3301"


def control(base, path, body=None):
    request = urllib.request.Request(base + path, data=None if body is None else json.dumps(body).encode(),
                                     method="GET" if body is None else "POST")
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.loads(answer.read() or b"null")


def test_the_channel_is_scripted_and_read_over_the_control_api(tmp_path):
    fake = subprocess.Popen([sys.executable, str(SOURCE_DIR / "tests" / "fakeserver" / "rest.py"), str(tmp_path)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        started = json.loads(fake.stdout.readline())
        base = started["control"]
        control(base, "/channel/hello", {"mode": "refuse"})
        ca = tmp_path / "ca"
        subprocess.run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", tmp_path / "k.pem", "-out", tmp_path / "c.csr", "-subj", "/CN=probe"],
                       check=True, capture_output=True)
        subprocess.run(["openssl", "x509", "-req", "-in", tmp_path / "c.csr", "-CA", ca / "ca.pem", "-CAkey",
                        ca / "ca.key", "-out", tmp_path / "c.pem", "-days", "1"], check=True, capture_output=True)
        subprocess.run(["openssl", "pkcs12", "-export", "-in", tmp_path / "c.pem", "-inkey", tmp_path / "k.pem",
                        "-passout", "pass:pw", "-out", tmp_path / "c.p12"], check=True, capture_output=True)
        done = subprocess.run([str(program("zepchannel_probe")), "--host", started["host"], "--port",
                               str(started["channel_port"]), "--keystore", str(tmp_path / "c.p12"), "--password",
                               "pw", "--hello", CLIENT], capture_output=True, text=True, timeout=120,
                              env={"SSL_CERT_FILE": started["ca_file"]})
        assert json.loads(done.stdout) == {"ok": {"received": "server_hello"}}, done.stderr
        seen = control(base, "/channel/envelopes")
        assert seen["connections"] == 1
        assert [e["kind"] for e in seen["envelopes"]] == ["ClientHello"]
        control(base, "/channel/answer", {"kind": "MidLevelRequest/GetServices", "answers": []})
        assert control(base, "/channel/requests") == []  # a hello is no request
    finally:
        fake.stdin.close()
        fake.wait(timeout=30)
