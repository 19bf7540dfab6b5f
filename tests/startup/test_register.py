"""vortad register against the fake print server: the registration form and headers, the key store and the
"uuid" record it leaves, the configuration it writes, the cases that contact nobody, and every way the
registration can fail. No output carries the API key or the key-store password."""

import os
import pty
import re
import stat
import subprocess
from pathlib import Path

import pytest
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

from conftest import program, read_terminal
from fakeserver import FakeServer, fake_server, unreachable_host  # noqa: F401 (a fixture)
from fakeserver import client_environment as environment
from machine_identity import machine_uuid

CLIENT = "3f2504e0-4f89-11d3-9a0c-0305e82c3301"
API_KEY = "api-key-2c4e9a"
PASSWORD = "pass word&#+é"  # every character that needs escaping in a query
KEYSTORE = bytes(range(256)) * 4  # PKCS#12 is binary


def register(*args, trust=None, cwd=None, **extra_env):
    return subprocess.run([str(program("vortad")), "register", *map(str, args)], capture_output=True, text=True,
                          timeout=300, env=environment(trust, **extra_env), cwd=cwd)


def full_options(tmp_path, server, *more):
    return ["-c", tmp_path / "vortad.toml", "-d", tmp_path / "data", "-r", server.host, "-a", "example.com",
            "-n", "mac-42", "-i", API_KEY, "-k", tmp_path / "identity.p12", "-w", PASSWORD, "-u", CLIENT, *more]


def config_of(tmp_path):
    return (tmp_path / "vortad.toml").read_text()


def script_success(server):
    server.answer("PUT", "/api/v1/server", json={"errorCode": 0, "message": "registered"})
    server.answer("GET", f"/api/v1/server/{CLIENT}/keystore", body=KEYSTORE,
                  headers={"Content-Type": "application/octet-stream"})


def assert_no_secret(*texts):
    for text in texts:
        for secret in (API_KEY, PASSWORD, "pass+word", "pass%20word"):
            assert secret not in text, text


def test_registration_sends_the_form_fetches_the_key_store_and_records_the_identifier(tmp_path, fake_server):
    script_success(fake_server)
    done = register(*full_options(tmp_path, fake_server), trust=fake_server.ca_file)
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"Client UUID: Some({CLIENT})\n"
    assert_no_secret(done.stdout, done.stderr)

    put, get = fake_server.requests
    assert (put.method, put.path) == ("PUT", "/api/v1/server")
    assert put.form == [("serverid", CLIENT), ("accountdomain", "example.com"), ("servername", "mac-42"),
                        ("servertype", "2"), ("service", "storage"), ("service", "documentoutput"),
                        ("serviceprefix", "mac-42 - ")]
    assert put.header("Content-Type") == "application/x-www-form-urlencoded"
    for request in (put, get):
        assert request.header("X-Api-Key") == API_KEY
        assert request.header("X-Account-Domain") == "example.com"
        assert request.header("Authorization") is None
    assert (get.method, get.path) == ("GET", f"/api/v1/server/{CLIENT}/keystore")
    assert get.query == [("password", PASSWORD)]
    assert get.raw_query == "password=pass+word%26%23%2B%C3%A9"

    keystore = tmp_path / "identity.p12"
    assert keystore.read_bytes() == KEYSTORE
    assert stat.S_IMODE(keystore.stat().st_mode) == 0o600
    assert (tmp_path / "data" / "uuid").read_text() == CLIENT
    config = config_of(tmp_path)
    for line in (f'primary-address = "{fake_server.host}"', 'account-domain = "example.com"', f'uuid = "{CLIENT}"',
                 f'api-key = "{API_KEY}"', f'keystore = "{keystore}"', f'keystore-password = "{PASSWORD}"'):
        assert line in config.splitlines()
    assert "accept-invalid-certs" not in config


def test_the_api_key_may_come_in_the_environment_and_the_option_wins(tmp_path, fake_server):
    """The app's service setup hands the key so, out of the command line every local user may read."""
    fake_server.answer("PUT", "/api/v1/server", json={"errorCode": 0})
    options = ["-c", tmp_path / "vortad.toml", "-d", tmp_path / "data", "-r", fake_server.host, "-u", CLIENT]
    for extra, sent in (([], API_KEY), (["-i", "typed-key"], "typed-key")):
        done = register(*options, *extra, trust=fake_server.ca_file, VORTA_API_KEY=API_KEY)
        assert done.returncode == 0, done.stderr
        assert fake_server.requests[-1].header("X-Api-Key") == sent
        assert f'api-key = "{sent}"' in config_of(tmp_path).splitlines()


def test_the_debug_records_name_the_registration_but_no_secret(tmp_path, fake_server):
    """On a terminal the records reach the console at the level of VORTA_LOG, as the service's do."""
    script_success(fake_server)
    master, slave = pty.openpty()
    proc = subprocess.Popen([str(program("vortad")), "register", *map(str, full_options(tmp_path, fake_server))],
                            stdout=slave, stderr=slave, env=environment(fake_server.ca_file, VORTA_LOG="trace"))
    os.close(slave)
    seen = read_terminal(master)
    assert proc.wait(timeout=300) == 0
    output = seen.decode()
    assert f'register_server: {CLIENT} example.com mac-42 ["storage", "documentoutput"] Some("mac-42 - ")' in output
    assert f"get_server_keystore: {CLIENT}" in output
    for record in ("Registering client service in channel mode", "Acquiring TLS identity keystore",
                   f"Client UUID: Some({CLIENT})"):
        assert record in output
    assert_no_secret(output)


def test_an_untrusted_certificate_fails_unless_validation_is_turned_off_and_then_each_request_warns(
        tmp_path, fake_server):
    script_success(fake_server)
    refused = register(*full_options(tmp_path, fake_server))
    assert refused.returncode == 1
    assert "SSL certificate problem" in refused.stderr
    assert fake_server.requests == []
    assert not (tmp_path / "data" / "uuid").exists()

    accepted = register(*full_options(tmp_path, fake_server, "--accept-invalid-certs"))
    assert accepted.returncode == 0, accepted.stderr
    warnings = [line for line in accepted.stderr.splitlines() if "Certificate validation is off" in line]
    assert warnings == [
        f"[warn] zepapi::connector - Certificate validation is off for the connection to "
        f"https://{fake_server.host}:7300/api/v1/server",
        f"[warn] zepapi::connector - Certificate validation is off for the connection to "
        f"https://{fake_server.host}:7300/api/v1/server/{CLIENT}/keystore",
    ]
    assert "accept-invalid-certs = true" in config_of(tmp_path).splitlines()


# (what, how the server answers the registration, how it answers the key-store request, text on stderr)
FAILURES = [
    ("an error code", {"json": {"errorCode": 5}}, None, "Operation error: 5"),
    ("an HTTP failure", {"status": 500, "body": b"oops"}, None, "HTTP status 500 for url (https://{host}:7300/api/v1/server)"),
    ("a refused request", {"status": 403}, None, "Not allowed"),
    ("a refused login", {"status": 401}, None, "Authentication error"),
    ("no such endpoint", None, None, "Not found"),
    ("an answer that is no record", {"body": b"<html>"}, None, "parse error"),
    ("no key store", {"json": {"errorCode": 0}}, None, "Not found"),
    ("a failed key-store download", {"json": {"errorCode": 0}}, {"status": 503}, "HTTP status 503 for url "
     f"(https://{{host}}:7300/api/v1/server/{CLIENT}/keystore)"),
]


@pytest.mark.parametrize("what,registration,keystore,text", FAILURES, ids=[f[0] for f in FAILURES])
def test_a_failed_registration_records_nothing_but_writes_the_configuration(tmp_path, fake_server, what,
                                                                            registration, keystore, text):
    if registration is not None:
        fake_server.answer("PUT", "/api/v1/server", **registration)
    if keystore is not None:
        fake_server.answer("GET", f"/api/v1/server/{CLIENT}/keystore", **keystore)
    done = register(*full_options(tmp_path, fake_server), trust=fake_server.ca_file)
    assert done.returncode == 1
    assert f"[error] zepmorvik::executor - {text.format(host=fake_server.host)}" in done.stderr
    assert done.stderr.endswith("Error: OperationFailed\n")
    assert_no_secret(done.stdout, done.stderr)
    assert not (tmp_path / "data" / "uuid").exists()
    assert not (tmp_path / "identity.p12").exists()
    assert f'uuid = "{CLIENT}"' in config_of(tmp_path)


def test_an_unreachable_server_fails_the_registration(tmp_path):
    host = unreachable_host()
    done = register("-c", tmp_path / "vortad.toml", "-d", tmp_path / "data", "-r", host, "-u", CLIENT)
    assert done.returncode == 1
    assert re.search(rf"\[error\] zepmorvik::executor - error sending request for url "
                     rf"\(https://{re.escape(host)}:7300/api/v1/server\): .*", done.stderr), done.stderr
    assert not (tmp_path / "data" / "uuid").exists()
    assert (tmp_path / "vortad.toml").exists()


# (the option whose file lands in a missing directory, the text on stderr, whether the registration went through)
UNWRITABLE = [
    ("-k", "cannot write the key store {path}: No such file or directory", False),
    ("-c", "ERROR: cannot write configuration file {path}", True),
]


@pytest.mark.parametrize("option,text,registered", UNWRITABLE, ids=["key store", "configuration"])
def test_a_file_that_cannot_be_written_fails_the_command(tmp_path, fake_server, option, text, registered):
    script_success(fake_server)
    options = full_options(tmp_path, fake_server)
    path = tmp_path / "missing" / "file"
    options[options.index(option) + 1] = path
    done = register(*options, trust=fake_server.ca_file)
    assert done.returncode == 1
    assert text.format(path=path) in done.stderr
    assert [r.method for r in fake_server.requests] == ["PUT", "GET"]
    assert (tmp_path / "data" / "uuid").exists() is registered
    if registered:
        assert "Error: IoError(Os { code: 2," in done.stderr, "the configuration decides the status"


def test_an_offline_registration_fails_when_it_cannot_write_the_configuration(tmp_path):
    done = register("-o", "-d", tmp_path / "data", "-c", tmp_path / "missing" / "vortad.toml")
    assert done.returncode == 1, "creating the configuration is all an offline registration does"
    assert "ERROR: cannot write configuration file" in done.stderr


@pytest.mark.parametrize("options,mode", [(["-m", "api"], "Api"), (["-o"], "Channel")], ids=["api", "offline"])
def test_api_mode_and_offline_contact_nobody_and_only_write_the_configuration(tmp_path, fake_server, options,
                                                                              mode):
    config = tmp_path / "vortad.toml"
    config.write_text('[core]\naccept-invalid-certs = true\n')
    done = register("-c", config, "-d", tmp_path / "data", "-r", fake_server.host, *options)
    assert done.returncode == 0, done.stderr
    assert (done.stdout, done.stderr) == (re.match(r"Client UUID: Some\([0-9a-f-]{36}\)\n", done.stdout)[0], "")
    assert fake_server.requests == []
    assert [p.name for p in (tmp_path / "data").iterdir()] == ["session-signing.key"], "only the session key"
    lines = config.read_text().splitlines()
    assert f'operation-mode = "{mode}"' in lines
    assert not [line for line in lines if line.startswith("accept-invalid-certs")], "the flag was not given"


def seed_public_half(path):
    """The public half of the key in a seed file, by python3-cryptography."""
    text = path.read_text()
    assert re.fullmatch(r"[0-9a-f]{64}\n", text), text
    key = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(text))
    return key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw).hex()


def verifying_key(config):
    found = re.findall(r'^session-verifying-key = "([0-9a-f]{64})"$', config.read_text(), re.M)
    return found[0] if found else None


def test_register_makes_the_session_key_pair_once_and_keeps_it(tmp_path):
    config, data = tmp_path / "vortad.toml", tmp_path / "data"
    done = register("-o", "-c", config, "-d", data)
    assert done.returncode == 0, done.stderr
    seed = data / "session-signing.key"
    public = verifying_key(config)
    assert public and seed_public_half(seed) == public
    info = seed.stat()
    assert (stat.S_IMODE(info.st_mode), info.st_uid) == (0o644, os.geteuid())
    assert stat.S_IMODE(data.stat().st_mode) & 0o011 == 0o011, "the apps' users pass through to the seed"

    text = seed.read_text()
    again = register("-o", "-c", config, "-d", data)
    assert again.returncode == 0, again.stderr
    assert (verifying_key(config), seed.read_text()) == (public, text)


def without_public_half(config):
    config.write_text(re.sub(r"session-verifying-key = .*\n", "", config.read_text()))


OTHER_SEED = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60\n"
# (what breaks the pair, how, what the error says of it)
BROKEN = [
    ("no seed", lambda seed, config: seed.unlink(), "the configuration has a session-verifying-key, but {seed} is "
     "missing"),
    ("no public half", lambda seed, config: without_public_half(config), "{seed} is there, but the configuration has "
     "no session-verifying-key"),
    ("halves that do not match", lambda seed, config: seed.write_text(OTHER_SEED), "the configuration's "
     "session-verifying-key is not the public half of the key in {seed}"),
]


@pytest.mark.parametrize("what,breaking,problem", BROKEN, ids=[b[0] for b in BROKEN])
def test_a_broken_session_key_pair_stops_register_until_a_new_pair_is_asked(tmp_path, fake_server, what, breaking,
                                                                           problem):
    fake_server.answer("PUT", "/api/v1/server", json={"errorCode": 0})
    config, data = tmp_path / "vortad.toml", tmp_path / "data"
    seed = data / "session-signing.key"
    assert register("-o", "-c", config, "-d", data).returncode == 0
    old_public = verifying_key(config)
    breaking(seed, config)
    kept = (config.read_text(), seed.read_text() if seed.exists() else None)

    options = ["-c", config, "-d", data, "-r", fake_server.host, "-u", CLIENT]
    done = register(*options, trust=fake_server.ca_file)
    assert done.returncode == 1
    assert done.stdout == ""
    assert done.stderr == (f"ERROR: The session key pair is broken: {problem.format(seed=seed)}. `vortad register "
                           "--new-session-keys` makes a new pair (apps that run meanwhile sign with the old key until "
                           "they start again)\nError: OperationFailed\n")
    assert fake_server.requests == [], "nothing is contacted"
    assert (config.read_text(), seed.read_text() if seed.exists() else None) == kept, "nor written"

    renewed = register(*options, "--new-session-keys", trust=fake_server.ca_file)
    assert renewed.returncode == 0, renewed.stderr
    assert [r.method for r in fake_server.requests] == ["PUT"]
    assert seed_public_half(seed) == verifying_key(config) != old_public


def test_the_identifier_rules(tmp_path, fake_server):
    fake_server.answer("PUT", "/api/v1/server", json={"errorCode": 0})
    base = ["-c", tmp_path / "vortad.toml", "-d", tmp_path / "data"]

    # "machine": no uuid key, registered under the machine identifier.
    done = register(*base, "-a", fake_server.host, "-u", "machine", trust=fake_server.ca_file)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "Client UUID: None\n"
    assert "uuid = " not in config_of(tmp_path)
    server_id = fake_server.requests[-1].form[0][1]
    assert (tmp_path / "data" / "uuid").read_text() == server_id
    if machine_uuid():
        assert server_id == machine_uuid()
    # The account domain also became the server address.
    assert f'primary-address = "{fake_server.host}"' in config_of(tmp_path).splitlines()
    assert fake_server.requests[-1].form[1] == ("accountdomain", fake_server.host)

    # Not a UUID: nothing is contacted or written.
    before = config_of(tmp_path)
    requests = len(fake_server.requests)
    invalid = register(*base, "-u", "123", trust=fake_server.ca_file)
    assert invalid.returncode == 1
    assert invalid.stderr.startswith("Invalid UUID!")
    assert (config_of(tmp_path), len(fake_server.requests)) == (before, requests)

    # No -u on a fresh configuration draws one, which the next registration keeps once an address is there.
    fresh = tmp_path / "fresh.toml"
    fresh_data = tmp_path / "fresh-data"  # the other configuration's data holds its session key
    first = register("-c", fresh, "-d", fresh_data, "-r", fake_server.host, trust=fake_server.ca_file)
    drawn = re.fullmatch(r"Client UUID: Some\(([0-9a-f-]{36})\)\n", first.stdout)[1]
    again = register("-c", fresh, "-d", fresh_data, trust=fake_server.ca_file)
    assert again.stdout == f"Client UUID: Some({drawn})\n"
    assert fake_server.requests[-1].form[0] == ("serverid", drawn)
    install_ids = re.findall(r'install-id = "(.*)"', fresh.read_text())
    assert len(install_ids) == 1


def test_relative_paths_are_saved_absolute(tmp_path, fake_server):
    """The service runs in another working directory (launchd's is /) and must find the same files."""
    script_success(fake_server)
    done = register("-c", "vortad.toml", "-d", "r1/data", "-k", "r1/identity.p12", "-w", PASSWORD, "-r",
                    fake_server.host, "-u", CLIENT, "-i", API_KEY, trust=fake_server.ca_file, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    lines = config_of(tmp_path).splitlines()
    assert f'data-location = "{tmp_path}/r1/data"' in lines
    assert f'keystore = "{tmp_path}/r1/identity.p12"' in lines
    assert (tmp_path / "r1" / "identity.p12").read_bytes() == KEYSTORE
    assert (tmp_path / "r1" / "data" / "uuid").read_text() == CLIENT


def test_a_server_address_is_a_host_and_nothing_more(tmp_path, fake_server):
    """Text after the host would move the request, with the API key, to another path and port."""
    fake_server.answer("PUT", "/api/v1/server", json={"errorCode": 0})
    with FakeServer(tmp_path / "other", port=0) as other:
        elsewhere = f"{other.host}:{other.port}/x"
        given = register("-c", tmp_path / "vortad.toml", "-d", tmp_path / "data", "-r", elsewhere, "-i", API_KEY,
                         trust=other.ca_file)
        assert given.returncode == 2
        assert f"invalid value '{elsewhere}' for '--address <ADDRESS>': not a host name or address: '/' is not " \
               "allowed" in given.stderr
        assert not (tmp_path / "vortad.toml").exists()

        # The account domain becomes the address when none is configured.
        copied = register("-c", tmp_path / "vortad.toml", "-d", tmp_path / "data", "-a", elsewhere, "-i", API_KEY,
                          trust=other.ca_file)
        assert copied.returncode == 1
        assert f'[error] zepmorvik::executor - Invalid server address "{elsewhere}": not a host name or address: ' \
               "'/' is not allowed" in copied.stderr
        assert other.requests == [] and other.errors == []
    assert fake_server.requests == []
    assert not (tmp_path / "data" / "uuid").exists()


def test_a_configuration_that_does_not_load_is_left_alone(tmp_path, fake_server):
    config = tmp_path / "vortad.toml"
    text = f'[core]\nprimary-address = "{fake_server.host}"\nprimary-port = "2560"\n'
    config.write_text(text)
    done = register("-c", config, "-d", tmp_path / "data", "-u", CLIENT, trust=fake_server.ca_file)
    assert done.returncode == 1
    assert done.stderr.startswith(f"ERROR: invalid configuration file {config}: key 'primary-port'")
    assert config.read_text() == text
    assert fake_server.requests == []
    assert not (tmp_path / "data").exists()
