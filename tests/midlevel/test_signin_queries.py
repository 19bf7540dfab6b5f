"""The account and sign-in queries through the real `vortad run`: an app's password sign-in over the service's
IPC socket goes, in channel mode, to the print server's channel double as the account look-up, the provider
list and one authentication work item per service tried, each attempt audited. The double answers from its
table; each row of the test's table scripts one server and checks what the app gets and what the server saw."""

import sqlite3
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parents[1]))
sys.path.insert(0, str(Path(__file__).parents[1] / "serviceipc"))
sys.path.insert(0, str(Path(__file__).parents[1] / "startup"))
from fakeserver import FakeChannel  # noqa: E402
from fakeserver.pb import message  # noqa: E402
from ipc_service import Client, shared_dir  # noqa: E402
from service import Service  # noqa: E402

CLIENT = "3f2504e0-4f89-11d3-9a0c-0305e82c3301"
AUTH = "morvik::midlevel::authutil"
ACCOUNTS = "morvik::midlevel::accountutil"
REMOTING = "morvik::actor::remoting"
DOMAIN = "acme.example"
SECRET = "pw-Zq81"


@pytest.fixture
def channel(tmp_path):
    with FakeChannel(tmp_path / "channel", require_client_cert=True) as c:
        yield c


@pytest.fixture
def service(tmp_path, channel):
    """vortad run in channel mode, registered already, online with the double, its IPC socket shared."""
    socket_path = Path(shared_dir()) / "service.local"
    config = channel.client_config(tmp_path, tmp_path / "data", CLIENT,
                                   f'operation-mode = "Channel"\naccount-domain = "{DOMAIN}"\nlog-level = "trace"\n')
    running = Service(tmp_path, "-c", config, "--ipc-path", socket_path, env={"SSL_CERT_FILE": str(channel.ca_file)})
    running.socket = socket_path
    try:
        running.wait_for_record("info", REMOTING, "Hello exchange with ZEP server succeeded")
        running.wait_for_record("debug", "morvik::actor::dispatcher", "Started IPC service")
        yield running
    finally:
        running.kill()


def sign_in(service, user="anna@Acme.Example", password=SECRET):
    with Client(service.socket) as client:
        return client.ask({"Authenticate": ["gateway.invalid", DOMAIN, "Password", user, password]})


# --- the server's answers ---

def account(account_id=42, name="Acme"):
    return message("RAccount")(account_type=2, name=name, domain_names=["first.example", DOMAIN],
                               configuration="{}", node_id=4200, id=account_id)


def service_record(service_id):
    return message("RService")(name=f"auth {service_id}", service_type=2, configuration="{}", node_id=0,
                               id=service_id)


def provider(provider_id, services, kind=0, domains=()):
    return message("RAuthProvider")(name=f"provider {provider_id}", provider_type=kind, priority=0, active=True,
                                    services=[service_record(s) for s in services], configuration="{}",
                                    account_id=42, id=provider_id, domain_names=list(domains))


def midlevel(**response):
    return message("RRemoteDeliveryMessage")(MidLevelResponse=message("RMidLevelResponse")(**response))


def accounts(*records):
    return midlevel(Account=message("RAccountResponse")(accounts=list(records)))


def providers(*records):
    return midlevel(AuthProvider=message("RAuthProviderResponse")(providers=list(records)))


def server_error(text):
    return midlevel(Error=message("RMidLevelErrorResponse")(error=text))


def done(user_name=None, user_id=7):
    """The authentication done item of a service: with the user it found, or without one."""
    result = message("RAuthUserIntentResult")(account_id=42)
    if user_name is not None:
        result.result.CopyFrom(message("RAuthResult")(provider_id=3, user=message("RUser")(
            name=user_name, active=True, account_id=42, provider_id=3, id=user_id, created_date=0)))
    item = message("RWorkDoneItem")(AuthItem=message("RAuthenticationDoneItem")(
        Right=message("RIntentResult")(AuthUser=result)))
    worker = message("RWorkerDoneWork")(work_done_item=item, delivery_info=message("RDeliveryInfo")(is_response=True))
    return message("RRemoteDeliveryMessage")(WorkerDoneWork=worker)


def by_service(answers):
    """A work-item row that answers each service id with its own done item."""
    return lambda request: answers[request.message.WorkItemToService.service_id]


CASES = {
    "accepted by the local provider's service": dict(
        account=accounts(account()),
        providers=providers(provider(7, [70]), provider(3, [30], kind=1, domains=["other.org"])),
        services={70: done("anna"), 30: done("not me")},
        reply={"Success": [7, 42, 3, "anna", None]}, tried=[70], audited=2),
    "a service without the user moves on to the next provider": dict(
        account=accounts(account()),
        providers=providers(provider(5, [50, 51]), provider(2, [20])),
        services={20: done(None), 50: done("anna"), 51: done("never asked")},
        reply={"Success": [7, 42, 3, "anna", None]}, tried=[20, 50], audited=4),
    "nobody knows the user": dict(
        account=accounts(account()), providers=providers(provider(2, [20])), services={20: done(None)},
        reply={"Failure": 401}, tried=[20], audited=2),
    "no such account": dict(
        account=accounts(), providers=None, services={}, reply={"Failure": 404}, tried=[], audited=0),
    "the server's error report on the account": dict(
        account=server_error("database down"), providers=None, services={}, reply={"Failure": 500}, tried=[],
        audited=0),
    "a provider list of the wrong kind": dict(
        account=accounts(account()), providers=accounts(account()), services={}, reply={"Failure": 500}, tried=[],
        audited=0),
}


@pytest.mark.parametrize("name", list(CASES))
def test_a_password_sign_in_over_the_channel(service, channel, name):
    case = CASES[name]
    channel.answer("MidLevelRequest/FindAccountByDomainName", case["account"])
    if case["providers"] is not None:
        channel.answer("MidLevelRequest/GetAuthProviders", case["providers"])
    channel.answer("WorkItemToService", by_service(case["services"]))

    assert sign_in(service) == case["reply"]

    (lookup,) = channel.requests("MidLevelRequest/FindAccountByDomainName")
    request = lookup.message.MidLevelRequest
    assert request.FindAccountByDomainName.domain_name == DOMAIN
    assert request.event_context.server_id == CLIENT and request.event_context.source == "pcclient"
    listed = channel.requests("MidLevelRequest/GetAuthProviders")
    assert len(listed) == (0 if case["providers"] is None else 1)
    if listed:
        assert listed[0].message.MidLevelRequest.GetAuthProviders.account_id == 42

    work = [r.message.WorkItemToService for r in channel.requests("WorkItemToService")]
    assert [w.service_id for w in work] == case["tried"]
    for item in work:
        intent = item.work_item.AuthItem.intent.AuthUser
        assert intent.account_id == 42 and intent.account.id == 42
        assert intent.credentials.user_id == "anna@Acme.Example" and intent.credentials.secret == SECRET

    # The audit events are one-way and come after the answers: wait for them, then check whom they name.
    channel.wait_for(lambda: len(channel.requests("BatchAuditEvents")) >= case["audited"], "the audit events")
    events = [e for r in channel.requests("BatchAuditEvents") for e in r.message.BatchAuditEvents.events]
    assert len(events) == case["audited"]
    for event in events:
        requester = event.ActionEvent.base_data.event_context.UnAuthReq
        assert requester.requesting_user.user_id == "anna@Acme.Example"
        assert requester.requesting_user.requesting_user_type == 2
        assert requester.requesting_domain.domain == DOMAIN  # the account's last domain name
    # The secret reaches the server inside the work item only, never a log line.
    assert not any(SECRET in text for _, _, text in service.records())


def test_a_sign_in_the_server_accepted_is_kept_for_offline_sign_in_without_the_secret(service, channel, tmp_path):
    channel.answer("MidLevelRequest/FindAccountByDomainName", accounts(account()))
    channel.answer("MidLevelRequest/GetAuthProviders", providers(provider(7, [70])))
    channel.answer("WorkItemToService", by_service({70: done("anna")}))
    assert sign_in(service)["Success"][3] == "anna"
    # The sign-in is answered once the user and the password's verifier are filed (entry types 1 and 8, under
    # the account and the name the user gave); the password itself is nowhere in the file.
    service.stop()
    with sqlite3.connect(tmp_path / "data" / "cache.db") as db:
        rows = dict(((t, k), bytes(d)) for t, k, d in db.execute("SELECT entry_type, lookup_id, data FROM cache_entry"))
    user = message("RUser").FromString(rows[(1, "42/anna@Acme.Example")])
    assert (user.name, user.id) == ("anna", 7)
    assert (8, "42/anna@Acme.Example") in rows
    assert not any(SECRET.encode() in data for data in rows.values())
