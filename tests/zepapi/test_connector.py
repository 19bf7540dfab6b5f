"""The common layer of the REST client against the HTTPS double: the headers a connector sends, how answer
statuses and broken answers map onto errors, which failures a logging connector logs, time-outs, and the TLS
rules (trusted roots, switched-off validation, the TLS 1.2 floor)."""

import re
import ssl
import subprocess

import pytest

from conftest import BUILD_DIR
from fakeserver import FakeServer, fake_server, unreachable_host  # noqa: F401 (a fixture)
from rest_probe import run

VERSION = {"version": "9.2.1", "buildDate": "2024-05-02", "buildTimeStamp": 1714651200}


def default_api_key():
    cache = (BUILD_DIR / "CMakeCache.txt").read_text()
    return re.search(r"^VORTA_DEFAULT_API_KEY:STRING=(.*)$", cache, re.M).group(1)


# (connector options, X-Api-Key, Authorization, X-Account-Domain); None: the header is not sent
HEADERS = [
    ([], "default", None, None),
    (["--api-key", "key-2c4e"], "key-2c4e", None, None),
    (["--api-key", ""], "", None, None),
    (["--token", "tok.en"], "default", "Bearer tok.en", None),
    (["--account-domain", "example.com"], "default", None, "example.com"),
    (["--account-domain", ""], "default", None, ""),
]


@pytest.mark.parametrize("options,api_key,authorization,domain", HEADERS)
def test_the_connector_sends_its_identity_headers(fake_server, options, api_key, authorization, domain):
    fake_server.answer("GET", "/api/v1/version", json=VERSION)
    done = run(fake_server, *options, "version")
    assert done.ok == VERSION
    (request,) = fake_server.requests
    assert request.header("X-Api-Key") == (default_api_key() if api_key == "default" else api_key)
    assert [n for n, _ in request.headers].count("X-Api-Key") == 1
    assert request.header("Authorization") == authorization
    assert request.header("X-Account-Domain") == domain
    assert request.header("Expect") is None


# (how the version is answered, the error's kind, its display text; {url} stands for the request's URL)
ANSWERS = [
    ({"status": 401}, "AuthError", "Authentication error"),
    ({"status": 403, "json": {"error": "denied"}}, "NotAllowed", "Not allowed"),
    ({"status": 404}, "NotFound", "Not found"),
    ({"status": 400, "body": b"bad"}, "ClientError", "HTTP status 400 for url ({url})"),
    ({"status": 500}, "ClientError", "HTTP status 500 for url ({url})"),
    ({"status": 599}, "ClientError", "HTTP status 599 for url ({url})"),
    ({"status": 204}, "JsonError", "parse error at line 1, column 1: ..."),
    ({"status": 302, "headers": {"Location": "https://elsewhere.example/"}, "json": {"x": 1}}, "JsonError",
     "missing field `version`"),
    ({"body": b'{"version":"9","buildDate":"d","buildTimeStamp":1'}, "JsonError", "parse error..."),
    ({"body": b'{"version":"9","version":"9","buildDate":"d","buildTimeStamp":1}'}, "JsonError",
     "duplicate field `version`"),
    ({"body": b'{"version":"9","buildDate":"d","buildTimeStamp":-1}'}, "JsonError",
     "invalid value: -1, expected an unsigned 64-bit integer"),
    ({"body": b'{"version":"9","buildDate":"d","buildTimeStamp":1} {}'}, "JsonError", "..."),
]


@pytest.mark.parametrize("answer,kind,text", ANSWERS, ids=[str(a[0].get("status", a[0].get("body"))) for a in ANSWERS])
def test_statuses_and_broken_answers_map_onto_errors(fake_server, answer, kind, text):
    fake_server.answer("GET", "/api/v1/version", **answer)
    done = run(fake_server, "version")
    assert done.error["kind"] == kind, done.answer
    expected = text.format(url=f"{fake_server.base_url}/version")
    if expected.endswith("..."):
        assert done.error["display"].startswith(expected[:-3]), done.error
    else:
        assert done.error["display"] == expected
    assert done.error["causes"] == [], "an answer that came names no cause under it"
    assert [r.path for r in fake_server.requests] == ["/api/v1/version"], "no redirect is followed, nothing retried"


def test_slow_and_chunked_answers_are_read_whole(fake_server):
    body = b'{"version":"9.2.1","buildDate":"2024-05-02","buildTimeStamp":1714651200}'
    for how in ({"drip": (7, 0.05)}, {"chunked": True}, {"chunked": True, "drip": (3, 0.01)}):
        fake_server.answer("GET", "/api/v1/version", body=body, **how)
        assert run(fake_server, "version").ok == VERSION, how


# (what breaks, how the double answers, options of the raw send, the error's text, whether it is logged)
FAILURES = [
    ("an error status", {"status": 500}, [], "HTTP status 500 for url ({url})", True),
    ("a refused sign-in", {"status": 401}, [], "Authentication error", True),
    ("no answer at all", {"close": True}, [], "error sending request for url ({url}): ...", True),
    # Timed out while connecting too, on a loaded machine: curl then says "Connection timed out".
    ("an answer too late", {"delay": 3, "json": VERSION}, ["--timeout", "1"],
     "error sending request for url ({url}): ...", True),
    ("a body cut off", {"json": VERSION, "cut": 10}, [], "error reading the answer body for url ({url}): ...",
     False),
    ("a chunked body cut off", {"json": VERSION, "chunked": True, "cut": 1}, [],
     "error reading the answer body for url ({url}): ...", False),
    ("a body too slow", {"json": VERSION, "drip": (4, 0.5)}, ["--timeout", "2"],
     "error reading the answer body for url ({url}): Operation timed out...", False),
]


@pytest.mark.parametrize("what,answer,options,text,logged", FAILURES, ids=[f[0] for f in FAILURES])
def test_a_logging_connector_logs_a_failed_send_once_but_not_a_body_that_breaks_off(fake_server, what, answer,
                                                                                      options, text, logged):
    fake_server.answer("GET", "/api/v1/version", **answer)
    url = f"{fake_server.base_url}/version"
    expected = text.format(url=url)
    for log_errors in (False, True):
        done = run(fake_server, *(["--log-errors"] if log_errors else []), "send", "GET", "version", *options)
        assert done.error, done.answer
        if expected.endswith("..."):
            assert done.error["display"].startswith(expected[:-3]), done.error
        else:
            assert done.error["display"] == expected
        assert ("--timeout" in options) == ("timed out after" in done.error["display"]), done.error
        errors = [r for r in done.records if r[0] == "error"]
        if log_errors and logged:
            assert len(errors) == 1, done.records
            assert errors[0][1] == "zepapi::connector"
            assert url in errors[0][2]
        else:
            assert errors == [], done.records


def test_a_refused_connection_is_logged_once_by_a_logging_connector_only(fake_server):
    host = unreachable_host()
    quiet = run(fake_server, "version", host=host)
    loud = run(fake_server, "--log-errors", "version", host=host)
    for done in (quiet, loud):
        assert done.error["kind"] == "ClientError"
        assert done.error["display"].startswith(f"error sending request for url (https://{host}:7300/api/v1/version)")
        # libcurl's words, then the system's, which the app shows the person who set the service up
        assert done.error["causes"][-1] == "Connection refused", done.error
        assert len(done.error["causes"]) == 2 and done.error["causes"][0] in done.error["display"], done.error
    assert quiet.logged("error") == []
    assert loud.logged("error") == [loud.error["display"]]


def test_an_untrusted_certificate_is_refused_unless_validation_is_off_and_then_each_client_warns(fake_server):
    fake_server.answer("GET", "/api/v1/version", json=VERSION)
    refused = run(fake_server, "version", trust=False)
    assert refused.error["kind"] == "ClientError"
    assert "SSL certificate problem" in refused.error["display"]
    assert [c.split(":")[0] for c in refused.error["causes"]] == ["SSL certificate problem"], refused.error
    assert fake_server.requests == []

    accepted = run(fake_server, "--accept-invalid-certs", "version", trust=False)
    assert accepted.ok == VERSION
    assert accepted.logged("warn") == [
        f"Certificate validation is off for the connection to {fake_server.base_url}/version"]
    assert run(fake_server, "version").logged("warn") == [], "a trusted server gets no warning"


def test_a_server_that_speaks_no_tls_1_2_is_refused(tmp_path):
    # A configuration that lets this machine's OpenSSL speak TLS 1.1 at all, so the floor is our client's own.
    config = tmp_path / "openssl.cnf"
    config.write_text("openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n"
                      "[tls]\nMinProtocol = TLSv1\nCipherString = DEFAULT:@SECLEVEL=0\n")
    env = {"OPENSSL_CONF": str(config)}
    with FakeServer(tmp_path / "old", tls_versions=(ssl.TLSVersion.TLSv1_1, ssl.TLSVersion.TLSv1_1)) as old:
        old.answer("GET", "/api/v1/version", json=VERSION)
        curl = subprocess.run(["curl", "-sS", "--tlsv1.1", "--tls-max", "1.1", "--cacert", str(old.ca_file),
                               f"{old.base_url}/version"], capture_output=True, text=True, env=env, timeout=60)
        assert curl.returncode == 0 and '"9.2.1"' in curl.stdout, curl.stderr
        done = run(old, "version", env=env)
        assert done.error["kind"] == "ClientError", done.answer
        assert len(old.requests) == 1, "only curl's request arrived"
