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
    const auto record = write_record_header(w, kAuthRequest);
    write_value(w, v.gateway_address);
    write_value(w, v.account_domain);
    write_value(w, v.credentials_type);
    write_value(w, v.user_id);
    write_value(w, v.password);
}

DecodeResult<void> read_value(Reader& r, AuthRequest& v) {
    return read_record_into(r, kAuthRequest, v, [](Reader& r, AuthRequest& v, std::size_t field) -> DecodeResult<void> {
        switch (field) {
            case 0: return read_value(r, v.gateway_address);
            case 1: return read_value(r, v.account_domain);
            case 2: return read_value(r, v.credentials_type);
            case 3: return read_value(r, v.user_id);
            default: return read_value(r, v.password);
        }
    });
}

void write_value(Writer& w, const RefreshTokenRequest& v) {
    const auto record = write_record_header(w, kRefreshTokenRequest);
    write_value(w, v.gateway_address);
    write_value(w, v.account_domain);
    write_value(w, v.refresh_token);
    write_value(w, v.user_name);
}

DecodeResult<void> read_value(Reader& r, RefreshTokenRequest& v) {
    return read_record_into(r, kRefreshTokenRequest, v,
                            [](Reader& r, RefreshTokenRequest& v, std::size_t field) -> DecodeResult<void> {
                                switch (field) {
                                    case 0: return read_value(r, v.gateway_address);
                                    case 1: return read_value(r, v.account_domain);
                                    case 2: return read_value(r, v.refresh_token);
                                    default: return read_value(r, v.user_name);
                                }
                            });
}

void write_value(Writer& w, const GetAccountRequest& v) {
    const auto record = write_record_header(w, kGetAccountRequest);
    write_value(w, v.gateway_address);
    write_value(w, v.account_domain);
}

DecodeResult<void> read_value(Reader& r, GetAccountRequest& v) {
    return read_record_into(r, kGetAccountRequest, v,
                            [](Reader& r, GetAccountRequest& v, std::size_t field) -> DecodeResult<void> {
                                return field == 0 ? read_value(r, v.gateway_address) : read_value(r, v.account_domain);
                            });
}

void write_value(Writer& w, const SessionIdRequest& v) {
    const auto record = write_record_header(w, kSessionIdRequest);
    write_value(w, v.session_id);
}

DecodeResult<void> read_value(Reader& r, SessionIdRequest& v) {
    return read_record_into(r, kSessionIdRequest, v,
                            [](Reader& r, SessionIdRequest& v, std::size_t) { return read_value(r, v.session_id); });
}

void write_value(Writer& w, const SyncPrintersRequest& v) {
    const auto record = write_record_header(w, kSyncPrintersRequest);
    write_value(w, v.session_id);
    write_value(w, v.color);
    write_value(w, v.duplex);
    write_value(w, v.paper_size);
    write_value(w, v.offline);
}

DecodeResult<void> read_value(Reader& r, SyncPrintersRequest& v) {
    return read_record_into(r, kSyncPrintersRequest, v,
                            [](Reader& r, SyncPrintersRequest& v, std::size_t field) -> DecodeResult<void> {
                                switch (field) {
                                    case 0: return read_value(r, v.session_id);
                                    case 1: return read_value(r, v.color);
                                    case 2: return read_value(r, v.duplex);
                                    case 3: return read_value(r, v.paper_size);
                                    default: return read_value(r, v.offline);
                                }
                            });
}

void write_value(Writer& w, const SyncDriverRequest& v) {
    const auto record = write_record_header(w, kSyncDriverRequest);
    write_value(w, v.driver_type);
}

DecodeResult<void> read_value(Reader& r, SyncDriverRequest& v) {
    return read_record_into(r, kSyncDriverRequest, v,
                            [](Reader& r, SyncDriverRequest& v, std::size_t) { return read_value(r, v.driver_type); });
}

void write_value(Writer& w, const OutputDocumentRequest& v) {
    const auto record = write_record_header(w, kOutputDocumentRequest);
    write_value(w, v.session_id);
    write_value(w, v.uuid);
    write_value(w, v.output_port_id);
    write_value(w, v.retain);
}

DecodeResult<void> read_value(Reader& r, OutputDocumentRequest& v) {
    return read_record_into(r, kOutputDocumentRequest, v,
                            [](Reader& r, OutputDocumentRequest& v, std::size_t field) -> DecodeResult<void> {
                                switch (field) {
                                    case 0: return read_value(r, v.session_id);
                                    case 1: return read_value(r, v.uuid);
                                    case 2: return read_value(r, v.output_port_id);
                                    default: return read_value(r, v.retain);
                                }
                            });
}

void write_value(Writer& w, const DeleteDocumentRequest& v) {
    const auto record = write_record_header(w, kDeleteDocumentRequest);
    write_value(w, v.session_id);
    write_value(w, v.uuid);
}

DecodeResult<void> read_value(Reader& r, DeleteDocumentRequest& v) {
    return read_record_into(r, kDeleteDocumentRequest, v,
                            [](Reader& r, DeleteDocumentRequest& v, std::size_t field) -> DecodeResult<void> {
                                return field == 0 ? read_value(r, v.session_id) : read_value(r, v.uuid);
                            });
}

void write_value(Writer& w, const SessionInfo& v) {
    const auto record = write_record_header(w, kSessionInfo);
    write_value(w, v.session_user);
    write_value(w, v.user_name);
    write_value(w, v.provider_id);
    write_value(w, v.session_id);
    write_value(w, v.storage_type);
    write_value(w, v.gateway);
    write_value(w, v.account_domain);
    write_value(w, v.signature);
}

DecodeResult<void> read_value(Reader& r, SessionInfo& v) {
    return read_record_into(r, kSessionInfo, v, [](Reader& r, SessionInfo& v, std::size_t field) -> DecodeResult<void> {
        switch (field) {
            case 0: return read_value(r, v.session_user);
            case 1: return read_value(r, v.user_name);
            case 2: return read_value(r, v.provider_id);
            case 3: return read_value(r, v.session_id);
            case 4: return read_value(r, v.storage_type);
            case 5: return read_value(r, v.gateway);
            case 6: return read_value(r, v.account_domain);
            default: return read_value(r, v.signature);
        }
    });
}

void write_value(Writer& w, const Token& v) {
    const auto record = write_record_header(w, kToken);
    write_value(w, v.access_token);
    write_value(w, v.id_token);
    write_value(w, v.refresh_token);
    write_value(w, v.expires_in);
}

DecodeResult<void> read_value(Reader& r, Token& v) {
    return read_record_into(r, kToken, v, [](Reader& r, Token& v, std::size_t field) -> DecodeResult<void> {
        switch (field) {
            case 0: return read_value(r, v.access_token);
            case 1: return read_value(r, v.id_token);
            case 2: return read_value(r, v.refresh_token);
            default: return read_value(r, v.expires_in);
        }
    });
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
