"""The gateway upload against the HTTPS double: the multipart form and its parts in order, the file streamed
in chunks without a length, the errors of a file that cannot be read and of the server's answer, and a
200 MB upload that the uploading process never holds in memory and sends in full chunks."""

import hashlib
import os

import pytest

from fakeserver import fake_server  # noqa: F401 (a fixture)
from rest_probe import document_info, run

TEXT_PARTS = ["username", "portname", "title", "providerid"]


def upload(server, path, *options):
    return run(server, *options, "upload", "anna", "17", path, "report")


def test_the_form_carries_the_fields_in_order_and_the_file_streamed_in_chunks(fake_server, tmp_path):
    fake_server.answer("PUT", "/api/v1/documents", json=document_info())
    job = tmp_path / "x" / "job"
    job.parent.mkdir()
    content = os.urandom(3 * 4096 + 123)
    job.write_bytes(content)
    done = upload(fake_server, job)
    assert done.ok == document_info()
    assert done.logged("debug") == ["upload_document: anna report"]

    (request,) = fake_server.requests
    assert (request.method, request.path, request.query) == ("PUT", "/api/v1/documents", [])
    assert request.header("Content-Type").startswith("multipart/form-data; boundary=")
    assert request.header("Content-Length") is None
    assert request.chunked and sum(request.chunk_sizes) == request.body_size
    assert [(p.name, p.filename) for p in request.parts] == [(n, None) for n in TEXT_PARTS] + [("data", "job")]
    assert [p.text for p in request.parts[:4]] == ["anna", "17", "report", "0"]
    for part in request.parts:
        assert [n.lower() for n, _ in part.headers] == ["content-disposition"], "no content type, no other header"
    assert request.parts[4].content == content


@pytest.mark.parametrize("name,content", [("empty", b""), ("r\u00e9sum\u00e9 \"1\".pdf", b"%PDF-1.4\n")])
def test_an_empty_file_or_an_odd_name(fake_server, tmp_path, name, content):
    fake_server.answer("PUT", "/api/v1/documents", json=document_info())
    (tmp_path / name).write_bytes(content)
    assert upload(fake_server, tmp_path / name, "--provider", "5").ok == document_info()
    data = fake_server.requests[0].parts[-1]
    assert data.filename == name.replace('"', "%22")
    assert (data.size, data.content) == (len(content), content)
    assert fake_server.requests[0].parts[3].text == "5"


def test_a_file_that_cannot_be_opened_sends_nothing(fake_server, tmp_path):
    for path, text in ((tmp_path / "missing", "No such file or directory"), (tmp_path, "Is a directory")):
        done = upload(fake_server, path, "--log-errors")
        assert done.error == {"kind": "IoError", "display": text, "debug": f'IoError("{text}")', "causes": []}
        assert done.logged("error") == []
    assert fake_server.requests == []


# (how the gateway answers, the error's kind, the start of its display text)
REFUSALS = [
    ({"status": 401}, "AuthError", "Authentication error"),
    ({"status": 500, "body": b"full"}, "ClientError", "HTTP status 500 for url ("),
    ({"json": document_info(colorPages=-1)}, "JsonError", "invalid value: -1, expected an unsigned 32-bit integer"),
    ({"json": {k: v for k, v in document_info().items() if k != "dateTime"}}, "JsonError",
     "missing field `dateTime`"),
]


@pytest.mark.parametrize("answer,kind,text", REFUSALS, ids=[r[1] + str(i) for i, r in enumerate(REFUSALS)])
def test_what_the_gateway_refuses(fake_server, tmp_path, answer, kind, text):
    fake_server.answer("PUT", "/api/v1/documents", **answer)
    (tmp_path / "job").write_bytes(b"%!PS\n" * 2000)
    done = upload(fake_server, tmp_path / "job")
    assert done.error["kind"] == kind
    assert done.error["display"].startswith(text)
    assert fake_server.requests[0].parts[-1].size == 10000, "the whole file was sent"


def test_a_200_mb_upload_streams_from_the_file(fake_server, tmp_path):
    fake_server.answer("PUT", "/api/v1/documents", json=document_info())
    job = tmp_path / "big"
    digest = hashlib.sha256()
    with job.open("wb") as out:
        for _ in range(200):
            piece = os.urandom(1 << 20)
            digest.update(piece)
            out.write(piece)
    # The sanitizer keeps freed memory aside for a while; that is none of the upload's.
    done = run(fake_server, "upload", "anna", "17", job, "report",
               env={"ASAN_OPTIONS": "quarantine_size_mb=1:" + os.environ.get("ASAN_OPTIONS", "")})
    assert done.ok == document_info()
    data = fake_server.requests[0].parts[-1]
    assert (data.size, data.sha256) == (200 << 20, digest.hexdigest())
    # Many pieces to a chunk: each chunk but the last fills at least one whole TLS record.
    chunks = fake_server.requests[0].chunk_sizes
    assert min(chunks[:-1]) >= 16384, chunks[:8]
    grown_kb = done.answer["peak_rss_kb"] - done.answer["rss_before_kb"]
    print(f"uploading 200 MB grew the probe's peak resident memory by {grown_kb} kB "
          f"(from {done.answer['rss_before_kb']} kB)")
    assert grown_kb < (200 << 10) // 4, "the file is never held whole"
