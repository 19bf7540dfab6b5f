"""The OAuth 2.0 client (oauth2_probe) against a real OpenID provider: discovery, the authorization URL with
state and PKCE that the provider accepts, the code grant, the refresh grant, and the provider's refusals of a
code used twice, a wrong verifier and an authorization request without its challenge."""

import json
import subprocess
import threading
from http.server import BaseHTTPRequestHandler, HTTPServer
from urllib.parse import parse_qs, urlsplit, urlunsplit, urlencode

import pytest

from conftest import program
from peers import OpenIdProvider, browse, require_peers

CLIENT = "probe-client"
SECRET = "probe-client-secret-of-the-test"


class _Landing(BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"signed in"
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@pytest.fixture
def landing():
    """Where the provider sends the browser back: a page on a free port that only says it arrived."""
    server = HTTPServer(("127.0.0.1", 0), _Landing)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}/cb"
    server.shutdown()
    server.server_close()


def probe(*args):
    done = subprocess.run([str(program("oauth2_probe")), *args], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def sign_in(idp, landing, prompt="consent"):
    """The authorization request and the browser's walk; (the probe's answer, the callback's query)."""
    started = probe("authorize", f"discover={idp.discover_url}", f"client={CLIENT}", f"redirect={landing}",
                    f"secret={SECRET}", f"prompt={prompt}")
    assert "url" in started, started
    page = browse(started["url"], stop_at=[landing])
    assert page["url"].startswith(landing + "?"), page
    return started, parse_qs(urlsplit(page["url"]).query)


def test_the_code_and_refresh_grants_against_a_real_provider(landing):
    require_peers()
    with OpenIdProvider(CLIENT, [landing], client_secret=SECRET) as idp:
        started, back = sign_in(idp, landing)
        assert back["state"] == [started["state"]], "the state comes back unchanged"
        code = back["code"][0]
        exchange = ["exchange", f"discover={idp.discover_url}", f"client={CLIENT}", f"redirect={landing}",
                    f"secret={SECRET}", f"verifier={started['verifier']}", f"code={code}"]
        token = probe(*exchange)
        assert token["token_type"] == "Bearer" and token["expires_in"] == 600, token
        assert token["access_token"] and token["id_token"].count(".") == 2
        assert token["refresh_token"], "prompt=consent keeps offline_access, which brings a refresh token"

        refreshed = probe("refresh", f"discover={idp.discover_url}", f"client={CLIENT}", f"secret={SECRET}",
                          f"refresh_token={token['refresh_token']}")
        assert refreshed.get("access_token") and refreshed["access_token"] != token["access_token"], refreshed

        # The same code again: the provider refuses it as a grant error.
        again = probe(*exchange)
        assert again["error"]["display"].startswith("invalid_grant"), again
        assert [e["grant_type"] for e in idp.events() if e["event"] == "grant.success"] == \
            ["authorization_code", "refresh_token"]


def test_a_refresh_after_a_login_without_consent_asks_for_no_scope_the_grant_left_out(landing):
    """prompt=login, as the service asks: the provider drops offline_access and still issues a refresh token,
    which refreshes only when the refresh names no scope beyond the grant's."""
    require_peers()
    with OpenIdProvider(CLIENT, [landing], client_secret=SECRET, always_refresh=True) as idp:
        started, back = sign_in(idp, landing, prompt="login")
        token = probe("exchange", f"discover={idp.discover_url}", f"client={CLIENT}", f"redirect={landing}",
                      f"secret={SECRET}", f"verifier={started['verifier']}", f"code={back['code'][0]}")
        assert token["refresh_token"], token
        assert "offline_access" not in (token["scope"] or "").split(), "the grant left offline_access out"

        refreshed = probe("refresh", f"discover={idp.discover_url}", f"client={CLIENT}", f"secret={SECRET}",
                          f"refresh_token={token['refresh_token']}")
        assert refreshed.get("access_token") and refreshed["access_token"] != token["access_token"], refreshed
        assert [e for e in idp.events() if e["event"] == "grant.error"] == []


def test_the_provider_holds_the_client_to_its_pkce_pair(landing):
    require_peers()
    with OpenIdProvider(CLIENT, [landing], client_secret=SECRET) as idp:
        # A code redeemed with another verifier than the one its challenge came from.
        _, back = sign_in(idp, landing)
        other = probe("authorize", f"discover={idp.discover_url}", f"client={CLIENT}", f"redirect={landing}")
        wrong = probe("exchange", f"discover={idp.discover_url}", f"client={CLIENT}", f"redirect={landing}",
                      f"secret={SECRET}", f"verifier={other['verifier']}", f"code={back['code'][0]}")
        assert wrong["error"]["display"].startswith("invalid_grant"), wrong

        # The request without its challenge is refused before any login.
        started = probe("authorize", f"discover={idp.discover_url}", f"client={CLIENT}", f"redirect={landing}")
        parts = urlsplit(started["url"])
        query = [(k, v) for k, vs in parse_qs(parts.query).items() for v in vs if not k.startswith("code_challenge")]
        page = browse(urlunsplit(parts._replace(query=urlencode(query))), stop_at=[landing])
        assert parse_qs(urlsplit(page["url"]).query).get("error") == ["invalid_request"], page["url"]
