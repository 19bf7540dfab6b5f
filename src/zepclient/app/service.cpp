#include "zepclient/app/service.h"

#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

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

template <class T>
asio::awaitable<commons::Result<T, IpcError>> within(asio::awaitable<commons::Result<T, IpcError>> request,
                                                     std::chrono::steady_clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    // Named, not a temporary of the co_await: GCC 12 mishandles those.
    auto racing = std::move(request) || timer.async_wait(asio::use_awaitable);
    auto outcome = co_await std::move(racing);
    if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
    co_return commons::Err{IpcError(zepipc::IoError::from_code(std::make_error_code(std::errc::timed_out)))};
}

template asio::awaitable<commons::Result<zepipc::model::ServiceConfig, IpcError>> within(
    asio::awaitable<commons::Result<zepipc::model::ServiceConfig, IpcError>>, std::chrono::steady_clock::duration);
template asio::awaitable<commons::Result<zepipc::model::UserInfo, IpcError>> within(
    asio::awaitable<commons::Result<zepipc::model::UserInfo, IpcError>>, std::chrono::steady_clock::duration);
template asio::awaitable<commons::Result<void, IpcError>> within(asio::awaitable<commons::Result<void, IpcError>>,
                                                                  std::chrono::steady_clock::duration);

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
