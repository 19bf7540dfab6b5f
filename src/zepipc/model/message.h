// The IPC message set and the reply envelope.
//
// One frame carries one IpcMessage or one IpcReply. Requests go from the app to the service and get
// exactly one IpcReply on the same connection; events (service to app) and commands (a second app
// instance to the running one) are one frame with no answer.
//
// On the wire a variant without data is its name as a string ("Login"); a variant with data is a
// one-entry map {name: payload record}. Readers also take the variant's index as an unsigned integer
// and the one-entry map {identifier: nil} for variants without data. A reply is always
// {"Success": result} (nil when the request has none) or {"Failure": status code}.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "commons/result.h"
#include "zepipc/bytes.h"
#include "zepipc/error.h"
#include "zepipc/model/records.h"

namespace zepipc::model {

class IpcMessage {
public:
    // The numbers are the wire indexes; 20 names no variant.
    enum class Kind : std::uint8_t {
        Login = 0,
        Logout = 1,
        Kill = 2,
        ServerOnline = 3,
        ServerOffline = 4,
        PrintFinished = 5,
        DriverSyncFinished = 6,
        PrinterSyncFinished = 7,
        PrinterDeleteFinished = 8,
        TokenAcquired = 9,  // Token
        ServerError = 10,
        PrinterError = 11,
        DocumentError = 12,
        ConfigurationError = 13,
        DriverSyncError = 14,
        PrinterSyncError = 15,
        PrinterDeleteError = 16,
        AccountError = 17,
        InternalError = 18,
        UserError = 19,
        SyncSession = 21,       // SessionInfo
        GetServiceConfig = 22,  // reply ServiceConfig
        GetAccount = 23,        // GetAccountRequest, reply AccountInfo
        SyncDriver = 24,        // SyncDriverRequest
        SyncPrinters = 25,      // SyncPrintersRequest, reply list of PrinterInfo
        DeleteSession = 26,     // SessionIdRequest
        DeletePrinters = 27,
        RefreshToken = 28,    // RefreshTokenRequest, reply Token
        GetLogs = 29,         // reply byte vector
        Authenticate = 30,    // AuthRequest, reply UserInfo
        GetServices = 31,     // reply list of ServiceRecord
        GetDocuments = 32,    // SessionIdRequest
        OutputDocument = 33,  // OutputDocumentRequest
        DeleteDocument = 34,  // DeleteDocumentRequest
        GetOutputPorts = 35,  // SessionIdRequest
    };

    using Payload =
        std::variant<std::monostate, Token, SessionInfo, GetAccountRequest, SyncDriverRequest, SyncPrintersRequest,
                     SessionIdRequest, RefreshTokenRequest, AuthRequest, OutputDocumentRequest, DeleteDocumentRequest>;

    // A variant without data; for a variant with data the payload record starts default-constructed.
    explicit IpcMessage(Kind kind);

    static IpcMessage token_acquired(Token token);
    static IpcMessage sync_session(SessionInfo session);
    static IpcMessage get_account(GetAccountRequest request);
    static IpcMessage sync_driver(SyncDriverRequest request);
    static IpcMessage sync_printers(SyncPrintersRequest request);
    static IpcMessage delete_session(SessionIdRequest request);
    static IpcMessage refresh_token(RefreshTokenRequest request);
    static IpcMessage authenticate(AuthRequest request);
    static IpcMessage get_documents(SessionIdRequest request);
    static IpcMessage output_document(OutputDocumentRequest request);
    static IpcMessage delete_document(DeleteDocumentRequest request);
    static IpcMessage get_output_ports(SessionIdRequest request);

    // The variant name as the wire spells it ("GetServiceConfig").
    static std::string_view name(Kind kind);
    static bool carries_payload(Kind kind);

    Kind kind() const noexcept { return kind_; }
    std::string_view name() const { return name(kind_); }
    const Payload& payload() const noexcept { return payload_; }
    // The payload record when it is a T, else nullptr.
    template <class T>
    const T* get_if() const noexcept {
        return std::get_if<T>(&payload_);
    }

    friend bool operator==(const IpcMessage&, const IpcMessage&) = default;

private:
    friend DecodeResult<void> read_value(Reader& r, IpcMessage& out);

    IpcMessage(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    Payload payload_;
};

void write_value(Writer& w, const IpcMessage& v);
DecodeResult<void> read_value(Reader& r, IpcMessage& out);

// One message as a frame payload; fails only past the writer's nesting allowance.
commons::Result<Bytes, IpcError> encode_message(const IpcMessage& message);
// One frame payload as a message (depth allowance 1,024; bytes after the value are ignored). Every
// failure is IpcError Decode with the reader's text.
commons::Result<IpcMessage, IpcError> decode_message(std::span<const std::uint8_t> payload);

// "Login", "DeleteSession(SessionIdRequest { session_id: 7 })"; secrets masked.
std::string log_text(const IpcMessage& v);

// The result of a request that has none: nil on the wire.
struct Unit {
    friend bool operator==(Unit, Unit) = default;
};

struct Failure {
    std::uint16_t code = 0;  // an HTTP status number
    friend bool operator==(Failure, Failure) = default;
};

// The answer to one request: Success with the request's result, or Failure with a status code.
template <class T>
class IpcReply {
public:
    static IpcReply success(T value) { return IpcReply(std::in_place_index<0>, std::move(value)); }
    static IpcReply failure(std::uint16_t code) { return IpcReply(std::in_place_index<1>, Failure{code}); }

    bool is_success() const noexcept { return v_.index() == 0; }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    std::uint16_t failure_code() const { return std::get<1>(v_).code; }

    // What the requester hands on: the result, or the IpcError the failure code stands for.
    commons::Result<T, IpcError> into_result() && {
        if (is_success()) return std::get<0>(std::move(v_));
        return commons::Err{IpcError::from_failure_code(failure_code())};
    }

    friend bool operator==(const IpcReply&, const IpcReply&) = default;

private:
    template <std::size_t I, class... A>
    explicit IpcReply(std::in_place_index_t<I> index, A&&... a) : v_(index, std::forward<A>(a)...) {}

    std::variant<T, Failure> v_;
};

struct ServiceConfig;
struct AccountInfo;
struct UserInfo;
struct PrinterInfo;
struct ServiceRecord;

// Defined for the results of the message set: Unit, ServiceConfig, AccountInfo, UserInfo,
// std::vector<PrinterInfo>, Token, Bytes (the log content) and std::vector<ServiceRecord>.
// A Success value of another type than T fails to decode (a request with no result takes nil only).
template <class T>
commons::Result<Bytes, IpcError> encode_reply(const IpcReply<T>& reply);
template <class T>
commons::Result<IpcReply<T>, IpcError> decode_reply(std::span<const std::uint8_t> payload);

// The result types above, for the explicit instantiations of the two codecs.
#define ZEPIPC_FOR_EACH_REPLY_TYPE(X) \
    X(Unit)                           \
    X(ServiceConfig)                  \
    X(AccountInfo)                    \
    X(UserInfo)                       \
    X(std::vector<PrinterInfo>)       \
    X(Token)                          \
    X(Bytes)                          \
    X(std::vector<ServiceRecord>)

#define ZEPIPC_DECLARE_REPLY_CODECS(T)                                                          \
    extern template commons::Result<Bytes, IpcError> encode_reply<T>(const IpcReply<T>& reply); \
    extern template commons::Result<IpcReply<T>, IpcError> decode_reply<T>(std::span<const std::uint8_t> payload);
ZEPIPC_FOR_EACH_REPLY_TYPE(ZEPIPC_DECLARE_REPLY_CODECS)
#undef ZEPIPC_DECLARE_REPLY_CODECS

}  // namespace zepipc::model

ZEPIPC_LOG_TEXT_FORMATTER(zepipc::model::IpcMessage);
