"""The local web server as its clients meet it: curl over HTTP/1.1 and HTTP/2 (prior knowledge), a raw socket
for broken requests, and the service's exit when the port is taken. The IPP route's clients are in
tests/intake/."""

import os
import socket
import subprocess
import time

import pytest

from private_accounts import account
from web_service import Service, authorize_target, start_service

TEXT = "text/plain; charset=utf-8"

# method, target, status, content type, a part of the body (or None)
ROUTES = [
    ("GET", "/s/login.css", 200, "text/css", "max-width: 330px"),
    ("GET", "/s/login.css?v=2", 200, "text/css", None),
    ("GET", "/s/bootstrap_5.0.2.min.js", 200, "text/javascript", "Bootstrap v5.0.2"),
    ("GET", "/s/bootstrap_5.0.2.min.css", 200, "text/css", "Bootstrap v5.0.2"),
    ("POST", "/s/oidc_logo.png", 200, "image/png", None),
    ("GET", "/s/LOGIN.CSS", 404, TEXT, "Static file not found: LOGIN.CSS"),
    ("GET", "/assets/oidc_logo.png", 200, "image/png", None),
    ("GET", authorize_target("de-DE"), 200, "text/html", "Bitte geben Sie den Benutzernamen ein"),
    ("GET", "/oidc/login_succeeded?lang=it", 200, "text/html", "Ora è possibile chiudere questa finestra"),
    ("PUT", "/oidc/authorize", 404, TEXT, 'Unknown request: (PUT, "/oidc/authorize")'),
    ("GET", "/ipp", 404, TEXT, 'Unknown request: (GET, "/ipp")'),
    ("POST", "/ipp/abc", 404, TEXT, "Not Found"),
    ("GET", "/<script>", 404, TEXT, 'Unknown request: (GET, "/<script>")'),
]


@pytest.fixture
def service(tmp_path):
    running = start_service(tmp_path)
    yield running
    running.kill()


def curl(port, method, target, *extra, user=None):
    """(HTTP version, status, headers as a lower-case dict, body bytes); as the local account `user` when given."""
    as_user = []
    if user is not None:
        entry = account(user)
        as_user = ["setpriv", f"--reuid={entry.pw_uid}", f"--regid={entry.pw_gid}", "--clear-groups", "--"]
    done = subprocess.run([*as_user, "curl", "-s", "-i", "-X", method, *extra, f"http://127.0.0.1:{port}{target}"],
                          capture_output=True, timeout=30, check=True)
    head, _, body = done.stdout.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    version, status = lines[0].split()[:2]
    headers = {k.lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
    return version, int(status), headers, body


@pytest.mark.parametrize("protocol", [[], ["--http2-prior-knowledge"]], ids=["HTTP/1.1", "HTTP/2"])
def test_routes_over_both_protocols(service, protocol):
    for method, target, status, content_type, part in ROUTES:
        version, got, headers, body = curl(service.web_port, method, target, *protocol)
        assert version == ("HTTP/2" if protocol else "HTTP/1.1"), target
        assert got == status, (method, target, body)
        assert headers["content-type"] == content_type, target
        assert headers["x-content-type-options"] == "nosniff", target
        assert int(headers["content-length"]) == len(body), target
        if part is not None:
            assert part.encode() in body, (target, body[:200])


@pytest.mark.parametrize("protocol", [[], ["--http2-prior-knowledge"]], ids=["HTTP/1.1", "HTTP/2"])
def test_the_sign_in_page_in_every_language(service, protocol):
    heading = {"cs-CZ": "Zadejte prosím uživatelské jméno", "da-DK": "Indtast venligst brugernavn",
               "de-DE": "Bitte geben Sie den Benutzernamen ein", "en-US": "Please enter user name",
               "es-ES": "Introduzca el nombre de usuario", "fr-FR": "Veuillez saisir le nom d'utilisateur",
               "it-IT": "Inserire il nome utente", "nl-NL": "Voer de gebruikersnaam in",
               "pl-PL": "Wprowadź nazwę użytkownika", "ru-RU": "Введите имя пользователя",
               "sk-SK": "Zadajte, prosím, používateľské meno"}
    for lang, text in heading.items():
        _, status, _, body = curl(service.web_port, "GET", authorize_target(lang), *protocol)
        page = body.decode()
        assert status == 200 and f'<html lang="{lang}">' in page and f">{text}</h5>" in page, lang
    # The form posts back to the same address; the user name comes as a form body. Without the server's
    # queries the domain's provider cannot be looked up.
    _, status, _, body = curl(service.web_port, "POST", authorize_target("da"), "--data", "username=a%40b.example",
                              *protocol)
    assert status == 200
    assert "Fejl i kommunikationen med serveren!" in body.decode()


@pytest.mark.skipif(os.geteuid() != 0, reason="runs curl as other local users (setpriv needs root)")
@pytest.mark.parametrize("protocol", [[], ["--http2-prior-knowledge"]], ids=["HTTP/1.1", "HTTP/2"])
def test_a_sessions_sign_in_page_is_served_to_its_own_user_only(service, protocol):
    ann, bob = account("vorta-ann").pw_uid, account("vorta-bob").pw_uid
    for user, session_id, status in (("vorta-ann", ann, 200), ("vorta-ann", bob, 403), ("vorta-bob", bob, 200)):
        _, got, _, body = curl(service.web_port, "GET", authorize_target("de-DE", session_id=str(session_id)),
                               *protocol, user=user)
        assert got == status, (user, session_id, body)
    assert ("warn", "morvik::oidc::handler", f"Sign-in refused: session {bob} is not the session of user {ann}") \
        in service.records()


def test_requests_for_other_hosts_are_refused(service):
    for host in ("evil.example", f"evil.example:{service.web_port}", "127.0.0.1"):
        _, status, _, _ = curl(service.web_port, "GET", "/s/login.css", "-H", f"Host: {host}")
        assert status == 421, host
    _, status, _, _ = curl(service.web_port, "GET", "/s/login.css", "-H", f"Host: localhost:{service.web_port}")
    assert status == 200


def test_the_server_listens_on_127_0_0_1_only(service):
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.2", service.web_port), timeout=5).close()


def raw(port, data, shut=False, wait=5):
    with socket.create_connection(("127.0.0.1", port), timeout=wait) as s:
        s.sendall(data)
        if shut:
            s.shutdown(socket.SHUT_WR)
        chunks = []
        try:
            while chunk := s.recv(65536):
                chunks.append(chunk)
        except socket.timeout:
            pass
        return b"".join(chunks)


def test_broken_requests_get_errors_and_lose_nothing(service):
    port = service.web_port
    head = f"POST {authorize_target('en')} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
    # A form cut short is never taken for a whole one.
    raw(port, (head + "Content-Length: 40\r\n\r\nusername=al").encode(), shut=True)
    service.wait_for_record("warn", "morvik::actor::web", "Internal error while handling request: Request body ended early")
    # A form too large for a sign-in page.
    answer = raw(port, (head + "Content-Length: 70000\r\n\r\n").encode() + b"u" * 70000)
    assert answer.startswith(b"HTTP/1.1 500") and answer.endswith(b"Request body too large"), answer[:200]
    # A head past 16 KiB.
    answer = raw(port, f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Big: {'x' * 17000}\r\n\r\n".encode())
    assert answer.startswith(b"HTTP/1.1 431"), answer[:200]
    # Two requests on one connection, the second after the first's answer.
    answer = raw(port, f"GET /s/login.css HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n"
                       f"GET /x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
    assert answer.count(b"HTTP/1.1 ") == 2 and answer.rstrip().endswith(b'Unknown request: (GET, "/x")')
    # A transfer coding the server cannot read: one answer, and the connection ends there, so that the bytes
    # behind the head are never read as a request of their own.
    for coding, status in (("xchunked", 400), ("gzip", 400), ("chunked, xchunked", 400), ("gzip, chunked", 501),
                           ("GZip;q=1, Chunked", 501)):
        answer = raw(port, f"POST /ipp/1 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nTransfer-Encoding: {coding}\r\n\r\n"
                           f"GET /s/login.css HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        assert answer.startswith(f"HTTP/1.1 {status} ".encode()) and answer.count(b"HTTP/1.1 ") == 1, (coding, answer)


def test_a_taken_port_stops_the_service_with_a_failure(tmp_path):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        port = taken.getsockname()[1]
        service = Service(tmp_path, "-c", tmp_path / "vortad.toml", "--web-port", port)
        try:
            code = service.proc.wait(timeout=60)
            err = service.proc.stderr.read()
        finally:
            service.kill()
    assert code == 1
    # The person at the console learns why, with the address, before the command's closing line.
    assert err.endswith(f"ERROR: the web server cannot listen on 127.0.0.1:{port}: error creating server listener: "
                        "Address already in use (os error 98)\nError: OperationFailed\n"), err
    assert ("error", "morvik::actor::web",
            "Web server error: error creating server listener: Address already in use (os error 98)") in service.records()
    assert ("info", "zepmorvik::application", "Non-zero exit code: 1") in service.records()
