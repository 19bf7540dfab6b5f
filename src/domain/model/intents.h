// Intents: the requests to do one thing that the server hands the client's services inside work items,
// and that audit events carry. The kinds the service handles are typed; every other kind of the wire
// union RIntent.intent_type, and an intent with no kind, is kept as the received union in the member
// Other and written back as an exact copy.
//
// Unions here are std::variant types of their own: the nested enumeration Kind names the members in
// the order of the alternatives (kind() is the member held), so that a member prints by its name.
//
// Reading never fails: a document id or server id that is no UUID reads as the nil UUID, and a document
// status outside the list as Received. The wire's authentication options and e-mail attachments are not
// kept and never written.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "com/kls/trqng/domain/intents.wire.h"
#include "commons/out_of_line.h"
#include "commons/uuid.h"
#include "domain/model/accounts.h"
#include "domain/model/credentials.h"
#include "domain/model/document.h"
#include "domain/model/ids.h"
#include "domain/model/ports.h"
#include "domain/model/print_options.h"

namespace domain {

struct AuthUserIntent {
    AccountId account_id;
    LoginCredentials credentials;
    std::optional<Account> account;
    std::optional<ProviderId> provider_id;  // on the wire inside the credentials

    static AuthUserIntent from_wire(const pb::RAuthUserIntent& wire);
    pb::RAuthUserIntent to_wire() const;

    friend bool operator==(const AuthUserIntent&, const AuthUserIntent&) = default;
};
BOOST_DESCRIBE_STRUCT(AuthUserIntent, (), (account_id, credentials, account, provider_id))

struct PrintOutputIntent {
    AccountId account_id;
    Document document;
    OutputPort output_port;           // read as default_output_port() when the wire has none; always written
    PrintOutputOptions options;       // on the wire print_output_options
    std::optional<bool> with_result;  // whether the requester waits for a print-output result

    // The port of an intent that names none: a dummy port of a Quorvane printer, not embedded, with no
    // services, texts, identifiers or creation time (what a port with dummy details reads as).
    static OutputPort default_output_port();

    static PrintOutputIntent from_wire(const pb::RPrintOutputIntent& wire);
    pb::RPrintOutputIntent to_wire() const;

    friend bool operator==(const PrintOutputIntent&, const PrintOutputIntent&) = default;
};
BOOST_DESCRIBE_STRUCT(PrintOutputIntent, (), (account_id, document, output_port, options, with_result))

struct RetrieveDocumentIntent {
    AccountId account_id;
    ProviderId provider_id;
    commons::Uuid document_id;
    bool only_active = false;

    static RetrieveDocumentIntent from_wire(const pb::RRetrieveDocumentIntent& wire);
    pb::RRetrieveDocumentIntent to_wire() const;

    friend bool operator==(const RetrieveDocumentIntent&, const RetrieveDocumentIntent&) = default;
};
BOOST_DESCRIBE_STRUCT(RetrieveDocumentIntent, (), (account_id, provider_id, document_id, only_active))

struct AddDocumentIntent {
    AccountId account_id;
    Document document;
    std::optional<std::string> source_document_uri;

    static AddDocumentIntent from_wire(const pb::RAddDocumentIntent& wire);
    pb::RAddDocumentIntent to_wire() const;

    friend bool operator==(const AddDocumentIntent&, const AddDocumentIntent&) = default;
};
BOOST_DESCRIBE_STRUCT(AddDocumentIntent, (), (account_id, document, source_document_uri))

struct UpdateDocumentIntent {
    AccountId account_id;
    Document document;
    std::string document_uri;

    static UpdateDocumentIntent from_wire(const pb::RUpdateDocumentIntent& wire);
    pb::RUpdateDocumentIntent to_wire() const;

    friend bool operator==(const UpdateDocumentIntent&, const UpdateDocumentIntent&) = default;
};
BOOST_DESCRIBE_STRUCT(UpdateDocumentIntent, (), (account_id, document, document_uri))

// A document another server of the installation holds, to be stored here.
struct AddDocumentFromServerIntent {
    commons::Uuid server_id;
    AccountId account_id;
    Document document;
    std::string document_uri;

    static AddDocumentFromServerIntent from_wire(const pb::RAddDocumentFromServerIntent& wire);
    pb::RAddDocumentFromServerIntent to_wire() const;

    friend bool operator==(const AddDocumentFromServerIntent&, const AddDocumentFromServerIntent&) = default;
};
BOOST_DESCRIBE_STRUCT(AddDocumentFromServerIntent, (), (server_id, account_id, document, document_uri))

struct UpdateDocumentFromServerIntent {
    commons::Uuid server_id;
    AccountId account_id;
    Document document;
    std::string document_uri;

    static UpdateDocumentFromServerIntent from_wire(const pb::RUpdateDocumentFromServerIntent& wire);
    pb::RUpdateDocumentFromServerIntent to_wire() const;

    friend bool operator==(const UpdateDocumentFromServerIntent&, const UpdateDocumentFromServerIntent&) = default;
};
BOOST_DESCRIBE_STRUCT(UpdateDocumentFromServerIntent, (), (server_id, account_id, document, document_uri))

struct GetDocumentUriIntent {
    AccountId account_id;
    commons::Uuid document_id;

    static GetDocumentUriIntent from_wire(const pb::RGetDocumentUriIntent& wire);
    pb::RGetDocumentUriIntent to_wire() const;

    friend bool operator==(const GetDocumentUriIntent&, const GetDocumentUriIntent&) = default;
};
BOOST_DESCRIBE_STRUCT(GetDocumentUriIntent, (), (account_id, document_id))

struct DeleteDocumentIntent {
    AccountId account_id;
    Document document;
    DocumentStatus status = DocumentStatus::Ready;  // the state the document is left in

    static DeleteDocumentIntent from_wire(const pb::RDeleteDocumentIntent& wire);
    pb::RDeleteDocumentIntent to_wire() const;

    friend bool operator==(const DeleteDocumentIntent&, const DeleteDocumentIntent&) = default;
};
BOOST_DESCRIBE_STRUCT(DeleteDocumentIntent, (), (account_id, document, status))

struct DeleteTemporaryDocumentIntent {
    commons::Uuid document_id;

    static DeleteTemporaryDocumentIntent from_wire(const pb::RDeleteTemporaryDocumentIntent& wire);
    pb::RDeleteTemporaryDocumentIntent to_wire() const;

    friend bool operator==(const DeleteTemporaryDocumentIntent&, const DeleteTemporaryDocumentIntent&) = default;
};
BOOST_DESCRIBE_STRUCT(DeleteTemporaryDocumentIntent, (), (document_id))

struct EmailAddress {
    std::string name;
    std::string address;

    static EmailAddress from_wire(const pb::REmailAddress& wire);
    pb::REmailAddress to_wire() const;

    friend bool operator==(const EmailAddress&, const EmailAddress&) = default;
};
BOOST_DESCRIBE_STRUCT(EmailAddress, (), (name, address))

namespace email_detail {
struct Direct {
    std::string subject;
    std::string body_text;
    std::string body_html;
    friend bool operator==(const Direct&, const Direct&) = default;
};
BOOST_DESCRIBE_STRUCT(Direct, (), (subject, body_text, body_html))

// A message built by the server's template from the context's values.
struct Template {
    TemplateConfigId template_id;
    std::map<std::string, std::string> context;
    friend bool operator==(const Template&, const Template&) = default;
};
BOOST_DESCRIBE_STRUCT(Template, (), (template_id, context))

using Variant = std::variant<std::monostate, Direct, Template>;
}  // namespace email_detail

// What an e-mail says: its own texts, or a template with values. On the wire REmailInfo.
struct EmailType : email_detail::Variant {
    using Direct = email_detail::Direct;
    using Template = email_detail::Template;

    enum class Kind : std::uint8_t { Unknown, Direct, Template };
    BOOST_DESCRIBE_NESTED_ENUM(Kind, Unknown, Direct, Template)

    using email_detail::Variant::Variant;
    EmailType() = default;
    VORTA_OUT_OF_LINE_UNION(EmailType);

    Kind kind() const noexcept { return static_cast<Kind>(index()); }

    // A union without a member reads as Unknown, which is written as one.
    static EmailType from_wire(const pb::REmailInfo& wire);
    pb::REmailInfo to_wire() const;
};

struct EmailMessageSendIntent {
    AccountId account_id;
    MessagingConfigId message_config_id;  // the messaging configuration that sends it; on the wire config_id
    std::vector<EmailAddress> recipients;
    EmailType email_type;

    static EmailMessageSendIntent from_wire(const pb::REmailMessageSendIntent& wire);
    pb::REmailMessageSendIntent to_wire() const;

    friend bool operator==(const EmailMessageSendIntent&, const EmailMessageSendIntent&) = default;
};
BOOST_DESCRIBE_STRUCT(EmailMessageSendIntent, (), (account_id, message_config_id, recipients, email_type))

namespace intent_detail {
using Variant = std::variant<std::monostate, AuthUserIntent, PrintOutputIntent, RetrieveDocumentIntent,
                             AddDocumentIntent, UpdateDocumentIntent, AddDocumentFromServerIntent,
                             UpdateDocumentFromServerIntent, GetDocumentUriIntent, DeleteDocumentIntent,
                             DeleteTemporaryDocumentIntent, EmailMessageSendIntent, pb::RIntent::IntentType>;
}  // namespace intent_detail

struct Intent : intent_detail::Variant {
    // Every kind the service does not handle, and the union without a member, as received.
    using Other = pb::RIntent::IntentType;

    enum class Kind : std::uint8_t {
        Unknown,  // no kind; written as the union without a member
        AuthUser,
        PrintOutput,
        RetrieveDocument,
        AddDocument,
        UpdateDocument,
        AddDocumentFromServer,
        UpdateDocumentFromServer,
        GetDocumentUri,
        DeleteDocument,
        DeleteTemporaryDocument,
        EmailMessageSend,
        Other,
    };
    BOOST_DESCRIBE_NESTED_ENUM(Kind, Unknown, AuthUser, PrintOutput, RetrieveDocument, AddDocument, UpdateDocument,
                               AddDocumentFromServer, UpdateDocumentFromServer, GetDocumentUri, DeleteDocument,
                               DeleteTemporaryDocument, EmailMessageSend, Other)

    using intent_detail::Variant::Variant;
    Intent() = default;
    VORTA_OUT_OF_LINE_UNION(Intent);

    Kind kind() const noexcept { return static_cast<Kind>(index()); }

    static Intent from_wire(const pb::RIntent& wire);
    pb::RIntent to_wire() const;
};

}  // namespace domain
