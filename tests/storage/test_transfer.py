"""Documents moving in chunks between the real `vortad run` and the print server's channel double, both ways:
the server adds a document to the storage service, updates it, asks for its address and fetches it chunk by
chunk (one request at a time, or all at once); the storage service downloads a document that another storage
or the server holds, into a file of its own naming. Several megabytes of non-repeating bytes, so that a chunk
boundary out by one byte shows. Also the storage work items that load and delete, downloads that fail midway,
and the paths the server must not reach through a chunk request or a storage intent."""

import os
import stat
import sys
import urllib.parse
import uuid
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parents[1] / "zepchannel"))
from fakeserver.channel import CHUNK_SIZE  # noqa: E402
from fakeserver.pb import message  # noqa: E402
from test_remoting import CLIENT, TIMINGS, channel, service, wait_online  # noqa: E402,F401
from test_requests import services_answer  # noqa: E402
from zedf import document_path, open_container, secret_text  # noqa: E402

MASTER = "morvik::actor::servicemaster"
TRANSFER = "morvik::serviceutil::datatransfer"
STORAGE_SERVICE = 12
OTHER_SERVICE = 99
OTHER_SERVER = "7c0d2b4e-1f3a-4b5c-9d6e-0a1b2c3d4e5f"
STORAGE_UUID = "0b7e1d2c-3a4f-4e5d-8c6b-7a8f9e0d1c2b"
ACCOUNT = 5
ACCOUNT_KEY = ("account key text", 17)
SIZE = 6_000_000  # five whole chunks and a short sixth
STATUS_DELETED = 2


def account_config(encrypted):
    return ('{"applicationName":"Vizid","locale":"de-DE","defaultPaperSize":"A4","strictDomain":true,'
            '"pkixConfig":{"certificatePolicy":2,"trustAllClients":false,"enableOcsp":false,"ocspUrl":""},'
            '"encryptionConfig":{"storageEncryption":%s,"keyRetentionPeriod":30,"keyRotationPeriod":7}}'
            % ("true" if encrypted else "false"))


def mid(channel, **member):
    return channel.message(MidLevelResponse=message("RMidLevelResponse")(**member))


def document(document_id):
    return message("RDocument")(document_id=document_id, document_name="report.pdf", document_type=1,
                                document_status=0, input_port_name="queue", created_date=0)


def content_of(size=SIZE):
    """Bytes that never repeat at a chunk's distance: a shifted boundary changes what is compared."""
    return os.urandom(size)


def storage_tables(channel, encrypted):
    """The server's answers to what the storage service asks while it stores, loads and deletes."""
    key_text, key_id = ACCOUNT_KEY
    channel.answer("MidLevelRequest/GetServices", services_answer(channel, (STORAGE_SERVICE, 5), (15, 4)))
    channel.answer("MidLevelRequest/FindStorageForService", mid(channel, Storage=message("RStorageResponse")(
        storages=[message("RStorage")(id=1, name="this Mac", storage_type=0, uuid=STORAGE_UUID, configuration="{}",
                                      server_id=1, created_date=0)])))
    channel.answer("MidLevelRequest/FindAccountById", mid(channel, Account=message("RAccountResponse")(accounts=[
        message("RAccount")(account_type=2, name="Acme", domain_names=["acme.example"],
                            configuration=account_config(encrypted), node_id=0, id=ACCOUNT)])))
    channel.answer("MidLevelRequest/GetEncryptionKey", mid(channel, EncryptionKey=message("REncryptionKeyResponse")(
        keys=[message("REncryptionKey")(id=key_id, account_id=ACCOUNT, key=key_text, date_time=0)])))
    done = mid(channel, BoolResult=message("RBooleanResponse")(result=True))
    for kind in ("AddDocument", "UpdateDocument", "SetDocumentStatus"):
        channel.answer(f"MidLevelRequest/{kind}", done)


def running_storage(tmp_path, service, channel, data_name="data"):
    """vortad run against the channel, registered already, with its data under tmp_path / data_name (a name
    with characters a URL escapes, as in "/Library/Application Support", shows the addresses round trip)."""
    data = tmp_path / data_name
    config = channel.client_config(tmp_path, data, CLIENT, 'log-level = "trace"\n')
    env = {"SSL_CERT_FILE": str(channel.ca_file), "VORTA_TEST_CHANNEL_TIMINGS": TIMINGS}
    running = service("-c", config, "-d", data, env=env)
    running.data, running.log_file = data, data / "logs" / "vortad.log"
    running.wait_until_ready()
    wait_online(running)
    running.wait_for_record("debug", MASTER, f"Provisioning service {STORAGE_SERVICE}: Storage")
    return running


def storage_work(channel, what, **intent):
    """Hands the storage service one intent as the server does; returns its storage done item."""
    item = message("RWorkItemToService")(service_id=STORAGE_SERVICE, work_item=message("RWorkItem")(
        StorageItem=message("RStorageItem")(intent=message("RIntent")(**intent))))
    reply = channel.ask_and_wait(channel.message(WorkItemToService=item), what)
    return reply.WorkerDoneWork.work_done_item.StorageItem


def local_path(uri):
    parsed = urllib.parse.urlparse(uri)
    assert parsed.scheme == "file" and parsed.netloc == "", uri
    return Path(urllib.parse.unquote(parsed.path))


def files_under(directory):
    return sorted(p.relative_to(directory) for p in directory.rglob("*") if not p.is_dir())


def stored_copy(data, document_id, encrypted, content):
    """The stored form of a document, checked against its bytes (a container opened independently)."""
    if encrypted:
        stored = document_path(data / "private", document_id)
        assert open_container(ACCOUNT_KEY[0], secret_text(data).encode(), stored.read_bytes()) == content
        assert not document_path(data / "documents", document_id).exists()
    else:
        stored = document_path(data / "documents", document_id)
        assert stored.read_bytes() == content
    assert stat.S_IMODE(stored.stat().st_mode) == 0o600
    return stored


@pytest.mark.parametrize("encrypted, data_name", [(False, "data"), (True, "Application Support/vorta #1 % ü")],
                         ids=["plain account", "encrypted account, data location a URL escapes"])
def test_a_stored_document_is_loaded_fetched_by_the_server_chunk_by_chunk_and_deleted(tmp_path, service, channel,
                                                                                        encrypted, data_name):
    storage_tables(channel, encrypted)
    document_id = str(uuid.uuid4())
    channel.answer("MidLevelRequest/FindDocumentByUuid", mid(channel, Document=message("RDocumentResponse")(
        documents=[document(document_id)])))
    channel.answer("MidLevelRequest/FindStorageServiceForDocumentUuid", mid(channel, Id=message("RIdResponse")(
        ids=[STORAGE_SERVICE])))
    running = running_storage(tmp_path, service, channel, data_name)
    data = tmp_path / data_name
    first, second = content_of(SIZE), content_of(6 * CHUNK_SIZE)  # a short last chunk, then whole chunks only
    uploads = data / "temp" / "upload"  # where the print intake leaves its jobs
    uploads.mkdir(parents=True)
    (uploads / "first.pdf").write_bytes(first)
    (uploads / "second.pdf").write_bytes(second)

    added = storage_work(channel, "the add's answer", AddDocument=message("RAddDocumentIntent")(
        account_id=ACCOUNT, document=document(document_id), source_document_uri=(uploads / "first.pdf").as_uri()))
    assert added.Right.AddDocument.primary_storage_id == STORAGE_UUID, added
    assert len(channel.requests("MidLevelRequest/AddDocument")) == 1
    stored = stored_copy(data, document_id, encrypted, first)
    assert (uploads / "first.pdf").read_bytes() == first  # the source is left as it was

    # Held by this service: loaded from the store, a decrypted copy in temp for a container.
    retrieved = storage_work(channel, "the retrieval", RetrieveDocument=message("RRetrieveDocumentIntent")(
        account_id=ACCOUNT, provider_id=3, document_id=document_id, only_active=True))
    loaded = local_path(retrieved.Right.RetrieveDocument.uri)
    assert loaded == document_path(data / ("temp" if encrypted else "documents"), document_id), retrieved
    assert loaded.read_bytes() == first
    assert retrieved.Right.RetrieveDocument.document.document_id == document_id

    updated = storage_work(channel, "the update's answer", UpdateDocument=message("RUpdateDocumentIntent")(
        account_id=ACCOUNT, document=document(document_id), document_uri=str(uploads / "second.pdf")))
    assert updated.Right.UpdateDocument.primary_storage_id == STORAGE_UUID, updated
    assert stored_copy(data, document_id, encrypted, second) == stored

    addressed = storage_work(channel, "the address", GetDocumentUri=message("RGetDocumentUriIntent")(
        account_id=ACCOUNT, document_id=document_id))
    uri = addressed.Right.GetDocumentUri.uri
    copy = document_path(data / "temp", document_id)
    assert local_path(uri) == copy
    assert not set(" #ü") & set(uri), uri  # a URL, escaped

    fetched = channel.fetch(uri)
    assert fetched.error is None
    assert fetched.sizes == [CHUNK_SIZE] * 6
    assert fetched.data == second
    # Every reply echoes the transfer and its chunk; the one after the last byte is empty.
    assert [r.ChunkResponse.id for r in fetched.replies] == [fetched.transfer_id] * 7
    assert [r.ChunkResponse.Data.num for r in fetched.replies] == list(range(7))
    assert fetched.replies[-1].ChunkResponse.Data.data == b""
    # Requests all in flight at once are answered each with its own chunk, in whatever order.
    at_once = channel.fetch_at_once(uri, 8)
    assert (at_once.error, at_once.sizes, at_once.data) == (None, [CHUNK_SIZE] * 6, second)
    assert [r.ChunkResponse.Data.num for r in at_once.replies] == list(range(8))
    first_again = channel.fetch_at_once((uploads / "first.pdf").as_uri(), 7)
    assert first_again.sizes == [CHUNK_SIZE] * 5 + [SIZE - 5 * CHUNK_SIZE] and first_again.data == first

    removed = storage_work(channel, "the temporary copy removed", DeleteTemporaryDocument=message(
        "RDeleteTemporaryDocumentIntent")(document_id=document_id))
    assert removed.Right.DeleteTemporaryDocument.result
    assert not copy.exists()
    assert channel.fetch(uri).error == "IoError"  # gone is gone, not an empty file

    deleted = storage_work(channel, "the delete's answer", DeleteDocument=message("RDeleteDocumentIntent")(
        account_id=ACCOUNT, document=document(document_id), status=STATUS_DELETED))
    assert deleted.Right.DeleteDocument.primary_storage_id == STORAGE_UUID, deleted
    assert not stored.exists()
    status = channel.requests("MidLevelRequest/SetDocumentStatus")
    assert len(status) == 1
    assert status[0].message.MidLevelRequest.SetDocumentStatus.uuid == document_id
    assert status[0].message.MidLevelRequest.SetDocumentStatus.status == STATUS_DELETED
    code, _, _ = running.stop()
    assert code == 0


def test_a_chunk_request_outside_the_services_documents_is_refused(tmp_path, service, channel):
    storage_tables(channel, encrypted=True)
    running = running_storage(tmp_path, service, channel)
    data = tmp_path / "data"
    document_id = str(uuid.uuid4())
    upload = data / "temp" / "job.pdf"
    upload.write_bytes(b"%PDF-1.7 a job")
    added = storage_work(channel, "the add's answer", AddDocument=message("RAddDocumentIntent")(
        account_id=ACCOUNT, document=document(document_id), source_document_uri=str(upload)))
    assert added.HasField("Right"), added
    container = document_path(data / "private", document_id)
    assert (data / "private" / "aad").exists() and container.exists()
    (tmp_path / "outside").write_bytes(b"not the service's")
    os.symlink(data / "private" / "aad", data / "temp" / "link-secret")
    os.symlink(tmp_path / "outside", data / "temp" / "link-out")

    refused = [
        "../private/aad",
        "../../data/private/aad",
        f"{data}/private/aad",
        f"file://{data}/private/aad",
        f"{data}/temp/../private/aad",
        f"file://{data}/temp/%2e%2e/private/aad",
        f"file://localhost{data}/private/{document_id[:2]}/{document_id}.content",
        f"{data}/temp/link-secret",
        f"{data}/temp/link-out",
        f"{tmp_path}/outside",
        f"{tmp_path}/vortad.toml",
        "/etc/passwd",
        "file:///etc/passwd",
    ]
    for uri in refused:
        fetched = channel.fetch(uri)
        assert (fetched.error, fetched.data) == ("IoError", b""), uri
        assert len(fetched.replies) == 1, uri
    errors = [r for r in running.records() if r[:2] == ("error", TRANSFER) and r[2].startswith("Read chunk error: ")]
    assert len(errors) >= len(refused)

    # Nor can a storage intent name such a file as the source of a document to keep (and so to serve later).
    for source in ["../private/aad", f"file://{data}/private/aad", f"{data}/temp/link-secret",
                   f"{data}/temp/link-out", "/etc/passwd"]:
        for kind, intent in [("AddDocument", "RAddDocumentIntent"), ("UpdateDocument", "RUpdateDocumentIntent")]:
            taken = str(uuid.uuid4())
            field = "source_document_uri" if kind == "AddDocument" else "document_uri"
            done = storage_work(channel, f"the answer to {kind} of {source}", **{kind: message(intent)(
                account_id=ACCOUNT, document=document(taken), **{field: source})})
            assert (done.WhichOneof("either"), done.Left.msg) == ("Left", "Cannot store document!"), (kind, source)
            assert not any(document_path(data / place, taken).exists() for place in ("documents", "private")), source
    assert len(channel.requests("MidLevelRequest/AddDocument")) == 1  # the first, real one
    assert not channel.requests("MidLevelRequest/UpdateDocument")
    # The service's own temporary file is still served on the same channel.
    assert channel.fetch(upload.as_uri()).data == b"%PDF-1.7 a job"
    code, _, _ = running.stop()
    assert code == 0


def download_tables(channel, content, document_id, **failing):
    """The other storage service's and the server's side of a download: the document's holder and address,
    and its chunks, each reply under an id of the server's that names a path outside temp."""
    storage_tables(channel, encrypted=False)
    remote_uri = f"file:///srv/other-storage/{document_id}.pdf"
    channel.answer("MidLevelRequest/FindDocumentByUuid", mid(channel, Document=message("RDocumentResponse")(
        documents=[document(document_id)])))
    channel.answer("MidLevelRequest/FindStorageServiceForDocumentUuid", mid(channel, Id=message("RIdResponse")(
        ids=[OTHER_SERVICE])))
    channel.answer("RetrieveHostNameForServiceId", channel.message(OptionalMessage=message("ROptionalMessage")(
        message=channel.message(UuidMessage=message("RUuidMessage")(uuid=OTHER_SERVER)))))

    def other_storage(request):
        intent = request.message.WorkItemToService.work_item.StorageItem.intent
        result = message("RIntentResult")()
        if intent.WhichOneof("intent_type") == "GetDocumentUri":
            result.GetDocumentUri.uri = remote_uri
        else:
            result.DeleteTemporaryDocument.result = True
        return channel.message(WorkerDoneWork=message("RWorkerDoneWork")(
            work_done_item=message("RWorkDoneItem")(StorageItem=message("RStorageDoneItem")(Right=result)),
            delivery_info=message("RDeliveryInfo")(is_response=True)))

    channel.answer("WorkItemToService", other_storage)
    channel.answer("ChunkRequest", channel.serve_chunks(content, reply_id="../../escaped", **failing))
    return remote_uri


DOWNLOADS = {
    # name: (the intent, where the document ends up, the answer's check, the document's size)
    "retrieve from another storage": (
        lambda d: {"RetrieveDocument": message("RRetrieveDocumentIntent")(
            account_id=ACCOUNT, provider_id=3, document_id=d, only_active=True)},
        "temp",
        lambda done, path: local_path(done.Right.RetrieveDocument.uri) == path
        and done.Right.RetrieveDocument.document.document_id == path.name[:36],
        SIZE),
    "add from the server": (
        lambda d: {"AddDocumentFromServer": message("RAddDocumentFromServerIntent")(
            server_id=OTHER_SERVER, account_id=ACCOUNT, document=document(d),
            document_uri=f"file:///srv/other-storage/{d}.pdf")},
        "documents",
        lambda done, path: done.Right.AddDocument.primary_storage_id == STORAGE_UUID,
        6 * CHUNK_SIZE),
    "retrieve an empty document": (
        lambda d: {"RetrieveDocument": message("RRetrieveDocumentIntent")(
            account_id=ACCOUNT, provider_id=3, document_id=d, only_active=False)},
        "temp",
        lambda done, path: local_path(done.Right.RetrieveDocument.uri) == path,
        0),
}


@pytest.mark.parametrize("case", DOWNLOADS)
def test_a_document_is_downloaded_chunk_by_chunk_into_a_file_of_the_services_own(tmp_path, service, channel, case):
    make_intent, place, check, size = DOWNLOADS[case]
    content = content_of(size)
    document_id = str(uuid.uuid4())
    remote_uri = download_tables(channel, content, document_id)
    running = running_storage(tmp_path, service, channel)
    data = tmp_path / "data"

    done = storage_work(channel, "the storage answer", **make_intent(document_id))
    written = document_path(data / place, document_id)
    assert check(done, written), done
    assert written.read_bytes() == content
    assert stat.S_IMODE(written.stat().st_mode) == 0o600

    asked = channel.requests("ChunkRequest")
    assert [r.message.ChunkRequest.chunk_num for r in asked] == list(range(-(-size // CHUNK_SIZE) + 1))
    transfer = {r.message.ChunkRequest.id for r in asked}
    assert len(transfer) == 1 and uuid.UUID(transfer.pop()).version == 4
    assert {(r.target_host, r.message.ChunkRequest.uri) for r in asked} == {(OTHER_SERVER, remote_uri)}
    # Written only under the service's own names: the server's reply ids name nothing, and the download
    # itself is gone once the document is in place.
    assert not list(tmp_path.rglob("escaped"))
    assert files_under(data / "temp") == ([written.relative_to(data / "temp")] if place == "temp" else [])
    if place == "temp":
        # The other storage is told that its temporary copy may go.
        channel.wait_for(lambda: any(
            r.message.WorkItemToService.work_item.StorageItem.intent.HasField("DeleteTemporaryDocument")
            for r in channel.requests("WorkItemToService")), "the delete-temporary notice")
        notices = [r.message.WorkItemToService for r in channel.requests("WorkItemToService")]
        assert {n.service_id for n in notices} == {OTHER_SERVICE}
    code, _, _ = running.stop()
    assert code == 0


FAILED_DOWNLOADS = {
    # name: (how the server fails chunk 3, the download's error)
    "error chunk": ({"error_at": 3}, "IoError"),
    "unknown error code": ({"error_at": 3, "error": 7}, "Unknown"),
    "connection cut": ({"drop_at": 3}, "Channel receive error"),
}


@pytest.mark.parametrize("case", FAILED_DOWNLOADS)
def test_a_download_failing_midway_fails_the_retrieval_and_leaves_no_partial_file(tmp_path, service, channel, case):
    failing, error = FAILED_DOWNLOADS[case]
    document_id = str(uuid.uuid4())
    download_tables(channel, content_of(), document_id, **failing)
    running = running_storage(tmp_path, service, channel)
    data = tmp_path / "data"

    item = message("RWorkItemToService")(service_id=STORAGE_SERVICE, work_item=message("RWorkItem")(
        StorageItem=message("RStorageItem")(intent=message("RIntent")(RetrieveDocument=message(
            "RRetrieveDocumentIntent")(account_id=ACCOUNT, provider_id=3, document_id=document_id, only_active=True)))))
    path = channel.ask(channel.message(WorkItemToService=item))
    running.wait_for_record("error", TRANSFER, f"Download error: {error}")
    assert [r.message.ChunkRequest.chunk_num for r in channel.requests("ChunkRequest")] == [0, 1, 2, 3]
    if "drop_at" not in failing:
        channel.wait_for(lambda: channel.responses(path), "the storage answer")
    # A cut connection took the server's request with it: its answer may be lost, never a success.
    for reply in channel.responses(path):
        done = reply.message.WorkerDoneWork.work_done_item.StorageItem
        assert (done.WhichOneof("either"), done.Left.msg) == ("Left", "Error downloading file!"), done
    running.wait_for(lambda: files_under(data / "temp") == [], "the partial download removed")
    assert not list(tmp_path.rglob("escaped"))
    # Nothing was asked of the other storage after the failure: its copy is not released.
    notices = [r for r in channel.requests("WorkItemToService")
               if r.message.WorkItemToService.work_item.StorageItem.intent.HasField("DeleteTemporaryDocument")]
    assert not notices
    code, _, _ = running.stop()
    assert code == 0
