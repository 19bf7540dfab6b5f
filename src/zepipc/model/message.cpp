/*
 * Encodes and decodes the frame payloads of the IPC, messages as well as replies, and gives
 * messages their log text. A message's kind picks its wire name from a table and its payload type
 * from empty_payload; writing, reading and logging all visit that payload and treat monostate as
 * no data. Reading goes from the enum header to a message with the right empty record, which is
 * then filled in place. Codec errors become IpcError at the outer encode and decode functions.
 */
#include "zepipc/model/message.h"

#include "zepipc/model/replies.h"

namespace zepipc::model {
namespace {

using commons::Err;
using Kind = IpcMessage::Kind;

// Indexed by the value of Kind, so order matters. The empty entry holds place 20: without it,
// name(Kind::SyncSession), which looks up 21, would give "GetServiceConfig".
constexpr std::string_view kMessageNames[] = {
    "Login",
    "Logout",
    "Kill",
    "ServerOnline",
    "ServerOffline",
    "PrintFinished",
    "DriverSyncFinished",
    "PrinterSyncFinished",
    "PrinterDeleteFinished",
    "TokenAcquired",
    "ServerError",
    "PrinterError",
    "DocumentError",
    "ConfigurationError",
    "DriverSyncError",
    "PrinterSyncError",
    "PrinterDeleteError",
    "AccountError",
    "InternalError",
    "UserError",
    "",
    "SyncSession",
    "GetServiceConfig",
    "GetAccount",
    "SyncDriver",
    "SyncPrinters",
    "DeleteSession",
    "DeletePrinters",
    "RefreshToken",
    "GetLogs",
    "Authenticate",
    "GetServices",
    "GetDocuments",
    "OutputDocument",
    "DeleteDocument",
    "GetOutputPorts",
};
constexpr EnumShape kMessageShape{kMessageNames};

// decode_reply takes index 0 for success and encode_reply picks its names by position, so the
// order is fixed.
constexpr std::string_view kReplyNames[] = {"Success", "Failure"};
constexpr EnumShape kReplyShape{kReplyNames};

// The payload record a variant carries, default-constructed; monostate for the variants without.
IpcMessage::Payload empty_payload(Kind kind) {
    // This switch decides which variants have data. A new variant with a record needs a case here:
    // left to the default, carries_payload is false and write_value sends its bare name, dropping
    // the record.
    switch (kind) {
        case Kind::TokenAcquired: return Token{};
        case Kind::SyncSession: return SessionInfo{};
        case Kind::GetAccount: return GetAccountRequest{};
        case Kind::SyncDriver: return SyncDriverRequest{};
        case Kind::SyncPrinters: return SyncPrintersRequest{};
        case Kind::DeleteSession:
        case Kind::GetDocuments:
        case Kind::GetOutputPorts: return SessionIdRequest{};
        case Kind::RefreshToken: return RefreshTokenRequest{};
        case Kind::Authenticate: return AuthRequest{};
        case Kind::OutputDocument: return OutputDocumentRequest{};
        case Kind::DeleteDocument: return DeleteDocumentRequest{};
        default: return std::monostate{};
    }
}

void write_value(Writer& w, const Unit&) {
    w.nil();
}

// Takes nil alone, so a request without a result fails to decode when the reply holds some other
// value.
DecodeResult<void> read_value(Reader& r, Unit&) {
    VORTA_TRY_ASSIGN(const Item item, r.next());
    if (item.type != Item::Type::Nil) return Err{invalid_type(item, "unit")};
    return {};
}

}  // namespace

// Sets the rule the rest relies on: the alternative held in payload_ is the one empty_payload
// gives for kind_.
IpcMessage::IpcMessage(Kind kind) : kind_(kind), payload_(empty_payload(kind)) {}

// The private constructor used by these factories doesn't check the pair, so each factory must
// pass the record type that empty_payload lists for its kind.
IpcMessage IpcMessage::token_acquired(Token token) {
    return {Kind::TokenAcquired, std::move(token)};
}
IpcMessage IpcMessage::sync_session(SessionInfo session) {
    return {Kind::SyncSession, std::move(session)};
}
IpcMessage IpcMessage::get_account(GetAccountRequest request) {
    return {Kind::GetAccount, std::move(request)};
}
IpcMessage IpcMessage::sync_driver(SyncDriverRequest request) {
    return {Kind::SyncDriver, request};
}
IpcMessage IpcMessage::sync_printers(SyncPrintersRequest request) {
    return {Kind::SyncPrinters, std::move(request)};
}
IpcMessage IpcMessage::delete_session(SessionIdRequest request) {
    return {Kind::DeleteSession, request};
}
IpcMessage IpcMessage::refresh_token(RefreshTokenRequest request) {
    return {Kind::RefreshToken, std::move(request)};
}
IpcMessage IpcMessage::authenticate(AuthRequest request) {
    return {Kind::Authenticate, std::move(request)};
}
IpcMessage IpcMessage::get_documents(SessionIdRequest request) {
    return {Kind::GetDocuments, request};
}
IpcMessage IpcMessage::output_document(OutputDocumentRequest request) {
    return {Kind::OutputDocument, request};
}
IpcMessage IpcMessage::delete_document(DeleteDocumentRequest request) {
    return {Kind::DeleteDocument, request};
}
IpcMessage IpcMessage::get_output_ports(SessionIdRequest request) {
    return {Kind::GetOutputPorts, request};
}

std::string_view IpcMessage::name(Kind kind) {
    // No range check: kind must be one of the enumerators, the highest being 35.
    return kMessageNames[static_cast<std::size_t>(kind)];
}

bool IpcMessage::carries_payload(Kind kind) {
    // Index 0 is monostate, so it has to stay the first alternative of Payload.
    return empty_payload(kind).index() != 0;
}

void write_value(Writer& w, const IpcMessage& v) {
    if (!IpcMessage::carries_payload(v.kind())) {
        w.str(v.name());
        return;
    }
    const auto entry = w.map(1);
    w.str(v.name());
    std::visit(
        [&w](const auto& payload) {
            // Variants without data returned above, but visit still compiles this lambda for
            // monostate, which has no record to write.
            if constexpr (!std::is_same_v<std::decay_t<decltype(payload)>, std::monostate>) write_value(w, payload);
        },
        v.payload());
}

DecodeResult<void> read_value(Reader& r, IpcMessage& out) {
    VORTA_TRY_ASSIGN(const EnumHeader header, read_enum_header(r, kMessageShape));
    // Constructing from the index already puts the matching empty record in payload_; index 26,
    // for example, gives a SessionIdRequest.
    IpcMessage message(static_cast<Kind>(header.index));
    const bool carries = message.payload_.index() != 0;
    if (!header.in_map) {
        // A bare "SyncSession" or 21 names a variant whose record is absent, so it is refused
        // rather than read as an empty record.
        if (carries) return Err{newtype_variant_expected()};
        out = std::move(message);
        return {};
    }
    if (carries) {
        // The visit passes the held record by reference, so its fields are read straight into
        // message.
        VORTA_TRY(std::visit(
            [&r](auto& payload) -> DecodeResult<void> {
                if constexpr (std::is_same_v<std::decay_t<decltype(payload)>, std::monostate>) {
                    return {};
                } else {
                    return read_value(r, payload);
                }
            },
            message.payload_));
    } else {
        VORTA_TRY(read_unit_payload(r));
    }
    // Reached only in the map form, once the entry's value is consumed. A failed read returns
    // earlier and leaves out as it was.
    r.leave();
    out = std::move(message);
    return {};
}

commons::Result<Bytes, IpcError> encode_message(const IpcMessage& message) {
    Writer w;
    write_value(w, message);
    // The write calls return nothing, so an encoding failure shows up only here. finish() is
    // called on an rvalue and ends the use of w.
    return std::move(w).finish().map_error([](EncodeError e) { return IpcError(std::move(e)); });
}

commons::Result<IpcMessage, IpcError> decode_message(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    // IpcMessage has no default constructor. Login is a placeholder that a successful read
    // replaces and a failed one never returns.
    IpcMessage message(IpcMessage::Kind::Login);
    if (auto read = read_value(r, message); !read) return Err{IpcError(std::move(read).error())};
    return message;
}

std::string log_text(const IpcMessage& v) {
    return std::visit(
        [&v](const auto& payload) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(payload)>, std::monostate>) {
                return std::string(v.name());
            } else {
                // The record's own log_text applies the masking, so secrets stay hidden here too.
                return fmt::format("{}({})", v.name(), log_text(payload));
            }
        },
        v.payload());
}

template <class T>
commons::Result<Bytes, IpcError> encode_reply(const IpcReply<T>& reply) {
    Writer w;
    {
        // The enclosing block ends the life of entry before finish() is called on the writer.
        const auto entry = w.map(1);
        if (reply.is_success()) {
            w.str(kReplyNames[0]);
            write_value(w, reply.value());
        } else {
            w.str(kReplyNames[1]);
            // A failure with code 404 goes out as {"Failure": 404}.
            w.uint(reply.failure_code());
        }
    }
    return std::move(w).finish().map_error([](EncodeError e) { return IpcError(std::move(e)); });
}

template <class T>
commons::Result<IpcReply<T>, IpcError> decode_reply(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    // The lambda returns DecodeResult, the type the VORTA_TRY steps pass on, so the change to
    // IpcError is made once, after the call.
    auto read = [&r]() -> DecodeResult<IpcReply<T>> {
        VORTA_TRY_ASSIGN(const EnumHeader header, read_enum_header(r, kReplyShape));
        // Both variants carry a value, so a bare identifier is never a reply.
        if (!header.in_map) return Err{newtype_variant_expected()};
        if (header.index == 0) {
            // A reply type must be default-constructible, since it is filled in place.
            T value{};
            VORTA_TRY(read_value(r, value));
            r.leave();
            return IpcReply<T>::success(std::move(value));
        }
        // The other name in kReplyShape is "Failure", so this path reads a status code, not a T.
        std::uint16_t code = 0;
        VORTA_TRY(read_value(r, code));
        r.leave();
        return IpcReply<T>::failure(code);
    };
    auto reply = read();
    if (!reply) return Err{IpcError(std::move(reply).error())};
    return std::move(reply).value();
}

#define ZEPIPC_DEFINE_REPLY_CODECS(T)                                                    \
    template commons::Result<Bytes, IpcError> encode_reply<T>(const IpcReply<T>& reply); \
    template commons::Result<IpcReply<T>, IpcError> decode_reply<T>(std::span<const std::uint8_t> payload);
// The header declares these instantiations extern, so they must be emitted here, where the
// template bodies are. A new result type goes into ZEPIPC_FOR_EACH_REPLY_TYPE, which feeds both
// sides, and must be complete at this point.
ZEPIPC_FOR_EACH_REPLY_TYPE(ZEPIPC_DEFINE_REPLY_CODECS)
#undef ZEPIPC_DEFINE_REPLY_CODECS

}  // namespace zepipc::model
