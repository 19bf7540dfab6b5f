// The app's requests to the service, each with a time limit.
//
// The connector (zepipc/connector.h) waits as long as the service takes. The app does not: sign-in, token
// and account requests, which the service answers after a round trip to the print server of up to 120 s,
// get 150 s; SyncPrinters, SyncDriver and DeletePrinters what the service may take for them, its wait for
// their turn among other queue changes included (zepipc/limits.h), so that the app never reports a failure
// while the service is still changing queues; every other request 10 s. A request that runs out of time is
// dropped (its connection closed) and ends as an I/O error (timed out). Requests go only to a service socket
// whose peer is root.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "commons/result.h"
#include "runtime/clock.h"
#include "zepipc/connector.h"
#include "zepipc/error.h"
#include "zepipc/limits.h"
#include "zepipc/model/message.h"

namespace zepclient::app::service {

inline constexpr std::chrono::seconds kRequestLimit{10};
inline constexpr std::chrono::seconds kServerRoundTripLimit{150};

// The limit of a request of that kind.
std::chrono::steady_clock::duration limit_for(zepipc::model::IpcMessage::Kind kind);

// The request's result, or an I/O error (timed out) once `limit` has passed on `clock`.
template <class T>
boost::asio::awaitable<commons::Result<T, zepipc::IpcError>> within(
    boost::asio::awaitable<commons::Result<T, zepipc::IpcError>> request, std::chrono::steady_clock::duration limit,
    std::shared_ptr<runtime::Clock> clock = runtime::current_clock()) {
    using namespace boost::asio::experimental::awaitable_operators;
    runtime::Timer timer(co_await boost::asio::this_coro::executor, std::move(clock));
    timer.expires_after(limit);
    // Named, not a temporary of the co_await: GCC 12 mishandles those.
    auto racing = std::move(request) || timer.wait();
    auto outcome = co_await std::move(racing);
    if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
    co_return commons::Err{zepipc::IpcError(zepipc::IoError::from_code(std::make_error_code(std::errc::timed_out)))};
}

// The configuration, and which service process answered (a service started again answers from another).
boost::asio::awaitable<commons::Result<zepipc::connector::Answered<zepipc::model::ServiceConfig>, zepipc::IpcError>>
get_service_config(std::string path);
boost::asio::awaitable<commons::Result<zepipc::model::UserInfo, zepipc::IpcError>> authenticate(
    std::string path, zepipc::model::AuthRequest request);
boost::asio::awaitable<commons::Result<void, zepipc::IpcError>> delete_printers(std::string path);
boost::asio::awaitable<commons::Result<zepipc::model::AccountInfo, zepipc::IpcError>> get_account(
    std::string path, zepipc::model::GetAccountRequest request);
boost::asio::awaitable<commons::Result<zepipc::model::Token, zepipc::IpcError>> refresh_token(
    std::string path, zepipc::model::RefreshTokenRequest request);
boost::asio::awaitable<commons::Result<void, zepipc::IpcError>> sync_session(std::string path,
                                                                             zepipc::model::SessionInfo session);
boost::asio::awaitable<commons::Result<void, zepipc::IpcError>> delete_session(std::string path,
                                                                               zepipc::model::SessionIdRequest request);
boost::asio::awaitable<commons::Result<void, zepipc::IpcError>> sync_driver(std::string path,
                                                                            zepipc::model::SyncDriverRequest request);
boost::asio::awaitable<commons::Result<std::vector<zepipc::model::PrinterInfo>, zepipc::IpcError>> sync_printers(
    std::string path, zepipc::model::SyncPrintersRequest request);

boost::asio::awaitable<commons::Result<zepipc::Bytes, zepipc::IpcError>> get_logs(std::string path);

}  // namespace zepclient::app::service
