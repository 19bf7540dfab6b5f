#include "zepipc/model/records.h"

#include "zepipc/model/log_text.h"

namespace zepipc::model {
namespace {

constexpr std::string_view kCredentialsTypeNames[] = {"Password", "CardId", "ShortId", "NameOnly", "Email", "IdToken"};
constexpr std::string_view kDriverTypeNames[] = {"Pdf", "Postscript"};

constexpr std::string_view kAuthRequestFields[] = {"gateway_address", "account_domain", "credentials_type", "user_id",
                                                   "password"};
constexpr std::string_view kRefreshTokenRequestFields[] = {"gateway_address", "account_domain", "refresh_token",
                                                           "user_name"};
constexpr std::string_view kGetAccountRequestFields[] = {"gateway_address", "account_domain"};
constexpr std::string_view kSessionIdRequestFields[] = {"session_id"};
constexpr std::string_view kSyncPrintersRequestFields[] = {"session_id", "color", "duplex", "paper_size", "offline"};
constexpr std::string_view kSyncDriverRequestFields[] = {"driver_type"};
constexpr std::string_view kOutputDocumentRequestFields[] = {"session_id", "uuid", "output_port_id", "retain"};
constexpr std::string_view kDeleteDocumentRequestFields[] = {"session_id", "uuid"};
constexpr std::string_view kSessionInfoFields[] = {"session_user", "user_name", "provider_id",    "session_id",
                                                   "storage_type", "gateway",   "account_domain", "signature"};
constexpr std::string_view kTokenFields[] = {"access_token", "id_token", "refresh_token", "expires_in"};

// Every field required in the map form, but those whose bits are cleared.
constexpr std::uint32_t all_but(std::size_t count, std::uint32_t optional_fields = 0) {
    return ((1u << count) - 1) & ~optional_fields;
}

constexpr RecordShape kAuthRequest{"AuthRequest", kAuthRequestFields, all_but(5)};
constexpr RecordShape kRefreshTokenRequest{"RefreshTokenRequest", kRefreshTokenRequestFields, all_but(4)};
constexpr RecordShape kGetAccountRequest{"GetAccountRequest", kGetAccountRequestFields, all_but(2)};
constexpr RecordShape kSessionIdRequest{"SessionIdRequest", kSessionIdRequestFields, all_but(1)};
constexpr RecordShape kSyncPrintersRequest{"SyncPrintersRequest", kSyncPrintersRequestFields,
                                           all_but(5, 0b11110)};  // color, duplex, paper_size, offline
constexpr RecordShape kSyncDriverRequest{"SyncDriverRequest", kSyncDriverRequestFields, all_but(1)};
constexpr RecordShape kOutputDocumentRequest{"OutputDocumentRequest", kOutputDocumentRequestFields, all_but(4)};
constexpr RecordShape kDeleteDocumentRequest{"DeleteDocumentRequest", kDeleteDocumentRequestFields, all_but(2)};
constexpr RecordShape kSessionInfo{"SessionInfo", kSessionInfoFields, all_but(8, 0b100)};  // provider_id
constexpr RecordShape kToken{"Token", kTokenFields, all_but(4, 0b110)};                    // id_token, refresh_token

using AuthRequestCodec =
    RecordCodec<AuthRequest, kAuthRequest, &AuthRequest::gateway_address, &AuthRequest::account_domain,
                &AuthRequest::credentials_type, &AuthRequest::user_id, &AuthRequest::password>;
using RefreshTokenRequestCodec =
    RecordCodec<RefreshTokenRequest, kRefreshTokenRequest, &RefreshTokenRequest::gateway_address,
                &RefreshTokenRequest::account_domain, &RefreshTokenRequest::refresh_token,
                &RefreshTokenRequest::user_name>;
using GetAccountRequestCodec = RecordCodec<GetAccountRequest, kGetAccountRequest, &GetAccountRequest::gateway_address,
                                           &GetAccountRequest::account_domain>;
using SessionIdRequestCodec = RecordCodec<SessionIdRequest, kSessionIdRequest, &SessionIdRequest::session_id>;
using SyncPrintersRequestCodec =
    RecordCodec<SyncPrintersRequest, kSyncPrintersRequest, &SyncPrintersRequest::session_id,
                &SyncPrintersRequest::color, &SyncPrintersRequest::duplex, &SyncPrintersRequest::paper_size,
                &SyncPrintersRequest::offline>;
using SyncDriverRequestCodec = RecordCodec<SyncDriverRequest, kSyncDriverRequest, &SyncDriverRequest::driver_type>;
using OutputDocumentRequestCodec =
    RecordCodec<OutputDocumentRequest, kOutputDocumentRequest, &OutputDocumentRequest::session_id,
                &OutputDocumentRequest::uuid, &OutputDocumentRequest::output_port_id, &OutputDocumentRequest::retain>;
using DeleteDocumentRequestCodec = RecordCodec<DeleteDocumentRequest, kDeleteDocumentRequest,
                                               &DeleteDocumentRequest::session_id, &DeleteDocumentRequest::uuid>;
using SessionInfoCodec = RecordCodec<SessionInfo, kSessionInfo, &SessionInfo::session_user, &SessionInfo::user_name,
                                     &SessionInfo::provider_id, &SessionInfo::session_id, &SessionInfo::storage_type,
                                     &SessionInfo::gateway, &SessionInfo::account_domain, &SessionInfo::signature>;
using TokenCodec =
    RecordCodec<Token, kToken, &Token::access_token, &Token::id_token, &Token::refresh_token, &Token::expires_in>;

}  // namespace

std::string_view variant_name(CredentialsType value) {
    return kCredentialsTypeNames[static_cast<std::size_t>(value)];
}
std::string_view variant_name(DriverType value) {
    return kDriverTypeNames[static_cast<std::size_t>(value)];
}

void write_value(Writer& w, CredentialsType v) {
    w.str(variant_name(v));
}
void write_value(Writer& w, DriverType v) {
    w.str(variant_name(v));
}

DecodeResult<void> read_value(Reader& r, CredentialsType& v) {
    return read_unit_enum(r, EnumShape{kCredentialsTypeNames}, v);
}
DecodeResult<void> read_value(Reader& r, DriverType& v) {
    return read_unit_enum(r, EnumShape{kDriverTypeNames}, v);
}

void write_value(Writer& w, const AuthRequest& v) {
    AuthRequestCodec::write(w, v);
}
DecodeResult<void> read_value(Reader& r, AuthRequest& v) {
    return AuthRequestCodec::read(r, v);
}

void write_value(Writer& w, const RefreshTokenRequest& v) {
    RefreshTokenRequestCodec::write(w, v);
}
DecodeResult<void> read_value(Reader& r, RefreshTokenRequest& v) {
    return RefreshTokenRequestCodec::read(r, v);
}

void write_value(Writer& w, const GetAccountRequest& v) {
    GetAccountRequestCodec::write(w, v);
}
DecodeResult<void> read_value(Reader& r, GetAccountRequest& v) {
    return GetAccountRequestCodec::read(r, v);
}

void write_value(Writer& w, const SessionIdRequest& v) {
    SessionIdRequestCodec::write(w, v);
}
DecodeResult<void> read_value(Reader& r, SessionIdRequest& v) {
    return SessionIdRequestCodec::read(r, v);
}

void write_value(Writer& w, const SyncPrintersRequest& v) {
    SyncPrintersRequestCodec::write(w, v);
}
DecodeResult<void> read_value(Reader& r, SyncPrintersRequest& v) {
    return SyncPrintersRequestCodec::read(r, v);
}

void write_value(Writer& w, const SyncDriverRequest& v) {
    SyncDriverRequestCodec::write(w, v);
}
DecodeResult<void> read_value(Reader& r, SyncDriverRequest& v) {
    return SyncDriverRequestCodec::read(r, v);
}

void write_value(Writer& w, const OutputDocumentRequest& v) {
    OutputDocumentRequestCodec::write(w, v);
}
DecodeResult<void> read_value(Reader& r, OutputDocumentRequest& v) {
    return OutputDocumentRequestCodec::read(r, v);
}

void write_value(Writer& w, const DeleteDocumentRequest& v) {
    DeleteDocumentRequestCodec::write(w, v);
}
DecodeResult<void> read_value(Reader& r, DeleteDocumentRequest& v) {
    return DeleteDocumentRequestCodec::read(r, v);
}

void write_value(Writer& w, const SessionInfo& v) {
    SessionInfoCodec::write(w, v);
}
DecodeResult<void> read_value(Reader& r, SessionInfo& v) {
    return SessionInfoCodec::read(r, v);
}

void write_value(Writer& w, const Token& v) {
    TokenCodec::write(w, v);
}
DecodeResult<void> read_value(Reader& r, Token& v) {
    return TokenCodec::read(r, v);
}

std::string log_text(const AuthRequest& v) {
    return LogText("AuthRequest")
        .field("gateway_address", v.gateway_address)
        .field("account_domain", v.account_domain)
        .raw("credentials_type", variant_name(v.credentials_type))
        .field("user_id", v.user_id)
        .secret("password", v.password)
        .str();
}

std::string log_text(const RefreshTokenRequest& v) {
    return LogText("RefreshTokenRequest")
        .field("gateway_address", v.gateway_address)
        .field("account_domain", v.account_domain)
        .secret("refresh_token", v.refresh_token)
        .field("user_name", v.user_name)
        .str();
}

std::string log_text(const GetAccountRequest& v) {
    return LogText("GetAccountRequest")
        .field("gateway_address", v.gateway_address)
        .field("account_domain", v.account_domain)
        .str();
}

std::string log_text(const SessionIdRequest& v) {
    return LogText("SessionIdRequest").field("session_id", v.session_id).str();
}

std::string log_text(const SyncPrintersRequest& v) {
    return LogText("SyncPrintersRequest")
        .field("session_id", v.session_id)
        .field("color", v.color)
        .field("duplex", v.duplex)
        .field("paper_size", v.paper_size)
        .field("offline", v.offline)
        .str();
}

std::string log_text(const SyncDriverRequest& v) {
    return LogText("SyncDriverRequest").raw("driver_type", variant_name(v.driver_type)).str();
}

std::string log_text(const OutputDocumentRequest& v) {
    return LogText("OutputDocumentRequest")
        .field("session_id", v.session_id)
        .field("uuid", v.uuid)
        .field("output_port_id", v.output_port_id)
        .field("retain", v.retain)
        .str();
}

std::string log_text(const DeleteDocumentRequest& v) {
    return LogText("DeleteDocumentRequest").field("session_id", v.session_id).field("uuid", v.uuid).str();
}

std::string log_text(const SessionInfo& v) {
    return LogText("SessionInfo")
        .field("session_user", v.session_user)
        .field("user_name", v.user_name)
        .field("provider_id", v.provider_id)
        .field("session_id", v.session_id)
        .field("storage_type", v.storage_type)
        .field("gateway", v.gateway)
        .field("account_domain", v.account_domain)
        .str();
}

std::string log_text(const Token& v) {
    return LogText("Token")
        .secret("access_token", v.access_token)
        .secret("id_token", v.id_token)
        .secret("refresh_token", v.refresh_token)
        .field("expires_in", v.expires_in)
        .str();
}

}  // namespace zepipc::model
