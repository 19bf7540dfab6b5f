#include "zepclient/app/service.h"

namespace zepclient::app::service {

namespace asio = boost::asio;
using zepipc::IpcError;
using Kind = zepipc::model::IpcMessage::Kind;

std::chrono::steady_clock::duration limit_for(Kind kind) {
    switch (kind) {
        case Kind::Authenticate:
        case Kind::RefreshToken:
        case Kind::GetAccount: return kServerRoundTripLimit;
        default: return kRequestLimit;
    }
}

asio::awaitable<commons::Result<zepipc::model::ServiceConfig, IpcError>> get_service_config(std::string path) {
    return within(zepipc::connector::get_service_config(std::move(path)), limit_for(Kind::GetServiceConfig));
}

asio::awaitable<commons::Result<zepipc::model::UserInfo, IpcError>> authenticate(std::string path,
                                                                                 zepipc::model::AuthRequest request) {
    return within(zepipc::connector::authenticate(std::move(path), std::move(request)), limit_for(Kind::Authenticate));
}

asio::awaitable<commons::Result<void, IpcError>> delete_printers(std::string path) {
    return within(zepipc::connector::delete_printers(std::move(path)), limit_for(Kind::DeletePrinters));
}

}  // namespace zepclient::app::service
