// The payload records of IPC requests and events: what the app asks of the service, the signed
// session record, and the token set the service hands to the app.
//
// Each record travels as an array of its fields in the order declared here (see codec.h for what
// readers also accept). log_text() gives the form for log records: the fields by name, passwords and
// tokens masked, the signature of SessionInfo left out, as each record's FieldRules below say.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "commons/fields.h"
#include "commons/uuid.h"
#include "zepipc/bytes.h"
#include "zepipc/model/codec.h"

namespace zepipc::model {

// How a user proves who he is at sign-in.
enum class CredentialsType : std::uint8_t {
    Password = 0,
    CardId = 1,
    ShortId = 2,
    NameOnly = 3,
    Email = 4,
    IdToken = 5
};
BOOST_DESCRIBE_ENUM(CredentialsType, Password, CardId, ShortId, NameOnly, Email, IdToken)

// Which printer-description variant the service installs for its queues.
enum class DriverType : std::uint8_t { Pdf = 0, Postscript = 1 };
BOOST_DESCRIBE_ENUM(DriverType, Pdf, Postscript)

std::string_view variant_name(CredentialsType value);
std::string_view variant_name(DriverType value);

struct AuthRequest {
    std::string gateway_address;
    std::string account_domain;
    CredentialsType credentials_type = CredentialsType::Password;
    std::string user_id;   // empty for IdToken
    std::string password;  // for IdToken the ID token (or the access token when there was none)

    friend bool operator==(const AuthRequest&, const AuthRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(AuthRequest, (), (gateway_address, account_domain, credentials_type, user_id, password))

struct RefreshTokenRequest {
    std::string gateway_address;
    std::string account_domain;
    std::string refresh_token;
    std::string user_name;

    friend bool operator==(const RefreshTokenRequest&, const RefreshTokenRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(RefreshTokenRequest, (), (gateway_address, account_domain, refresh_token, user_name))

struct GetAccountRequest {
    std::string gateway_address;
    std::string account_domain;

    friend bool operator==(const GetAccountRequest&, const GetAccountRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(GetAccountRequest, (), (gateway_address, account_domain))

// A session number is the user id of the console's owner, the number that names the app's socket.
struct SessionIdRequest {
    std::uint32_t session_id = 0;

    friend bool operator==(const SessionIdRequest&, const SessionIdRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(SessionIdRequest, (), (session_id))

struct SyncPrintersRequest {
    std::uint32_t session_id = 0;
    std::optional<bool> color;  // absent: no colour setting requested
    std::optional<bool> duplex;
    std::optional<std::string> paper_size;
    std::optional<bool> offline;  // true: printers from the service's offline cache

    friend bool operator==(const SyncPrintersRequest&, const SyncPrintersRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(SyncPrintersRequest, (), (session_id, color, duplex, paper_size, offline))

struct SyncDriverRequest {
    DriverType driver_type = DriverType::Pdf;

    friend bool operator==(const SyncDriverRequest&, const SyncDriverRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(SyncDriverRequest, (), (driver_type))

struct OutputDocumentRequest {
    std::uint32_t session_id = 0;
    commons::Uuid uuid;
    std::int32_t output_port_id = 0;
    bool retain = false;

    friend bool operator==(const OutputDocumentRequest&, const OutputDocumentRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(OutputDocumentRequest, (), (session_id, uuid, output_port_id, retain))

struct DeleteDocumentRequest {
    std::uint32_t session_id = 0;
    commons::Uuid uuid;

    friend bool operator==(const DeleteDocumentRequest&, const DeleteDocumentRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(DeleteDocumentRequest, (), (session_id, uuid))

// Who is signed in on the desktop session, signed by the app (session_signature.h).
struct SessionInfo {
    std::string session_user;  // login name of the desktop user
    std::string user_name;     // the user signed in to the print system
    std::optional<std::int32_t> provider_id;
    std::uint32_t session_id = 0;
    std::int32_t storage_type = 0;
    std::string gateway;
    std::string account_domain;
    Bytes signature;  // 64-byte Ed25519 signature

    friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(SessionInfo, (),
                      (session_user, user_name, provider_id, session_id, storage_type, gateway, account_domain,
                       signature))

struct Token {
    std::string access_token;
    std::optional<std::string> id_token;
    std::optional<std::string> refresh_token;
    std::int32_t expires_in = 0;  // lifetime of the access token in seconds, as issued

    friend bool operator==(const Token&, const Token&) = default;
};
BOOST_DESCRIBE_STRUCT(Token, (), (access_token, id_token, refresh_token, expires_in))

void write_value(Writer& w, CredentialsType v);
void write_value(Writer& w, DriverType v);
void write_value(Writer& w, const AuthRequest& v);
void write_value(Writer& w, const RefreshTokenRequest& v);
void write_value(Writer& w, const GetAccountRequest& v);
void write_value(Writer& w, const SessionIdRequest& v);
void write_value(Writer& w, const SyncPrintersRequest& v);
void write_value(Writer& w, const SyncDriverRequest& v);
void write_value(Writer& w, const OutputDocumentRequest& v);
void write_value(Writer& w, const DeleteDocumentRequest& v);
void write_value(Writer& w, const SessionInfo& v);
void write_value(Writer& w, const Token& v);

DecodeResult<void> read_value(Reader& r, CredentialsType& v);
DecodeResult<void> read_value(Reader& r, DriverType& v);
DecodeResult<void> read_value(Reader& r, AuthRequest& v);
DecodeResult<void> read_value(Reader& r, RefreshTokenRequest& v);
DecodeResult<void> read_value(Reader& r, GetAccountRequest& v);
DecodeResult<void> read_value(Reader& r, SessionIdRequest& v);
DecodeResult<void> read_value(Reader& r, SyncPrintersRequest& v);
DecodeResult<void> read_value(Reader& r, SyncDriverRequest& v);
DecodeResult<void> read_value(Reader& r, OutputDocumentRequest& v);
DecodeResult<void> read_value(Reader& r, DeleteDocumentRequest& v);
DecodeResult<void> read_value(Reader& r, SessionInfo& v);
DecodeResult<void> read_value(Reader& r, Token& v);

std::string log_text(const AuthRequest& v);
std::string log_text(const RefreshTokenRequest& v);
std::string log_text(const GetAccountRequest& v);
std::string log_text(const SessionIdRequest& v);
std::string log_text(const SyncPrintersRequest& v);
std::string log_text(const SyncDriverRequest& v);
std::string log_text(const OutputDocumentRequest& v);
std::string log_text(const DeleteDocumentRequest& v);
std::string log_text(const SessionInfo& v);
std::string log_text(const Token& v);

namespace detail {
template <class T>
struct LogTextFormatter : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const T& value, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(log_text(value), ctx);
    }
};
}  // namespace detail

}  // namespace zepipc::model

// Passwords and tokens never reach a log record; neither does the session's signature.
template <>
struct commons::fields::FieldRules<zepipc::model::AuthRequest> : commons::fields::Defaults {
    static constexpr Shown shown(const zepipc::model::AuthRequest&, std::string_view field) {
        return field == "password" ? Shown::Masked : Shown::Plain;
    }
};

template <>
struct commons::fields::FieldRules<zepipc::model::RefreshTokenRequest> : commons::fields::Defaults {
    static constexpr Shown shown(const zepipc::model::RefreshTokenRequest&, std::string_view field) {
        return field == "refresh_token" ? Shown::Masked : Shown::Plain;
    }
};

template <>
struct commons::fields::FieldRules<zepipc::model::SessionInfo> : commons::fields::Defaults {
    static constexpr Shown shown(const zepipc::model::SessionInfo&, std::string_view field) {
        return field == "signature" ? Shown::Hidden : Shown::Plain;
    }
};

template <>
struct commons::fields::FieldRules<zepipc::model::Token> : commons::fields::Defaults {
    static constexpr Shown shown(const zepipc::model::Token&, std::string_view field) {
        return field == "expires_in" ? Shown::Plain : Shown::Masked;
    }
};

#define ZEPIPC_LOG_TEXT_FORMATTER(T) \
    template <>                      \
    struct fmt::formatter<T> : zepipc::model::detail::LogTextFormatter<T> {}

ZEPIPC_LOG_TEXT_FORMATTER(zepipc::model::AuthRequest);
ZEPIPC_LOG_TEXT_FORMATTER(zepipc::model::RefreshTokenRequest);
ZEPIPC_LOG_TEXT_FORMATTER(zepipc::model::GetAccountRequest);
ZEPIPC_LOG_TEXT_FORMATTER(zepipc::model::SessionIdRequest);
ZEPIPC_LOG_TEXT_FORMATTER(zepipc::model::SyncPrintersRequest);
ZEPIPC_LOG_TEXT_FORMATTER(zepipc::model::SyncDriverRequest);
ZEPIPC_LOG_TEXT_FORMATTER(zepipc::model::OutputDocumentRequest);
ZEPIPC_LOG_TEXT_FORMATTER(zepipc::model::DeleteDocumentRequest);
ZEPIPC_LOG_TEXT_FORMATTER(zepipc::model::SessionInfo);
ZEPIPC_LOG_TEXT_FORMATTER(zepipc::model::Token);
