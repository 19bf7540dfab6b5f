/*
 * Sends the app's requests to the service, each raced against a time limit. Every request function
 * builds the connector's awaitable, looks up the limit for its message kind in limit_for and hands
 * both to within, whose awaitable it returns without awaiting anything itself. The timer therefore
 * starts when the caller awaits the result, not at the call. The caller gets the connector's
 * result unchanged, or a timed-out I/O error.
 */
#include "zepclient/app/service.h"

namespace zepclient::app::service {

namespace asio = boost::asio;
using zepipc::IpcError;
using Kind = zepipc::model::IpcMessage::Kind;

// Kinds without a case of their own take the default: GetLogs and SyncSession get kRequestLimit,
// 10 s, while Authenticate gets 150 s. A new kind lands there too, and because of the default the
// compiler does not warn about it, so one that needs longer must be given its own case.
std::chrono::steady_clock::duration limit_for(Kind kind) {
    switch (kind) {
        case Kind::Authenticate:
        case Kind::RefreshToken:
        case Kind::GetAccount: return kServerRoundTripLimit;
        case Kind::SyncPrinters: return zepipc::kSyncPrintersReplyLimit;
        case Kind::SyncDriver: return zepipc::kSyncDriverReplyLimit;
        case Kind::DeletePrinters: return zepipc::kDeletePrintersReplyLimit;
        default: return kRequestLimit;
    }
}

asio::awaitable<commons::Result<zepipc::connector::Answered<zepipc::model::ServiceConfig>, IpcError>>
get_service_config(std::string path) {
    // The kind only picks the limit; nothing checks that it matches the connector call beside it.
    // Were sync_printers paired with GetLogs, it would be given 10 s.
    return within(zepipc::connector::get_service_config_answered(std::move(path)), limit_for(Kind::GetServiceConfig));
}

asio::awaitable<commons::Result<zepipc::model::UserInfo, IpcError>> authenticate(std::string path,
                                                                                 zepipc::model::AuthRequest request) {
    return within(zepipc::connector::authenticate(std::move(path), std::move(request)), limit_for(Kind::Authenticate));
}

asio::awaitable<commons::Result<void, IpcError>> delete_printers(std::string path) {
    return within(zepipc::connector::delete_printers(std::move(path)), limit_for(Kind::DeletePrinters));
}

asio::awaitable<commons::Result<zepipc::model::AccountInfo, IpcError>> get_account(
    std::string path, zepipc::model::GetAccountRequest request) {
    return within(zepipc::connector::get_account(std::move(path), std::move(request)), limit_for(Kind::GetAccount));
}

asio::awaitable<commons::Result<zepipc::model::Token, IpcError>> refresh_token(
    std::string path, zepipc::model::RefreshTokenRequest request) {
    return within(zepipc::connector::refresh_token(std::move(path), std::move(request)), limit_for(Kind::RefreshToken));
}

asio::awaitable<commons::Result<void, IpcError>> sync_session(std::string path, zepipc::model::SessionInfo session) {
    return within(zepipc::connector::sync_session(std::move(path), std::move(session)), limit_for(Kind::SyncSession));
}

asio::awaitable<commons::Result<void, IpcError>> delete_session(std::string path,
                                                                zepipc::model::SessionIdRequest request) {
    return within(zepipc::connector::delete_session(std::move(path), request), limit_for(Kind::DeleteSession));
}

asio::awaitable<commons::Result<void, IpcError>> sync_driver(std::string path,
                                                             zepipc::model::SyncDriverRequest request) {
    return within(zepipc::connector::sync_driver(std::move(path), request), limit_for(Kind::SyncDriver));
}

asio::awaitable<commons::Result<std::vector<zepipc::model::PrinterInfo>, IpcError>> sync_printers(
    std::string path, zepipc::model::SyncPrintersRequest request) {
    return within(zepipc::connector::sync_printers(std::move(path), std::move(request)), limit_for(Kind::SyncPrinters));
}

asio::awaitable<commons::Result<zepipc::Bytes, IpcError>> get_logs(std::string path) {
    return within(zepipc::connector::get_logs(std::move(path)), limit_for(Kind::GetLogs));
}

}  // namespace zepclient::app::service
