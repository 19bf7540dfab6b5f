/*
 * Converts intents, the requests to authenticate a user, to print, store, fetch or delete
 * documents or to send email, between domain structs and wire messages. Intent is the entry point
 * both ways: it switches on the kind and hands the payload to the matching struct's from_wire or
 * to_wire, which converts nested values such as the document or the credentials in turn. No
 * from_wire here reports an error, so what a message lacks has to become some default value. A
 * field added to a struct needs a line in both directions, or it is lost on the way.
 */
#include "domain/model/intents.h"

#include "domain/model/lists.h"
#include "domain/model/wire_values.h"

namespace domain {

// The provider id is read from inside the wire credentials and held beside the domain credentials;
// to_wire puts it back in the same place. A credentials.provider_id of 3 reads as ProviderId(3).
AuthUserIntent AuthUserIntent::from_wire(const pb::RAuthUserIntent& wire) {
    return AuthUserIntent{
        .account_id = AccountId(wire.account_id),
        .credentials = LoginCredentials::from_wire(wire.credentials),
        .account = map_optional(wire.account, &Account::from_wire),
        .provider_id = map_optional(wire.credentials.provider_id, [](std::int32_t id) { return ProviderId(id); }),
    };
}

pb::RAuthUserIntent AuthUserIntent::to_wire() const {
    pb::RAuthUserIntent wire;
    wire.account_id = account_id.value;
    wire.credentials = credentials.to_wire();
    // This has to follow the assignment of the whole credentials message, which would otherwise
    // replace the provider id. It also overrides any provider id the converted credentials bring
    // along, so the intent's own one decides what is sent.
    wire.credentials.provider_id = map_optional(provider_id, [](ProviderId id) { return id.value; });
    wire.account = map_optional(account, &Account::to_wire);
    return wire;
}

// The port of a print intent that names none: a default OutputPort with just its type, Dummy, and
// its printer vendor set.
OutputPort PrintOutputIntent::default_output_port() {
    OutputPort port;
    port.port_type = OutputPortType::Dummy;
    port.details.vendor = PrinterVendor::Quorvane;
    return port;
}

// The output port is optional in the message. It is tested before it is dereferenced, and
// default_output_port() fills the gap, so the domain intent holds a port in both cases.
PrintOutputIntent PrintOutputIntent::from_wire(const pb::RPrintOutputIntent& wire) {
    return PrintOutputIntent{
        .account_id = AccountId(wire.account_id),
        .document = Document::from_wire(wire.document),
        .output_port = wire.output_port ? OutputPort::from_wire(*wire.output_port) : default_output_port(),
        .options = PrintOutputOptions::from_wire(wire.print_output_options),
        .with_result = wire.with_result,
    };
}

pb::RPrintOutputIntent PrintOutputIntent::to_wire() const {
    pb::RPrintOutputIntent wire;
    wire.account_id = account_id.value;
    wire.document = document.to_wire();
    // Written even when the message that was read had no port: the default then goes out as an
    // explicit Dummy port, so reading and writing back does not reproduce such a message.
    wire.output_port = output_port.to_wire();
    wire.print_output_options = options.to_wire();
    wire.with_result = with_result;
    return wire;
}

// The account and provider ids are wrapped without a range check, so 0 or a negative number passes
// through as it came. The document id needs a conversion, uuid_or_nil here and uuid_to_wire on the
// way back.
RetrieveDocumentIntent RetrieveDocumentIntent::from_wire(const pb::RRetrieveDocumentIntent& wire) {
    return RetrieveDocumentIntent{
        .account_id = AccountId(wire.account_id),
        .provider_id = ProviderId(wire.provider_id),
        .document_id = uuid_or_nil(wire.document_id),
        .only_active = wire.only_active,
    };
}

pb::RRetrieveDocumentIntent RetrieveDocumentIntent::to_wire() const {
    pb::RRetrieveDocumentIntent wire;
    wire.account_id = account_id.value;
    wire.provider_id = provider_id.value;
    wire.document_id = uuid_to_wire(document_id);
    wire.only_active = only_active;
    return wire;
}

AddDocumentIntent AddDocumentIntent::from_wire(const pb::RAddDocumentIntent& wire) {
    return AddDocumentIntent{
        .account_id = AccountId(wire.account_id),
        .document = Document::from_wire(wire.document),
        .source_document_uri = wire.source_document_uri,
    };
}

pb::RAddDocumentIntent AddDocumentIntent::to_wire() const {
    pb::RAddDocumentIntent wire;
    wire.account_id = account_id.value;
    wire.document = document.to_wire();
    wire.source_document_uri = source_document_uri;
    return wire;
}

// Close to AddDocumentIntent, but the URI is document_uri on both sides, not source_document_uri,
// so a template that goes by field names, like the pair below, would not fit both.
UpdateDocumentIntent UpdateDocumentIntent::from_wire(const pb::RUpdateDocumentIntent& wire) {
    return UpdateDocumentIntent{
        .account_id = AccountId(wire.account_id),
        .document = Document::from_wire(wire.document),
        .document_uri = wire.document_uri,
    };
}

pb::RUpdateDocumentIntent UpdateDocumentIntent::to_wire() const {
    pb::RUpdateDocumentIntent wire;
    wire.account_id = account_id.value;
    wire.document = document.to_wire();
    wire.document_uri = document_uri;
    return wire;
}

namespace {

// The adding and the updating intent from another server have the same fields on both sides.
template <class Domain, class Wire>
Domain from_server_from_wire(const Wire& wire) {
    // Designated initializers must follow the order of declaration, so both intents have to
    // declare these four members in this order, and a renamed member in either one stops the
    // build.
    return Domain{
        .server_id = uuid_or_nil(wire.server_id),
        .account_id = AccountId(wire.account_id),
        .document = Document::from_wire(wire.document),
        .document_uri = wire.document_uri,
    };
}

// The result type comes first because it cannot be deduced and the caller names it; Domain follows
// from the argument. The template above has its parameters the other way round for the same
// reason.
template <class Wire, class Domain>
Wire from_server_to_wire(const Domain& intent) {
    Wire wire;
    wire.server_id = uuid_to_wire(intent.server_id);
    wire.account_id = intent.account_id.value;
    wire.document = intent.document.to_wire();
    wire.document_uri = intent.document_uri;
    return wire;
}

}  // namespace

AddDocumentFromServerIntent AddDocumentFromServerIntent::from_wire(const pb::RAddDocumentFromServerIntent& wire) {
    return from_server_from_wire<AddDocumentFromServerIntent>(wire);
}

pb::RAddDocumentFromServerIntent AddDocumentFromServerIntent::to_wire() const {
    return from_server_to_wire<pb::RAddDocumentFromServerIntent>(*this);
}

UpdateDocumentFromServerIntent UpdateDocumentFromServerIntent::from_wire(
    const pb::RUpdateDocumentFromServerIntent& wire) {
    return from_server_from_wire<UpdateDocumentFromServerIntent>(wire);
}

pb::RUpdateDocumentFromServerIntent UpdateDocumentFromServerIntent::to_wire() const {
    return from_server_to_wire<pb::RUpdateDocumentFromServerIntent>(*this);
}

GetDocumentUriIntent GetDocumentUriIntent::from_wire(const pb::RGetDocumentUriIntent& wire) {
    return GetDocumentUriIntent{
        .account_id = AccountId(wire.account_id),
        .document_id = uuid_or_nil(wire.document_id),
    };
}

pb::RGetDocumentUriIntent GetDocumentUriIntent::to_wire() const {
    pb::RGetDocumentUriIntent wire;
    wire.account_id = account_id.value;
    wire.document_id = uuid_to_wire(document_id);
    return wire;
}

// Carries the whole document, where GetDocumentUriIntent has just the id. Received is the fallback
// handed to enum_or for the status.
DeleteDocumentIntent DeleteDocumentIntent::from_wire(const pb::RDeleteDocumentIntent& wire) {
    return DeleteDocumentIntent{
        .account_id = AccountId(wire.account_id),
        .document = Document::from_wire(wire.document),
        .status = enum_or(wire.status, DocumentStatus::Received),
    };
}

pb::RDeleteDocumentIntent DeleteDocumentIntent::to_wire() const {
    pb::RDeleteDocumentIntent wire;
    wire.account_id = account_id.value;
    wire.document = document.to_wire();
    wire.status = enum_to_wire(status);
    return wire;
}

// The one intent here without an account: the document id is all that identifies its target.
DeleteTemporaryDocumentIntent DeleteTemporaryDocumentIntent::from_wire(const pb::RDeleteTemporaryDocumentIntent& wire) {
    return DeleteTemporaryDocumentIntent{.document_id = uuid_or_nil(wire.document_id)};
}

pb::RDeleteTemporaryDocumentIntent DeleteTemporaryDocumentIntent::to_wire() const {
    pb::RDeleteTemporaryDocumentIntent wire;
    wire.document_id = uuid_to_wire(document_id);
    return wire;
}

EmailAddress EmailAddress::from_wire(const pb::REmailAddress& wire) {
    return EmailAddress{.name = wire.name, .address = wire.address};
}

pb::REmailAddress EmailAddress::to_wire() const {
    pb::REmailAddress wire;
    wire.name = name;
    wire.address = address;
    return wire;
}

EmailType EmailType::from_wire(const pb::REmailInfo& wire) {
    const auto& info = wire.email_info_type;
    // At most one member of the union is set and the accessors of the others give null, so the
    // order of these two tests does not matter.
    if (const auto* direct = info.direct_email())
        return Direct{.subject = direct->subject, .body_text = direct->body_text, .body_html = direct->body_html};
    if (const auto* from_template = info.template_email())
        return Template{.template_id = TemplateConfigId(from_template->template_id), .context = from_template->context};
    // With neither kind of content the message still reads, as a default-constructed EmailType.
    return EmailType();
}

pb::REmailInfo EmailType::to_wire() const {
    pb::REmailInfo wire;
    if (const auto* direct = std::get_if<Direct>(this)) {
        // The call makes this the union's member and returns a reference to it. With a plain auto
        // a copy would be filled and then dropped, and the message would go out with empty fields.
        auto& out = wire.email_info_type.set_direct_email();
        out.subject = direct->subject;
        out.body_text = direct->body_text;
        out.body_html = direct->body_html;
    } else if (const auto* from_template = std::get_if<Template>(this)) {
        auto& out = wire.email_info_type.set_template_email();
        out.template_id = from_template->template_id.value;
        out.context = from_template->context;
    }
    return wire;
}

EmailMessageSendIntent EmailMessageSendIntent::from_wire(const pb::REmailMessageSendIntent& wire) {
    return EmailMessageSendIntent{
        .account_id = AccountId(wire.account_id),
        .message_config_id = MessagingConfigId(wire.config_id),
        .recipients = map_list(wire.recipients, &EmailAddress::from_wire),
        .email_type = EmailType::from_wire(wire.info),
    };
}

pb::REmailMessageSendIntent EmailMessageSendIntent::to_wire() const {
    pb::REmailMessageSendIntent wire;
    wire.account_id = account_id.value;
    wire.config_id = message_config_id.value;
    wire.recipients = map_list(recipients, &EmailAddress::to_wire);
    wire.info = email_type.to_wire();
    return wire;
}

// Each accessor yields a pointer that is valid for its own kind only, so the case label and the
// accessor dereferenced beside it must name the same member.
Intent Intent::from_wire(const pb::RIntent& wire) {
    using K = pb::RIntent::IntentType::Kind;
    const auto& u = wire.intent_type;
    switch (u.kind()) {
        case K::AuthUser: return AuthUserIntent::from_wire(*u.auth_user());
        case K::PrintOutput: return PrintOutputIntent::from_wire(*u.print_output());
        case K::RetrieveDocument: return RetrieveDocumentIntent::from_wire(*u.retrieve_document());
        case K::AddDocument: return AddDocumentIntent::from_wire(*u.add_document());
        case K::UpdateDocument: return UpdateDocumentIntent::from_wire(*u.update_document());
        case K::AddDocumentFromServer: return AddDocumentFromServerIntent::from_wire(*u.add_document_from_server());
        case K::UpdateDocumentFromServer:
            return UpdateDocumentFromServerIntent::from_wire(*u.update_document_from_server());
        case K::GetDocumentUri: return GetDocumentUriIntent::from_wire(*u.get_document_uri());
        case K::DeleteDocument: return DeleteDocumentIntent::from_wire(*u.delete_document());
        case K::DeleteTemporaryDocument:
            return DeleteTemporaryDocumentIntent::from_wire(*u.delete_temporary_document());
        case K::EmailMessageSend: return EmailMessageSendIntent::from_wire(*u.email_message_send());
        // An unset union and any kind without a case above end here. The wire union itself is
        // handed over unconverted, so a new intent whose case is forgotten is not reported but
        // arrives in this raw form.
        default: return Intent(u);
    }
}

// The counterpart of from_wire, chosen by the kind of the value held. std::get throws
// std::bad_variant_access if the kind and the held alternative disagree. There is no default case:
// a kind added without one here would leave the union unset.
pb::RIntent Intent::to_wire() const {
    pb::RIntent wire;
    auto& u = wire.intent_type;
    switch (kind()) {
        case Kind::Unknown: break;
        case Kind::AuthUser: u.set_auth_user(std::get<AuthUserIntent>(*this).to_wire()); break;
        case Kind::PrintOutput: u.set_print_output(std::get<PrintOutputIntent>(*this).to_wire()); break;
        case Kind::RetrieveDocument: u.set_retrieve_document(std::get<RetrieveDocumentIntent>(*this).to_wire()); break;
        case Kind::AddDocument: u.set_add_document(std::get<AddDocumentIntent>(*this).to_wire()); break;
        case Kind::UpdateDocument: u.set_update_document(std::get<UpdateDocumentIntent>(*this).to_wire()); break;
        case Kind::AddDocumentFromServer:
            u.set_add_document_from_server(std::get<AddDocumentFromServerIntent>(*this).to_wire());
            break;
        case Kind::UpdateDocumentFromServer:
            u.set_update_document_from_server(std::get<UpdateDocumentFromServerIntent>(*this).to_wire());
            break;
        case Kind::GetDocumentUri: u.set_get_document_uri(std::get<GetDocumentUriIntent>(*this).to_wire()); break;
        case Kind::DeleteDocument: u.set_delete_document(std::get<DeleteDocumentIntent>(*this).to_wire()); break;
        case Kind::DeleteTemporaryDocument:
            u.set_delete_temporary_document(std::get<DeleteTemporaryDocumentIntent>(*this).to_wire());
            break;
        case Kind::EmailMessageSend: u.set_email_message_send(std::get<EmailMessageSendIntent>(*this).to_wire()); break;
        // The held wire union goes back as it is, so a request this code does not interpret can
        // still be passed on.
        case Kind::Other: u = std::get<Other>(*this); break;
    }
    return wire;
}

// The unions' special members and comparisons, generated here once (commons/out_of_line.h).
VORTA_DEFINE_OUT_OF_LINE_UNION(EmailType)
VORTA_DEFINE_OUT_OF_LINE_UNION(Intent)

}  // namespace domain
