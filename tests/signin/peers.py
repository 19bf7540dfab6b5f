"""The peers of the sign-in tests: a real OpenID provider (npm oidc-provider) and Debian's Chromium driven by
playwright-core, both installed by scripts/install-npm-tools, and the service with the fake print server.

    with OpenIdProvider(tmp_path, client_id="vorta", redirect_uris=[...]) as idp:   # idp.issuer, idp.events()
        page = browse(url, stop_at=[...])                                           # {"url", "status", "text"}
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
                 select_account=False):
        settings = {"client_id": client_id, "client_secret": client_secret, "redirect_uris": redirect_uris,
                    "always_refresh": always_refresh, "access_ttl": access_ttl, "select_account": select_account}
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
