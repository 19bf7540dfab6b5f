"""acme.example at the print server's channel double: the organisation of the print road, which the end-to-end
scenarios (road_peers.py) and `make run` (scripts/local_road.py) both script.

    organisation = Organisation(printer_uri, password="s3cret")   # no password: every sign-in is accepted
    organisation.script(channel)                                   # a FakeChannel's answer rows

The account acme.example, its sign-in provider, the user ann, the service's own storage and document-output
services, one input port "Lab" whose output port prints by IPP to the printer, and two rules: a new job is stored,
a stored job is printed on the input port's output port. The double keeps the documents the service saves
(``documents``, by uuid) and finds them again.
"""

from fakeserver.pb import make, message

# The account's settings: documents stored in the clear (encrypted storage would need the account's keys).
ACCOUNT_CONFIG = ('{"applicationName":"Vizid","locale":"en-US","defaultPaperSize":"A4","strictDomain":false,'
                  '"pkixConfig":{"certificatePolicy":0,"trustAllClients":false,"enableOcsp":false,"ocspUrl":""},'
                  '"encryptionConfig":{"storageEncryption":false,"keyRetentionPeriod":0,"keyRotationPeriod":0}}')
STORAGE_UUID = "0c6e3a52-9d1f-4b7a-8e2c-5f4d3b2a1908"
DOMAIN = "acme.example"
PASSWORD_CREDENTIALS = 0  # RUserCredentials.Password


# Trigger codes: the document's status as subject, "is" as predicate; the statuses received and stored; the
# output and store actions.
DOCUMENT_STATUS, IS, RECEIVED, STORED, OUTPUT, STORE = 3, 0, "5", "9", 0, 6
ASSOCIATED_OUTPUT_PORT = "(Associated output port)"


class Organisation:
    """acme.example as the print server knows it. ``printer_configuration`` is the output port's printer
    configuration (JSON text) and may be changed before the job."""

    ACCOUNT, PROVIDER, AUTH_SERVICE, INPUT_PORT, OUTPUT_PORT, LOCATION = 5, 3, 30, 41, 77, 4
    STORAGE_SERVICE, OUTPUT_SERVICE = 60, 61
    USER = "ann"

    def __init__(self, printer_uri, output_type=2, password=None):
        self.printer_uri = printer_uri
        self.output_type = output_type
        self.password = password  # ann's, for a password sign-in; None takes any
        self.documents = {}  # the documents the service saved, by uuid: the server's database

    def printer_configuration(self):
        return (f'{{"protocol":1,"outputType":{self.output_type},"printUrl":"{self.printer_uri}",'
                '"reverseFinisher":false,"deviceSerial":"SN-1","monoDevice":false}')

    def account(self):
        return make("RAccount", id=self.ACCOUNT, name="Acme", domain_names=[DOMAIN], configuration=ACCOUNT_CONFIG)

    def identity_provider(self):
        # A client sign-in provider of the Microsoft kind: the service's identity-provider settings point it
        # at the local OpenID provider.
        service = make("RService", id=self.AUTH_SERVICE, name="directory", service_type=2)
        return make("RAuthProvider", id=self.PROVIDER, name="sign-in", provider_type=4, active=True,
                    account_id=self.ACCOUNT, configuration='{"identityProviderType":0,"customApplicationId":""}',
                    domain_names=[DOMAIN], services=[service])

    def user(self):
        return make("RUser", name=self.USER, active=True, account_id=self.ACCOUNT, provider_id=self.PROVIDER, id=7,
                    details=[make("RUserDetail", detail_type=1, detail_data=f"{self.USER}@{DOMAIN}")])

    def output_port(self):
        return make("ROutputPort", id=self.OUTPUT_PORT, name="Lab printer", address=self.printer_uri, port_type=1,
                    configuration=self.printer_configuration(),
                    details=make("ROutputPortDetails", PrinterDetails=make("RPrinterDetails", vendor="Other")))

    def input_port(self):
        return make("RInputPort", id=self.INPUT_PORT, name="Lab", port_type=1, configuration="{}",
                    output_port=self.output_port())

    def accepts(self, credentials):
        """Whether the directory signs these credentials in as ann: a password sign-in needs hers, when she has
        one; any other kind (the OpenID provider's token) has been checked by its provider."""
        if self.password is None or credentials.creds_type != PASSWORD_CREDENTIALS:
            return True
        return (credentials.user_id, credentials.secret) == (self.USER, self.password)

    def triggers(self):
        """A new job is stored on the service (document output prints stored documents), then printed on the
        input port's output port; each action's status change ends its trigger's match."""
        def trigger(ident, name, status, action_type, value):
            condition = make("RTriggerCondition", subject=DOCUMENT_STATUS, predicate=IS, is_and=True,
                             param=make("RTriggerParam", param_type=1, value=status))
            action = make("RTriggerAction", action_type=action_type, param=make("RTriggerParam", param_type=1,
                                                                               value=value))
            return make("RTrigger", id=ident, name=name, active=True, account_id=self.ACCOUNT,
                        conditions=[condition], actions=[action])
        return [trigger(1, "keep new jobs", RECEIVED, STORE, ""),
                trigger(2, "print at the lab", STORED, OUTPUT, ASSOCIATED_OUTPUT_PORT)]

    def script(self, channel):
        def midlevel(**member):
            return channel.message(MidLevelResponse=make("RMidLevelResponse", **member))

        def work_done(request):
            done = message("RWorkDoneItem")()
            credentials = request.message.WorkItemToService.work_item.AuthItem.intent.AuthUser.credentials
            if self.accepts(credentials):
                result = make("RIntentResult", AuthUser=make("RAuthUserIntentResult", account_id=self.ACCOUNT,
                                                              result=make("RAuthResult", provider_id=self.PROVIDER,
                                                                          user=self.user())))
            else:  # the provider knows no such user: the sign-in is refused
                result = make("RIntentResult", AuthUser=make("RAuthUserIntentResult", account_id=self.ACCOUNT))
            done.AuthItem.Right.CopyFrom(result)
            return channel.message(WorkerDoneWork=make("RWorkerDoneWork", work_done_item=done,
                                                       delivery_info=make("RDeliveryInfo", is_response=True)))

        def object_tree(request):
            # Asked for the input port by id, or for the ports the user may print to: the one input port.
            return channel.message(ObjectTreeFinderResponse=make(
                "RObjectTreeFinderResponseMsg", InputPort=make("RInputPortResponse", ports=[self.input_port()])))

        def save(request):
            asked = request.message.MidLevelRequest
            document = getattr(asked, asked.WhichOneof("request_type")).document
            self.documents[document.document_id.lower()] = document
            return midlevel(BoolResult=make("RBooleanResponse", result=True))

        def find_document(request):
            wanted = request.message.MidLevelRequest.FindDocumentByUuid.uuid.lower()
            found = [self.documents[wanted]] if wanted in self.documents else []
            return midlevel(Document=make("RDocumentResponse", documents=found))

        accounts = midlevel(Account=make("RAccountResponse", accounts=[self.account()]))
        # The service's own services: its storage keeps the jobs the rules store.
        channel.answer("MidLevelRequest/GetServices", lambda _: midlevel(Service=make("RServiceResponse", services=[
            make("RService", id=self.STORAGE_SERVICE, name="local storage", service_type=5),
            make("RService", id=self.OUTPUT_SERVICE, name="document output", service_type=4)])))
        channel.answer("MidLevelRequest/FindStorageForService", lambda _: midlevel(Storage=make(
            "RStorageResponse", storages=[make("RStorage", id=8, name="local", storage_type=0, uuid=STORAGE_UUID,
                                               configuration="{}", server_id=1)])))
        channel.answer("MidLevelRequest/CreateTagGroup", lambda _: midlevel(TagGroup=make(
            "RTagGroupResponse", groups=[make("RTagGroup", id=len(self.documents) + 1, group_name="jobs")])))
        for kind in ("AddDocument", "UpdateDocument", "SaveDocument"):
            channel.answer(f"MidLevelRequest/{kind}", save)
        channel.answer("MidLevelRequest/FindDocumentByUuid", find_document)
        channel.answer("MidLevelRequest/FindStorageServiceForDocumentUuid", lambda _: midlevel(Id=make(
            "RIdResponse", ids=[self.STORAGE_SERVICE])))
        for kind in ("SetDocumentStatus", "SetDocumentOutputPort"):
            channel.answer(f"MidLevelRequest/{kind}", lambda _: midlevel(BoolResult=make("RBooleanResponse",
                                                                                        result=True)))
        channel.answer("MidLevelRequest/FindAccountByDomainName", lambda _: accounts)
        channel.answer("MidLevelRequest/FindAccountById", lambda _: accounts)
        channel.answer("MidLevelRequest/GetAuthProviders", lambda _: midlevel(AuthProvider=make(
            "RAuthProviderResponse", providers=[self.identity_provider()])))
        channel.answer("MidLevelRequest/FindLocations", lambda _: midlevel(Location=make(
            "RLocationResponse", locations=[make("RLocation", id=self.LOCATION, account_id=self.ACCOUNT)])))
        channel.answer("WorkItemToService", work_done)
        channel.answer("ObjectTreeFinderRequest", object_tree)
        channel.answer("MidLevelRequest/GetTriggers", lambda _: midlevel(Trigger=make(
            "RTriggerResponse", triggers=self.triggers())))
