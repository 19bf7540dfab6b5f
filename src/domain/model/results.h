// Intent results: what a service reports back when it has done an intent (intents.h). The kinds the
// service produces or reads are typed; every other kind of the wire union RIntentResult.intent_type, and
// a result with no kind, is kept as the received union in the member Other and written back as an exact
// copy.
//
// Reading never fails: a document id or storage id that is no UUID reads as the nil UUID, and a print
// result code the list does not hold as no result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "com/kls/trqng/domain/intent_results.wire.h"
#include "commons/out_of_line.h"
#include "commons/uuid.h"
#include "domain/model/accounts.h"
#include "domain/model/document.h"
#include "domain/model/ids.h"
#include "domain/model/ports.h"
#include "domain/model/print_options.h"

namespace domain {

// How a print job ended; on the wire the number itself.
enum class PrintOutputResult : std::uint16_t {
    Ok = 0,
    IoError = 1,
    NetworkError = 2,
    ConfigError = 3,
    DeviceError = 4,
    NotReady = 5,
    Unknown = 1000,
};
BOOST_DESCRIBE_ENUM(PrintOutputResult, Ok, IoError, NetworkError, ConfigError, DeviceError, NotReady, Unknown)

// The user an authentication found, and the provider that knows it.
struct AuthResult {
    ProviderId provider_id;
    User user;

    static AuthResult from_wire(const pb::RAuthResult& wire);
    pb::RAuthResult to_wire() const;

    friend bool operator==(const AuthResult&, const AuthResult&) = default;
};
BOOST_DESCRIBE_STRUCT(AuthResult, (), (provider_id, user))

struct AuthUserIntentResult {
    AccountId account_id;
    std::optional<AuthResult> result;  // absent when the user was not authenticated

    static AuthUserIntentResult from_wire(const pb::RAuthUserIntentResult& wire);
    pb::RAuthUserIntentResult to_wire() const;

    friend bool operator==(const AuthUserIntentResult&, const AuthUserIntentResult&) = default;
};
BOOST_DESCRIBE_STRUCT(AuthUserIntentResult, (), (account_id, result))

struct PrintOutputIntentResult {
    commons::Uuid document_id;
    std::optional<PrintOutputOptions> options;  // on the wire print_output_options
    std::optional<PrintOutputResult> result;
    std::optional<OutputPort> output_port;
    std::optional<AccountId> account_id;

    static PrintOutputIntentResult from_wire(const pb::RPrintOutputIntentResult& wire);
    pb::RPrintOutputIntentResult to_wire() const;

    friend bool operator==(const PrintOutputIntentResult&, const PrintOutputIntentResult&) = default;
};
BOOST_DESCRIBE_STRUCT(PrintOutputIntentResult, (), (document_id, options, result, output_port, account_id))

struct RetrieveDocumentIntentResult {
    Document document;
    std::string uri;

    static RetrieveDocumentIntentResult from_wire(const pb::RRetrieveDocumentIntentResult& wire);
    pb::RRetrieveDocumentIntentResult to_wire() const;

    friend bool operator==(const RetrieveDocumentIntentResult&, const RetrieveDocumentIntentResult&) = default;
};
BOOST_DESCRIBE_STRUCT(RetrieveDocumentIntentResult, (), (document, uri))

struct AddDocumentIntentResult {
    commons::Uuid primary_storage_id;

    static AddDocumentIntentResult from_wire(const pb::RAddDocumentIntentResult& wire);
    pb::RAddDocumentIntentResult to_wire() const;

    friend bool operator==(const AddDocumentIntentResult&, const AddDocumentIntentResult&) = default;
};
BOOST_DESCRIBE_STRUCT(AddDocumentIntentResult, (), (primary_storage_id))

struct UpdateDocumentIntentResult {
    commons::Uuid primary_storage_id;

    static UpdateDocumentIntentResult from_wire(const pb::RUpdateDocumentIntentResult& wire);
    pb::RUpdateDocumentIntentResult to_wire() const;

    friend bool operator==(const UpdateDocumentIntentResult&, const UpdateDocumentIntentResult&) = default;
};
BOOST_DESCRIBE_STRUCT(UpdateDocumentIntentResult, (), (primary_storage_id))

struct GetDocumentUriIntentResult {
    std::string uri;

    static GetDocumentUriIntentResult from_wire(const pb::RGetDocumentUriIntentResult& wire);
    pb::RGetDocumentUriIntentResult to_wire() const;

    friend bool operator==(const GetDocumentUriIntentResult&, const GetDocumentUriIntentResult&) = default;
};
BOOST_DESCRIBE_STRUCT(GetDocumentUriIntentResult, (), (uri))

struct DeleteDocumentIntentResult {
    commons::Uuid primary_storage_id;

    static DeleteDocumentIntentResult from_wire(const pb::RDeleteDocumentIntentResult& wire);
    pb::RDeleteDocumentIntentResult to_wire() const;

    friend bool operator==(const DeleteDocumentIntentResult&, const DeleteDocumentIntentResult&) = default;
};
BOOST_DESCRIBE_STRUCT(DeleteDocumentIntentResult, (), (primary_storage_id))

struct DeleteTemporaryDocumentIntentResult {
    bool result = false;

    static DeleteTemporaryDocumentIntentResult from_wire(const pb::RDeleteTemporaryDocumentIntentResult& wire);
    pb::RDeleteTemporaryDocumentIntentResult to_wire() const;

    friend bool operator==(const DeleteTemporaryDocumentIntentResult&,
                           const DeleteTemporaryDocumentIntentResult&) = default;
};
BOOST_DESCRIBE_STRUCT(DeleteTemporaryDocumentIntentResult, (), (result))

namespace result_detail {
using Variant =
    std::variant<std::monostate, AuthUserIntentResult, PrintOutputIntentResult, RetrieveDocumentIntentResult,
                 AddDocumentIntentResult, UpdateDocumentIntentResult, GetDocumentUriIntentResult,
                 DeleteDocumentIntentResult, DeleteTemporaryDocumentIntentResult, pb::RIntentResult::IntentType>;
}  // namespace result_detail

// A union whose nested Kind names the members in the order of the alternatives (see intents.h).
struct IntentResult : result_detail::Variant {
    // Every kind the service does not handle, and the union without a member, as received.
    using Other = pb::RIntentResult::IntentType;

    enum class Kind : std::uint8_t {
        Unknown,  // no kind; written as the union without a member
        AuthUser,
        PrintOutput,
        RetrieveDocument,
        AddDocument,
        UpdateDocument,
        GetDocumentUri,
        DeleteDocument,
        DeleteTemporaryDocument,
        Other,
    };
    BOOST_DESCRIBE_NESTED_ENUM(Kind, Unknown, AuthUser, PrintOutput, RetrieveDocument, AddDocument, UpdateDocument,
                               GetDocumentUri, DeleteDocument, DeleteTemporaryDocument, Other)

    using result_detail::Variant::Variant;
    IntentResult() = default;
    VORTA_OUT_OF_LINE_UNION(IntentResult);

    Kind kind() const noexcept { return static_cast<Kind>(index()); }

    static IntentResult from_wire(const pb::RIntentResult& wire);
    pb::RIntentResult to_wire() const;
};

}  // namespace domain
