"""A job through the real `vortad run`: the IPP endpoint spools it, document input finds the account, the user and
the queue at the print server's channel double, and the account's triggers, as the double's table lists them,
route it, hand it to another user and mail that user. What the chain did is seen at the double: the documents
saved and the e-mail handed to the message service."""

import json
import subprocess
from pathlib import Path

import pytest

from fakeserver import FakeChannel
from fakeserver.pb import message
from intake_service import session, start_intake

HERE = Path(__file__).parent
ACCOUNT, PROVIDER, AUTH_SERVICE, MAIL_SERVICE, PORT_ID = 5, 2, 30, 66, 12
CHAIN = "morvik::triggers::executor"


def filled(msg):
    """The message with every required field it lacks set to its default, so that it can be sent."""
    for field in msg.DESCRIPTOR.fields:
        if field.message_type is not None:
            if field.label == field.LABEL_REPEATED:
                for item in getattr(msg, field.name):
                    filled(item)
            elif msg.HasField(field.name) or field.label == field.LABEL_REQUIRED:
                filled(getattr(msg, field.name))
        elif field.label == field.LABEL_REQUIRED and not msg.HasField(field.name):
            setattr(msg, field.name, field.default_value)
    return msg


def make(kind, **fields):
    return filled(message(kind)(**fields))


def user(name, *details):
    return make("RUser", name=name, active=True, account_id=ACCOUNT, provider_id=PROVIDER, id=len(name),
                details=[make("RUserDetail", detail_type=kind, detail_data=data) for kind, data in details])


def trigger(ident, name, conditions, actions):
    def condition(subject, predicate, value, is_and=True):
        return make("RTriggerCondition", subject=subject, predicate=predicate, is_and=is_and,
                    param=make("RTriggerParam", param_type=1, value=value))
    return make("RTrigger", id=ident, name=name, active=True, account_id=ACCOUNT,
                conditions=[condition(*c) for c in conditions],
                actions=[make("RTriggerAction", action_type=kind, param=make("RTriggerParam", param_type=1, value=v))
                         for kind, v in actions])


# Subjects, predicates and actions by their codes.
USER_NAME, DOCUMENT_STATUS, DOCUMENT_ATTRIBUTE = 1, 3, 6
IS, IS_NOT = 0, 1
SET_ATTRIBUTE, ASSIGN, SEND_EMAIL = 5, 7, 9

TRIGGERS = [
    # A new job of jdoe is routed to floor 2 (once: the condition stops holding after the action) ...
    trigger(1, "route", [(DOCUMENT_STATUS, IS, "5"), (USER_NAME, IS, "jdoe.print"),
                         (DOCUMENT_ATTRIBUTE, IS_NOT, "route=floor2")], [(SET_ATTRIBUTE, "route=floor2")]),
    # ... then handed to bob, whom the next trigger mails.
    trigger(2, "hand over", [(DOCUMENT_ATTRIBUTE, IS, "route=floor2"), (USER_NAME, IS, "jdoe.print")],
            [(ASSIGN, f"bob#{PROVIDER}")]),
    trigger(3, "tell bob", [(USER_NAME, IS, "bob")], [(SEND_EMAIL, "3:4")]),
]


def work_done(item_kind, result):
    done = message("RWorkDoneItem")()
    getattr(done, item_kind).Right.CopyFrom(result)
    return make("RWorkerDoneWork", work_done_item=done, delivery_info=make("RDeliveryInfo", is_response=True))


def answer_work(channel):
    """The authentication service knows jdoe.print and bob; the message service takes every e-mail."""
    def answer(request):
        work = request.message.WorkItemToService
        if work.work_item.WhichOneof("item_type") == "MessageItem":
            result = make("RIntentResult", MessageSend=make("RMessageSendIntentResult", account_id=ACCOUNT, result=True))
            return channel.message(WorkerDoneWork=work_done("MessageItem", result))
        name = "bob" if "bob" in str(work) else "jdoe.print"
        found = user(name, (1, f"{name}@acme.example")) if name == "bob" else user(name)
        result = make("RIntentResult", AuthUser=make("RAuthUserIntentResult", account_id=ACCOUNT,
                                                      result=make("RAuthResult", provider_id=PROVIDER, user=found)))
        return channel.message(WorkerDoneWork=work_done("AuthItem", result))
    return answer


def midlevel(channel, **member):
    return channel.message(MidLevelResponse=make("RMidLevelResponse", **member))


def script(channel):
    account = make("RAccount", id=ACCOUNT, name="Acme", domain_names=["acme.example"], configuration="{}")
    auth_service = make("RService", id=AUTH_SERVICE, name="directory", service_type=2)
    provider = make("RAuthProvider", id=PROVIDER, name="local", provider_type=0, active=True, account_id=ACCOUNT,
                    configuration="{}", services=[auth_service])
    port = make("RInputPort", id=PORT_ID, name="Reception", port_type=1, configuration="{}")
    template = make("RTemplateConfig", id=3, account_id=ACCOUNT, topic="Handed over", configuration=(
        '{"subject":"{{documentname}} for {{username}}","bodyText":"{{documentname}}",'
        '"bodyHtml":"<p>{{documentname}}</p>"}'))
    mail_service = make("RService", id=MAIL_SERVICE, name="mail", service_type=8)
    messaging = make("RMessagingConfig", id=4, account_id=ACCOUNT, config_name="smtp", configuration="{}",
                     services=[mail_service])
    channel.answer("MidLevelRequest/GetServices", midlevel(channel, Service=make("RServiceResponse")))
    channel.answer("MidLevelRequest/FindAccountByDomainName", midlevel(channel, Account=make("RAccountResponse",
                                                                                            accounts=[account])))
    channel.answer("MidLevelRequest/FindAccountById", midlevel(channel, Account=make("RAccountResponse",
                                                                                    accounts=[account])))
    channel.answer("MidLevelRequest/GetAuthProviders", midlevel(channel, AuthProvider=make(
        "RAuthProviderResponse", providers=[provider])))
    channel.answer("WorkItemToService", answer_work(channel))
    channel.answer("ObjectTreeFinderRequest", channel.message(ObjectTreeFinderResponse=make(
        "RObjectTreeFinderResponseMsg", InputPort=make("RInputPortResponse", ports=[port]))))
    channel.answer("MidLevelRequest/GetTriggers", midlevel(channel, Trigger=make("RTriggerResponse",
                                                                                triggers=TRIGGERS)))
    channel.answer("MidLevelRequest/SaveDocument", midlevel(channel, BoolResult=make("RBooleanResponse", result=True)))
    channel.answer("MidLevelRequest/FindTemplateConfigById", midlevel(channel, TemplateConfig=make(
        "RTemplateConfigResponse", configs=[template])))
    channel.answer("MidLevelRequest/FindMessagingConfigById", midlevel(channel, MessagingConfig=make(
        "RMessagingConfigResponse", configs=[messaging])))


@pytest.fixture
def channel(tmp_path):
    with FakeChannel(tmp_path / "channel", require_client_cert=True) as c:
        yield c


def test_a_job_runs_the_accounts_triggers_and_the_outcome_reaches_the_server(tmp_path, channel):
    script(channel)
    service = start_intake(tmp_path, [session("jdoe")], channel=channel)
    try:
        document = tmp_path / "q3.pdf"
        document.write_bytes(b"%PDF-1.7\n%%EOF\n")
        done = subprocess.run(["ipptool", "-t", "-f", str(document), "-d", "owner=jdoe", "-d",
                               "title=<b>Q3</b>", f"ipp://127.0.0.1:{service.web_port}/ipp/{PORT_ID}",
                               str(HERE / "trigger-job.test")], capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stdout + done.stderr
        channel.wait_for(lambda: mails(channel), "the e-mail at the message service")
        service.wait_for(lambda: any(r[:2] == ("debug", "morvik::actor::documentinput") and
                                     r[2].startswith("Processing result: Ok") for r in service.records()),
                         "the job's end")
        assert ("debug", CHAIN, f"Executing trigger chain for account {ACCOUNT}: 3 triggers") in service.records()

        routed, assigned = [r.message.MidLevelRequest.SaveDocument.document for r in
                            channel.requests("MidLevelRequest/SaveDocument")]
        assert routed.document_name == "<b>Q3</b>"
        assert json.loads(routed.document_details.metadata)["route"] == "floor2"
        assert routed.document_details.user_name == "jdoe.print"
        assert (assigned.document_details.user_name, assigned.document_details.provider_id) == ("bob", PROVIDER)
        assert json.loads(assigned.document_details.metadata)["route"] == "floor2"

        [mail] = mails(channel)
        assert mail.service_id == MAIL_SERVICE
        sent = mail.work_item.MessageItem.intent.EmailMessageSend
        assert (sent.account_id, sent.config_id) == (ACCOUNT, 4)
        assert [(r.name, r.address) for r in sent.recipients] == [("bob", "bob@acme.example")]
        direct = sent.info.DirectEmail
        # The job's own name is outside text: escaped in the HTML body, as it is in the subject and the text.
        assert direct.subject == "<b>Q3</b> for bob"
        assert direct.body_text == "<b>Q3</b>"
        assert direct.body_html == "<p>&lt;b&gt;Q3&lt;/b&gt;</p>"
        assert not list((tmp_path / "data" / "temp").iterdir()), "the job file is removed at the end"
        code, _, _ = service.stop()
        assert code == 0
    finally:
        service.kill()


def mails(channel):
    return [r.message.WorkItemToService for r in channel.requests("WorkItemToService")
            if r.message.WorkItemToService.work_item.WhichOneof("item_type") == "MessageItem"]
