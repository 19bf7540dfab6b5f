"""Requests through the real actors of `vortad run` against the print server's channel double: the service
master's registration run (an Ask of the service list, answered, never answered, answered twice or with the
wrong kind; then the one-way RegisterServices), and the server's own requests answered by the dispatcher.
The waits are shortened through the test builds' VORTA_TEST_CHANNEL_TIMINGS ("ask" caps every Ask's wait)."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))
from fakeserver.pb import message  # noqa: E402
from test_remoting import CLIENT, TIMINGS, channel, count, service, start, wait_online  # noqa: E402,F401

PRIMARY = "00000008-0008-0008-0008-000000000008"
MASTER = "morvik::actor::servicemaster"
REMOTING = "morvik::actor::remoting"
SERVICES = "MidLevelRequest/GetServices"


def services_answer(channel, *services):
    listed = message("RMidLevelResponse")()
    for ident, kind in services:
        listed.Service.services.add(name=f"service {ident}", service_type=kind, configuration="", node_id=1, id=ident)
    return channel.message(MidLevelResponse=listed)


def test_the_registration_run_asks_for_the_services_and_registers_them(tmp_path, service, channel):
    channel.answer(SERVICES, services_answer(channel, (12, 5), (15, 4)))
    running = start(tmp_path, service, channel)
    channel.wait_for(lambda: channel.requests("RegisterServices"), "the registration")
    asked = channel.requests(SERVICES)
    assert len(asked) == 1
    request = asked[0]
    assert request.target_host == PRIMARY and request.target_actor_path == "akka://ZEP/dummy"
    assert request.sender_host == CLIENT and not request.is_response
    assert request.sender_actor_path.startswith("akka://ZEP/") and len(request.sender_actor_path) == 11 + 36
    assert request.message.MidLevelRequest.GetServices.server_uuid == CLIENT
    registered = channel.requests("RegisterServices")[0]
    assert list(registered.message.RegisterServices.service_ids) == [12, 15]
    assert registered.message.RegisterServices.sender_host == CLIENT
    assert registered.sender_host == CLIENT and registered.sender_actor_path != request.sender_actor_path
    running.wait_for_record("debug", MASTER, "Provisioning service 15: DocumentOutput")
    assert count(running, "debug", "Registering services: [12, 15]", MASTER) == 1
    assert count(running, "debug", "Provisioning service 12: Storage", MASTER) == 1
    assert count(running, "trace", "Waiting for response for max 300 sec", REMOTING) == 1
    code, _, _ = running.stop()
    assert code == 0


def test_an_ask_never_answered_times_out_and_rebuilds_the_connection(tmp_path, service, channel):
    channel.answer(SERVICES)  # no answer
    running = start(tmp_path, service, channel, timings=TIMINGS + ",ask=1500")
    channel.wait_for(lambda: len(channel.requests(SERVICES)) >= 2, "the service list asked again")
    first = channel.requests(SERVICES)[0].sender_actor_path
    running.wait_for_record("error", REMOTING, f"Request for {first} timed out!")
    assert count(running, "debug", "Not receiving timely response from remote server, reconnecting", REMOTING) >= 1
    assert channel.connections >= 2 and len(channel.hellos) >= 2
    assert not channel.requests("RegisterServices")
    code, _, _ = running.stop()
    assert code == 0


@pytest.mark.parametrize("case", ["twice", "wrong kind"])
def test_an_ask_answered_twice_or_with_the_wrong_kind(tmp_path, service, channel, case):
    services = services_answer(channel, (12, 5))
    if case == "twice":
        channel.answer(SERVICES, services, services)
    else:
        channel.answer(SERVICES, channel.message(UnsupportedRemoteMessage=message("RUnsupportedRemoteMessage")(
            violating_message="GetServices")))
    running = start(tmp_path, service, channel)
    if case == "twice":
        running.wait_for_record("warn", REMOTING, "Unexpected response for something we didn't ask!")
        channel.wait_for(lambda: channel.requests("RegisterServices"), "the registration")
        assert count(running, "warn", "Unexpected response for something we didn't ask!", REMOTING) == 1
        running.wait_for_record("debug", MASTER, "Provisioning service 12: Storage")
    else:
        running.wait_for_record("error", MASTER, "Invalid response!")
        assert not channel.requests("RegisterServices")
    assert channel.connections == 1 and len(channel.requests(SERVICES)) == 1
    code, _, _ = running.stop()
    assert code == 0


def test_the_servers_requests_are_answered_by_the_dispatcher(tmp_path, service, channel):
    channel.answer(SERVICES, services_answer(channel))
    running = start(tmp_path, service, channel)
    wait_online(running)
    shared = tmp_path / "data" / "temp" / "shared.txt"
    shared.parent.mkdir(parents=True, exist_ok=True)
    shared.write_bytes(b"chunk of a shared file")
    unsupported_work = message("RWorkItemToService")(service_id=15, work_item=message("RWorkItem")(
        DocumentOutputItem=message("RDocumentOutputItem")(intent=message("RIntent")(
            DeleteTemporaryDocument=message("RDeleteTemporaryDocumentIntent")(document_id=CLIENT)))))
    # A temporary copy the storage service is told to remove, as the server does once it has the document.
    leftover_id = "5a5a5a5a-0000-4000-8000-00000000abcd"
    leftover = tmp_path / "data" / "temp" / leftover_id[:2] / f"{leftover_id}.content"
    leftover.parent.mkdir(parents=True, exist_ok=True)
    leftover.write_bytes(b"left over")
    storage_work = message("RWorkItemToService")(service_id=12, work_item=message("RWorkItem")(
        StorageItem=message("RStorageItem")(intent=message("RIntent")(
            DeleteTemporaryDocument=message("RDeleteTemporaryDocumentIntent")(document_id=leftover_id)))))
    asked = {
        # name: (request message, what the answer must be; None: no answer)
        "work item of no supported kind": (channel.message(WorkItemToService=unsupported_work), None),
        "storage work item": (channel.message(WorkItemToService=storage_work),
                              lambda m: m.WorkerDoneWork.work_done_item.StorageItem.Right.DeleteTemporaryDocument.result),
        "server info": (channel.message(RetrieveServerInfo=message("RRetrieveServerInfo")(target_server_uuid=CLIENT)),
                        lambda m: m.ServerInfoResponse.server_info.product == "vorta-client"),
        "cache preferences": (channel.message(RetrieveCachePrefs=message("RRetrieveCachePrefs")()),
                              lambda m: (m.OptionalMessage.message.Prefs.path, m.OptionalMessage.message.Prefs.config)
                              == (".", "enabled=no\ncache-data-for=2d")),
        "mid-level request": (channel.message(MidLevelRequest=message("RMidLevelRequest")(
            FindAccountById=message("RFindAccountByIdRequest")(account_id=7))),
            lambda m: m.UnsupportedRemoteMessage.violating_message == "Not implemented yet!"),
        "chunk of a shared file": (channel.message(ChunkRequest=message("RChunkRequest")(id="t1", chunk_num=0,
                                                                                 uri=f"file://{shared}")),
                                   lambda m: m.ChunkResponse.Data.data == b"chunk of a shared file"),
        "chunk of a private file": (channel.message(ChunkRequest=message("RChunkRequest")(id="t2", chunk_num=0,
                                                                                  uri=str(tmp_path / "vortad.toml"))),
                                    lambda m: m.ChunkResponse.WhichOneof("result") == "Error"),
    }
    paths = {name: channel.ask(request) for name, (request, _) in asked.items()}
    answered = [name for name, (_, check) in asked.items() if check]
    channel.wait_for(lambda: all(channel.responses(paths[name]) for name in answered), "the answers")
    for name, (_, check) in asked.items():
        replies = channel.responses(paths[name])
        if check is None:
            assert not replies, name
            continue
        assert len(replies) == 1, name
        reply = replies[0]
        assert reply.is_response and reply.sender_host == CLIENT, name
        assert check(reply.message), (name, reply.message)
    running.wait_for_record("error", MASTER, "Unsupported work item!")
    assert not leftover.exists()
    code, _, _ = running.stop()
    assert code == 0
