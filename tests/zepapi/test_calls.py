"""Every call of the REST API against the HTTPS double: the method, path, query and form each sends (in their
order), what it makes of the answer, its debug record, and what it does with a base URL that is no URL."""

import pytest

from fakeserver import fake_server  # noqa: F401 (a fixture)
from rest_probe import CLIENT, run

PASSWORD = "pa ss#wörd&+1"
USER = {"id": 7, "providerId": 2, "userName": "anna", "fullName": "Anna Berg", "email": "anna@example.com",
        "token": {"access_token": "at-1", "expires_in": 3600, "refresh_token": "rt-1"}}
ACCOUNT = {"id": 1, "name": "Acme", "accountType": 2, "domainNames": ["acme.example"]}
PORTS = [{"id": 3, "name": "Floor 2", "portType": 1, "outputPort": "hp-2"},
         {"id": 4, "name": "Floor 3", "portType": 0, "outputPort": None}]
OIDC = {"method": "oidc", "params": {"discoverUrl": "https://idp.example/.well-known/openid-configuration",
                                     "clientId": "client-1", "clientSecret": "s3cret"}}

# (what, probe arguments, method, path, query pairs, form pairs or None, the answer, what the call returns)
CALLS = [
    ("version", ["version"], "GET", "version", [], None,
     {"version": "9", "buildDate": "d", "buildTimeStamp": 1}, {"version": "9", "buildDate": "d", "buildTimeStamp": 1}),
    ("login with a password", ["login", "password", "anna", PASSWORD], "POST", "login", [],
     [("authtype", "0"), ("userid", "anna"), ("password", PASSWORD)], USER, USER),
    ("login with a password at a provider", ["login", "password", "anna", PASSWORD, "--provider", "-3"], "POST",
     "login", [], [("authtype", "0"), ("userid", "anna"), ("password", PASSWORD), ("providerid", "-3")],
     dict(USER, token=None), dict(USER, token=None)),
    ("login with a card and its PIN", ["login", "card", "0042", "1234"], "POST", "login", [],
     [("authtype", "1"), ("userid", "0042"), ("password", "1234")], USER, USER),
    ("login with a card alone", ["login", "card", "0042"], "POST", "login", [],
     [("authtype", "1"), ("userid", "0042")], USER, USER),
    ("login with a short id", ["login", "shortid", "4711"], "POST", "login", [],
     [("authtype", "2"), ("userid", "4711")], USER, USER),
    ("login with a user name", ["login", "username", "anna", "--provider", "2"], "POST", "login", [],
     [("authtype", "3"), ("userid", "anna"), ("providerid", "2")], USER, USER),
    ("login with an address", ["login", "email", "anna@example.com"], "POST", "login", [],
     [("authtype", "4"), ("userid", "anna@example.com")], USER, USER),
    ("login with an identity token", ["login", "idtoken", "eyJ.x.y"], "POST", "login", [],
     [("authtype", "5"), ("userid", "eyJ.x.y")], USER, USER),
    ("login with nothing", ["login", "none"], "POST", "login", [], [], USER, USER),
    ("account", ["account", "acme.example"], "GET", "account", [("domainname", "acme.example")], None,
     ACCOUNT, ACCOUNT),
    ("input ports", ["inputports", "bob", "3", "7", "--provider", "2"], "GET", "inputports",
     [("locationids", "3"), ("locationids", "7"), ("username", "bob"), ("providerid", "2")], None, PORTS, PORTS),
    ("input ports anywhere", ["inputports", "bob"], "GET", "inputports", [("username", "bob")], None, [], []),
    ("locations", ["locations", "2", "10.0.0.0/8", "4", "Office Wi-Fi"], "GET", "locations",
     [("locationtype", "2"), ("locationdata", "10.0.0.0/8"), ("locationtype", "4"), ("locationdata", "Office Wi-Fi")],
     None, [{"id": 12}, {"id": 15, "name": "HQ"}], [{"id": 12}, {"id": 15}]),
    ("no locations", ["locations"], "GET", "locations", [], None, [], []),
    ("identity configuration", ["identity", "4", "5", "--domain", "acme.example"], "GET", "identityconfig",
     [("providertype", "4"), ("providertype", "5"), ("domainname", "acme.example")], None, OIDC, OIDC),
    ("identity configuration of no domain", ["identity", "4", "5"], "GET", "identityconfig",
     [("providertype", "4"), ("providertype", "5")], None, {"method": "password", "params": None},
     {"method": "password", "params": None}),
    ("registration", ["register", CLIENT, "acme.example", "mac 42", "2", "storage", "documentoutput",
                      "--prefix", "mac 42 - "], "PUT", "server", [],
     [("serverid", CLIENT), ("accountdomain", "acme.example"), ("servername", "mac 42"), ("servertype", "2"),
      ("service", "storage"), ("service", "documentoutput"), ("serviceprefix", "mac 42 - ")],
     {"errorCode": 3, "message": "taken"}, 3),
]


@pytest.mark.parametrize("what,args,method,path,query,form,answer,result", CALLS, ids=[c[0] for c in CALLS])
def test_each_call_sends_its_request_and_reads_its_answer(fake_server, what, args, method, path, query, form,
                                                          answer, result):
    fake_server.answer(method, f"/api/v1/{path}", json=answer)
    done = run(fake_server, *args)
    assert done.ok == result, done.answer
    (request,) = fake_server.requests
    assert (request.method, request.path) == (method, f"/api/v1/{path}")
    assert request.query == query
    if form is None:
        assert request.body == b""
        assert request.header("Content-Type") is None
    else:
        assert request.form == form
        assert request.header("Content-Type") == "application/x-www-form-urlencoded"
    assert PASSWORD not in done.stderr and "s3cret" not in (done.answer["debug"] or "")


def test_the_debug_records_name_the_call_but_no_secret(fake_server):
    fake_server.answer("POST", "/api/v1/login", json=USER)
    fake_server.answer("GET", "/api/v1/account", json=ACCOUNT)
    fake_server.answer("PUT", "/api/v1/documents", json={})
    records = {
        "login: UsernamePassword(anna)": run(fake_server, "login", "password", "anna", PASSWORD),
        "login: CardId(****, ****)": run(fake_server, "login", "card", "0042", "1234"),
        "login: IDToken(****)": run(fake_server, "login", "idtoken", "eyJ.x.y"),
        "get_account_info: acme.example": run(fake_server, "account", "acme.example"),
        f"register_server: {CLIENT} acme.example mac [\"storage\"] None":
            run(fake_server, "register", CLIENT, "acme.example", "mac", "2", "storage"),
        "get_server_keystore: " + CLIENT: run(fake_server, "keystore", CLIENT, PASSWORD),
    }
    for record, done in records.items():
        assert done.logged("debug") == [record]
        for secret in (PASSWORD, "1234", "eyJ", "at-1", "rt-1"):
            assert secret not in done.stderr
    assert run(fake_server, "inputports", "bob").logged("debug") == []
    assert run(fake_server, "identity", "4").logged("debug") == []


def test_the_key_store_comes_back_as_it_was_sent_and_its_password_stays_out_of_every_text(fake_server):
    keystore = bytes(range(256)) * 3
    path = f"/api/v1/server/{CLIENT}/keystore"
    fake_server.answer("GET", path, body=keystore, headers={"Content-Type": "application/x-pkcs12"})
    done = run(fake_server, "keystore", CLIENT, PASSWORD)
    assert bytes.fromhex(done.ok) == keystore
    (request,) = fake_server.requests
    assert request.query == [("password", PASSWORD)]
    assert request.raw_query == "password=pa+ss%23w%C3%B6rd%26%2B1"

    fake_server.answer("GET", path, body=b"", headers={})
    assert run(fake_server, "keystore", CLIENT, PASSWORD).ok == ""
    for answer in ({"status": 500}, {"status": 200, "body": b"x", "cut": 5}, {"close": True}):
        fake_server.answer("GET", path, **answer)
        done = run(fake_server, "--log-errors", "keystore", CLIENT, PASSWORD)
        assert done.error["kind"] == "ClientError", answer
        assert f"for url ({fake_server.base_url}/server/{CLIENT}/keystore)" in done.error["display"]
        for text in (done.error["display"], done.error["debug"], done.stderr):
            for secret in (PASSWORD, "pa+ss", "w%C3%B6rd", "password="):
                assert secret not in text


def test_a_base_url_that_is_no_url(fake_server):
    """The version check leaves the URL to the send; the other calls refuse it before anything is sent."""
    expected = {"version": "ClientError", "account": "InvalidUrl", "identity": "InvalidUrl",
                "inputports": "InvalidUrl", "login": "InvalidUrl"}
    for call, kind in expected.items():
        args = {"account": ["acme.example"], "inputports": ["bob"], "login": ["none"]}.get(call, [])
        done = run(fake_server, "--base-url", "https://:7300/api/v1", call, *args)
        assert done.error["kind"] == kind, (call, done.error)
