// Debug texts of the domain records: the masked form in which log records show them, written by the
// engine of the wire messages (wire/debug_text.h) and following the same rules.
//
// clang-format off
//     LOG_DEBUG("Found user {}", user);     // User { id: UserId(7), ..., token: Some(TokenInfo { access_token: ****, ... }) }
//     LOG_TRACE("Request {:#}", request);   // the multi-line form
// clang-format on
//
// The printer of described records (wire/described_text.h) walks every record through its description: a
// record prints in struct form under its own name, an enumeration as the name of its value, a UUID bare,
// optional values as Some(..) or None, lists and maps by the engine's builders. The domain adds its own
// kinds: an identifier as "UserId(7)", a time stamp as "UnixDateTime(1700000000000)", a union as its
// member's name with the payload, and an `Other` member (a wire value kept as received) through the wire
// printer, inside the wire message that carries it. Only this file's source instantiates the printer, so
// that the records' headers stay light; including this header gives every record below its fmt formatter.
// The JSON records (domain/json) print through the same printer, always on one line.
//
// Masked, as the records' FieldRules say beside them: the tokens of TokenInfo, the key material of
// EncryptionKey, the data of a user detail of a secret kind (passwords, PINs, one-time passwords and every
// kind the domain does not name), a requesting user's id when the requester is an API key; and, a rule of
// the whole domain, in every configuration text the values of the JSON members named like a secret
// (clientSecret among them). The login credentials print through their own credentials text.
#pragma once

#include <string>

#include <fmt/core.h>

#include "wire/debug_text.h"

namespace domain {

// The records and unions that print; the list drives the declarations here and the definitions in
// debug_text.cpp.
// clang-format off
#define DOMAIN_DEBUG_TEXT_RECORDS(X)                                                                  \
    X(Account) X(UserDetail) X(Group) X(TokenInfo) X(User) X(EncryptionKey)                           \
    X(AuditLogEventBaseData) X(AuditLogEntity) X(AuditLogAddEntityEvent) X(AuditLogUpdateEntityEvent) \
    X(AuditLogIntentActionEvent) X(AuditLogEvent)                                                     \
    X(Tag) X(TagGroup) X(StorageDetails) X(DocumentDetails) X(Document)                               \
    X(AuthProvider) X(Storage) X(TemplateConfig) X(MessagingConfig) X(LocationIdentifier) X(Location) \
    X(UserProfile)                                                                                    \
    X(UnauthenticatedRequest) X(AuthenticatedRequest) X(EventContext)                                 \
    X(AuthUserIntent) X(PrintOutputIntent) X(RetrieveDocumentIntent) X(AddDocumentIntent)             \
    X(UpdateDocumentIntent) X(AddDocumentFromServerIntent) X(UpdateDocumentFromServerIntent)          \
    X(GetDocumentUriIntent) X(DeleteDocumentIntent) X(DeleteTemporaryDocumentIntent) X(EmailAddress)  \
    X(EmailType) X(EmailMessageSendIntent) X(Intent)                                                  \
    X(GenerateUserDetailRequest) X(SearchDocumentsByFieldRequest) X(LocationIdentifierSearch)         \
    X(MidLevelRequest) X(MidLevelResponse) X(ObjectTreeFinderRequest) X(ObjectTreeFinderResponse)     \
    X(PrinterDetails) X(OutputPort) X(InputPort) X(PrintOutputOptions)                                \
    X(ServerInfo) X(RemoteDelivery) X(ClientHello) X(ServerHello) X(HeartBeat) X(ClientSubscription)  \
    X(MessageParseError) X(Envelope) X(DeliveryInfo) X(RemoteMessage) X(Prefs) X(RetrieveServerInfo)  \
    X(ServerInfoResponse) X(ChunkRequest) X(ChunkResponse) X(RegisterServices)                        \
    X(AuthResult) X(AuthUserIntentResult) X(PrintOutputIntentResult) X(RetrieveDocumentIntentResult)  \
    X(AddDocumentIntentResult) X(UpdateDocumentIntentResult) X(GetDocumentUriIntentResult)            \
    X(DeleteDocumentIntentResult) X(DeleteTemporaryDocumentIntentResult) X(IntentResult)              \
    X(Server) X(Service) X(UnixDateTime) X(OffsetDateTime)                                            \
    X(TriggerParam) X(TriggerCondition) X(TriggerAction) X(Trigger)                                   \
    X(WorkItem) X(WorkItemToService) X(WorkItemStatus) X(DoneResult) X(DoneItem) X(WorkerDoneWork)
// clang-format on

#define DOMAIN_DEBUG_TEXT_DECLARE(T) \
    struct T;                        \
    void debug_text(wire::debug::Formatter& f, const T& value);
DOMAIN_DEBUG_TEXT_RECORDS(DOMAIN_DEBUG_TEXT_DECLARE)
#undef DOMAIN_DEBUG_TEXT_DECLARE

// The debug text as a string.
template <class T>
requires requires(wire::debug::Formatter& f, const T& v) {
    debug_text(f, v);
}
std::string debug_string(const T& value, wire::debug::Flags flags = {}) {
    std::string out;
    wire::debug::StringSink sink(out);
    wire::debug::Formatter f(sink, flags);
    debug_text(f, value);
    return out;
}

// True for the records above.
template <class T>
concept DebugPrintable = requires(wire::debug::Formatter& f, const T& v) {
    { ::domain::debug_text(f, v) } -> std::same_as<void>;
};

struct WriteDebugText {
    template <DebugPrintable T>
    void operator()(wire::debug::Formatter& f, const T& value) const {
        ::domain::debug_text(f, value);
    }
};

}  // namespace domain

// Every record above formats as its debug text, and in no other way ({:#} multi-line, {:x} / {:X}
// hexadecimal).
template <domain::DebugPrintable T>
requires(!wire::Record<T>) struct fmt::formatter<T, char> : wire::debug::TextFormatter<T, domain::WriteDebugText> {
};
