"""A user's sign-in through the service's pages, end to end: the app's address opened in headless Chromium, the
service asks the print server (the fake REST API) for the domain's identity provider, sends the browser to a
real OpenID provider with state and PKCE, redeems the code at the callback and hands the tokens over for the
app; the browser ends on the success page. A callback without a pending sign-in (a second walk, a forged
state) is the app's own sign-in: its code goes only to the built-in Microsoft registration (here a scripted
provider of the test), never with the pending sign-in's client or verifier. And what the pages refuse."""

import html
import json
import random
import re
import sys
from pathlib import Path
from urllib.parse import parse_qs, urlencode, urlsplit

import pytest

from peers import OpenIdProvider, ScriptedProvider, browse, microsoft_settings, require_peers
from fakeserver.rest import FakeServer
from web_service import Service, web_port

sys.path.insert(0, str(Path(__file__).parents[1] / "ipcsupport"))
from test_event_push import Listener  # noqa: E402

CLIENT = "vorta-signin"
MICROSOFT_CLIENT = "built-in-microsoft"


@pytest.fixture
def fake_server(tmp_path):
    with FakeServer(tmp_path / "fakeserver") as server:
        yield server


@pytest.fixture
def microsoft():
    with ScriptedProvider() as idp:
        yield idp


@pytest.fixture
def service(tmp_path, fake_server, microsoft):
    config = tmp_path / "vortad.toml"
    config.write_text(f'[core]\nprimary-address = "{fake_server.host}"\noperation-mode = "Api"\n'
                      'account-domain = "acme.example"\n')
    microsoft_settings(tmp_path / "data", microsoft.discover_url, MICROSOFT_CLIENT)
    running = Service(tmp_path, "-c", config, env={"SSL_CERT_FILE": str(fake_server.ca_file)})
    running.wait_for(lambda: web_port(running) is not None, "the web server's port")
    running.web_port = web_port(running)
    yield running
    running.kill()


def authorize_url(service, **query):
    keys = {"session_id": "7", "lang": "de-DE", "account_domain": "acme.example",
            "gateway_address": service.gateway, "registration": "false"}
    keys.update(query)
    return f"http://127.0.0.1:{service.web_port}/oidc/authorize?{urlencode(keys)}"


def offer_provider(fake_server, idp, client_id=CLIENT):
    fake_server.answer("GET", "/api/v1/identityconfig",
                       json={"method": "oidc", "params": {"discoverUrl": idp.discover_url, "clientId": client_id}})


def handed_over(service):
    return [m for (level, target, m) in service.records()
            if target == "morvik::oidc::handler" and m.startswith("Tokens acquired for session")]


def free_session():
    """A user id whose app socket in /var/tmp nobody has: the session of this test's app."""
    for _ in range(100):
        uid = random.randint(30000, 59999)
        if not Path(f"/var/tmp/zepclient-{uid}.local").exists():
            return uid
    raise AssertionError("no free user id")


def test_a_browser_sign_in_ends_with_the_tokens_pushed_to_the_app(service, fake_server, microsoft):
    require_peers()
    service.gateway = fake_server.host
    base = f"http://127.0.0.1:{service.web_port}"
    session = free_session()
    app = Listener(Path(f"/var/tmp/zepclient-{session}.local"), session)
    try:
        pushed = sign_in_and_check(service, fake_server, base, session, app, microsoft)
    finally:
        if app.process.poll() is None:
            app.finish()
        Path(f"/var/tmp/zepclient-{session}.local").unlink(missing_ok=True)
    assert len(pushed) == 1 and list(pushed[0]) == ["TokenAcquired"], pushed
    access, id_token, refresh, expires = pushed[0]["TokenAcquired"]
    assert access and id_token and refresh and expires == 600


def sign_in_and_check(service, fake_server, base, session, app, microsoft):
    with OpenIdProvider(CLIENT, [f"{base}/oidc/callback"], always_refresh=True) as idp:
        offer_provider(fake_server, idp)
        page = browse(authorize_url(service, session_id=str(session)),
                      stop_at=[f"{base}/oidc/login_succeeded", f"{base}/oidc/authorize"])

        assert page["url"] == f"{base}/oidc/login_succeeded?lang=de-DE", page
        assert page["status"] == 200
        assert '<html lang="de-DE">' in page["text"]
        # The way there: our authorize page, the provider (with state and an S256 challenge, our callback on
        # the real port), its login and consent, our callback, the success page.
        authorize = next(u for u in page["visited"] if u.startswith(idp.issuer + "/auth?"))
        query = parse_qs(urlsplit(authorize).query)
        assert query["redirect_uri"] == [f"{base}/oidc/callback"]
        assert query["code_challenge_method"] == ["S256"] and len(query["code_challenge"][0]) == 43
        assert len(query["state"][0]) == 43 and query["prompt"] == ["login"]
        assert set(query["scope"][0].split()) == {"openid", "profile", "email", "offline_access"}
        assert any(u.startswith(f"{base}/oidc/callback?code=") for u in page["visited"])
        assert [e for e in idp.events() if e["event"] == "grant.success"] == \
            [{"event": "grant.success", "grant_type": "authorization_code"}]

        service.wait_for(lambda: handed_over(service), "the tokens' hand-over")
        assert handed_over(service) == [f"Tokens acquired for session {session} (ID token: true, refresh token: "
                                        "true, expires in 600 s); sending them to its app"]
        # The push was on its way before the browser was sent on.
        pushed = app.wait_for_messages(1)
        # The print server was asked for the domain's provider with the configured key and domain.
        asked = [r for r in fake_server.requests if r.path == "/api/v1/identityconfig"]
        assert len(asked) == 1
        assert asked[0].query == [("providertype", "4"), ("providertype", "5"), ("domainname", "acme.example")]

        # A second walk of the same callback finds its state taken: the code goes to the built-in Microsoft
        # registration only, without the sign-in's verifier; the provider's refusal is an error page, and
        # nothing is redeemed at the sign-in's provider again or handed over.
        callback = next(u for u in page["visited"] if u.startswith(f"{base}/oidc/callback?code="))
        code = parse_qs(urlsplit(callback).query)["code"][0]
        again = browse(callback, stop_at=[base])
        assert again["status"] == 500 and "invalid_grant" in again["text"] and "zeptoken" not in again["text"]
        assert [(r["client_id"], r["code"], "code_verifier" in r) for r in microsoft.token_requests()] == \
            [(MICROSOFT_CLIENT, code, False)]
        assert len([e for e in idp.events() if e["event"].startswith("grant.")]) == 1
        assert len(handed_over(service)) == 1
    # No token, code or verifier reached the log.
    log = service.log_file.read_text()
    assert "code=" not in re.sub(r"Redirecting to \S+", "", log)
    assert "code_verifier" not in log or '("code_verifier", "****")' in log
    for token in pushed[0]["TokenAcquired"][:3] if pushed else []:
        assert token not in log
    return pushed


REFUSED = [
    ("a foreign gateway", {"gateway_address": "evil.example"}, 403, "not the configured print server"),
    ("a gateway that would rewrite the address", {"gateway_address": "evil.example/x?"}, 403, "not a server address"),
    ("a language with CR/LF", {"lang": "de\r\nSet-Cookie: a=b"}, 400, "Invalid language tag"),
]


@pytest.mark.parametrize("query,status,text", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_requests_that_would_leak_the_key_or_inject_a_header_are_refused(service, fake_server, query, status, text):
    service.gateway = fake_server.host
    page = browse_or_fetch(authorize_url(service, **query))
    assert page[0] == status and text in page[1]
    assert not [r for r in fake_server.requests if r.path == "/api/v1/identityconfig"], "no REST call was made"


def test_a_forged_state_goes_only_to_the_built_in_client_and_its_tokens_only_into_the_page(service, microsoft):
    """A state nobody stored is a callback without pending sign-in: the code is redeemed for the built-in
    Microsoft registration; a refusal is an error page, a grant the token page; no app gets a push."""
    callback = f"http://127.0.0.1:{service.web_port}/oidc/callback?code=stolen&state=forged"
    status, body = browse_or_fetch(callback)
    assert status == 500 and body == "<html><body>invalid_grant</body></html>"
    microsoft.token_answer = (200, {"access_token": "at", "token_type": "Bearer", "expires_in": 60,
                                    "id_token": "it"})
    status, body = browse_or_fetch(callback)
    assert status == 200
    assert ('<textarea style="display:none" id="zeptoken">{"access_token":"at","token_type":"Bearer",'
            '"expires_in":60,"scope":null,"refresh_token":null,"id_token":"it"}</textarea>') in body
    requests = microsoft.token_requests()
    assert [(r["client_id"], r["code"], r["grant_type"], "code_verifier" in r) for r in requests] == \
        [(MICROSOFT_CLIENT, "stolen", "authorization_code", False)] * 2
    assert requests[0]["redirect_uri"] == f"http://127.0.0.1:{service.web_port}/oidc/callback"
    assert not handed_over(service)


NO_PROVIDER = "No matching identity provider found for this user name!"
SERVER_ERROR = "Server communication error!"
DISCOVERY_ERROR = "Error occurred while discovering identity provider settings!"


def login_error(body):
    """The error text of the login page, empty when it shows none."""
    match = re.search(r'<div id="show_error"[^>]*>([^<]*)</div>', body)
    assert match, body
    return html.unescape(match[1])


def test_what_the_identity_configuration_answers_decides_the_page(service, fake_server, microsoft):
    """The REST way of the provider lookup through the pages: the print server's answer for the domain sends the
    browser on to the provider or shows the login page, whose error text after the user-name form says why; the
    page the app opens shows none, unless the provider found cannot be discovered. The form's domain is the
    user name's, as typed."""
    service.gateway = fake_server.host
    url = authorize_url(service, lang="en-US")
    found = {"method": "oidc", "params": {"discoverUrl": microsoft.discover_url, "clientId": CLIENT}}
    undiscoverable = {"method": "oidc",
                      "params": {"discoverUrl": microsoft.issuer + "/gone/.well-known/openid-configuration",
                                 "clientId": CLIENT}}
    cases = [  # name, the server's status and JSON, the opened page's error text, the form's (None: redirected)
        ("a provider", 200, found, None, None),
        ("no configuration for the domain", 404, None, "", NO_PROVIDER),
        ("the server fails", 500, {"error": "down"}, "", SERVER_ERROR),
        ("the method in upper case", 200, {**found, "method": "OIDC"}, "", NO_PROVIDER),
        ("no params", 200, {"method": "oidc", "params": None}, "", NO_PROVIDER),
        ("a provider that cannot be discovered", 200, undiscoverable, DISCOVERY_ERROR, DISCOVERY_ERROR),
    ]
    for name, status, answer, opened, posted in cases:
        fake_server.reset()
        fake_server.answer("GET", "/api/v1/identityconfig", status=status, json=answer)
        for form, expected in ((None, opened), ("username=anna%40Sales.Example", posted)):
            what = f"{name}, {'the form' if form else 'the opened page'}"
            code, headers, body = answer_of(url, form)
            if expected is None:
                assert code == 302, (what, code, body)
                target = urlsplit(headers["Location"])
                assert f"{target.scheme}://{target.netloc}{target.path}" == microsoft.issuer + "/authorize", what
                hint = parse_qs(target.query).get("login_hint")
                assert hint == (["anna@Sales.Example"] if form else None), what
            else:
                assert code == 200, (what, code, body)
                assert login_error(body) == expected, what
        asked = [r.query[-1] for r in fake_server.requests if r.path == "/api/v1/identityconfig"]
        assert asked == [("domainname", "acme.example"), ("domainname", "Sales.Example")], name


def answer_of(url, form=None):
    """(status, headers, body) of a GET, or of a POST of the form's text, without following redirects."""
    import urllib.request
    import urllib.error

    class NoRedirect(urllib.request.HTTPRedirectHandler):
        def redirect_request(self, *args):
            return None

    opener = urllib.request.build_opener(NoRedirect)
    data = None if form is None else form.encode()
    try:
        with opener.open(urllib.request.Request(url, data=data), timeout=30) as answer:
            return answer.status, answer.headers, answer.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read().decode()


def browse_or_fetch(url):
    """(status, body) of a GET without following redirects."""
    status, _, body = answer_of(url)
    return status, body
