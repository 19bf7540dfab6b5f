"""The peers of the sign-in tests: a real OpenID provider (npm oidc-provider) and Debian's Chromium driven by
playwright-core, both installed by scripts/install-npm-tools, and the service with the fake print server.

    with OpenIdProvider(tmp_path, client_id="vorta", redirect_uris=[...]) as idp:   # idp.issuer, idp.events()
        page = browse(url, stop_at=[...])                                           # {"url", "status", "text"}

``ScriptedProvider`` is a provider of the test's own with scripted token answers; ``microsoft_settings`` points
the service's built-in Microsoft registration at a provider of the test.
"""

import json
import shutil
import subprocess
import sys
import threading
from pathlib import Path

import pytest

HERE = Path(__file__).parent
MODULES = HERE.parent / "npm" / "node_modules"
sys.path.insert(0, str(HERE.parent / "web"))
sys.path.insert(0, str(HERE.parent))
from web_service import start_service  # noqa: E402,F401


def require_peers():
    if shutil.which("node") is None or not (MODULES / "oidc-provider").is_dir() \
            or not (MODULES / "playwright-core").is_dir():
        pytest.skip("the npm test tools are not installed: run scripts/install-npm-tools")
    if not Path("/usr/bin/chromium").exists():
        pytest.skip("chromium is not installed (scripts/debian-packages lists it)")


def node_env():
    return {"NODE_PATH": str(MODULES), "PATH": "/usr/bin:/bin", "HOME": "/nonexistent"}


class OpenIdProvider:
    """oidc-provider on a free loopback port with one client; its events (grants, errors) as they come."""

    def __init__(self, client_id, redirect_uris, client_secret=None, always_refresh=False, access_ttl=600,
                 pkce_required=True, cancel_subcode=False, native=False, select_account=False):
        settings = {"client_id": client_id, "client_secret": client_secret, "redirect_uris": redirect_uris,
                    "always_refresh": always_refresh, "access_ttl": access_ttl, "pkce_required": pkce_required,
                    "cancel_subcode": cancel_subcode, "native": native, "select_account": select_account}
        self.proc = subprocess.Popen(["node", str(HERE / "provider.mjs"), json.dumps(settings)], cwd=HERE,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, env=node_env())
        first = self.proc.stdout.readline()
        if not first:
            pytest.fail(f"the OpenID provider did not start: {self.proc.stderr.read()}")
        self.issuer = json.loads(first)["issuer"]
        self.discover_url = self.issuer + "/.well-known/openid-configuration"
        self._events = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self._events.append(json.loads(line))

    def events(self):
        return list(self._events)

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def browse(url, stop_at, login="ann"):
    """Walks the address in headless Chromium, signing in at the provider, until a page under one of stop_at."""
    done = subprocess.run(["node", str(HERE / "browser.mjs"), json.dumps({"url": url, "login": login,
                                                                            "stop_at": stop_at})],
                          cwd=HERE, capture_output=True, text=True, timeout=120, env=node_env())
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.splitlines()[-1])


class ScriptedProvider:
    """A loopback identity provider of the test's own for what a real one does not show on demand: its
    discovery document and a token endpoint that answers what the test sets (``token_answer``: status, JSON)
    and records each token request's form. Its issuer is the address itself.

        with ScriptedProvider() as idp:
            idp.token_answer = (400, {"error": "invalid_grant"})
            ... idp.discover_url ...; idp.token_requests()     # [{"client_id": ..., "code": ...}, ...]
    """

    def __init__(self):
        import http.server
        from urllib.parse import parse_qsl
        self.token_answer = (400, {"error": "invalid_grant"})
        self._requests = []
        stub = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def _send(self, status, value):
                data = json.dumps(value).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                if self.path == "/.well-known/openid-configuration":
                    self._send(200, {"issuer": stub.issuer, "authorization_endpoint": stub.issuer + "/authorize",
                                     "token_endpoint": stub.issuer + "/token", "userinfo_endpoint": stub.issuer + "/me",
                                     "jwks_uri": stub.issuer + "/jwks"})
                else:
                    self._send(404, {"error": "not_found"})

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0)).decode()
                if self.path != "/token":
                    self._send(404, {"error": "not_found"})
                    return
                stub._requests.append(dict(parse_qsl(body, keep_blank_values=True)))
                self._send(*stub.token_answer)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.issuer = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.discover_url = self.issuer + "/.well-known/openid-configuration"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def token_requests(self):
        return list(self._requests)

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def microsoft_settings(data_location, discover_url, client_id):
    """The service's built-in Microsoft registration pointed at a provider of the test (the data location's
    identity-providers.toml, read when the service starts)."""
    data_location = Path(data_location)
    data_location.mkdir(parents=True, exist_ok=True)
    (data_location / "identity-providers.toml").write_text(
        f'[microsoft]\ndiscover-url = "{discover_url}"\nclient-id = "{client_id}"\n')
