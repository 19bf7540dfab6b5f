// The server side of this client's services: on which server a service runs, which services a server offers,
// and the registration of this client's services. The service-list query waits up to 300 s and drops the
// connection when no answer comes; the registration is told to the remoting actor itself, so it fails while
// offline instead of being answered by the proxy.
//
//     auto services = co_await serverutil::get_services(client);        // vector<Service> or the error
//     auto told = co_await serverutil::register_services(client, ids);
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/uuid.h"
#include "domain/model/ids.h"
#include "domain/model/services.h"
#include "morvik/midlevel/channelutil.h"

namespace morvik::midlevel::serverutil {

inline constexpr std::string_view kLogTarget = "morvik::midlevel::serverutil";
// How long the service list may take; a wait that ends without it rebuilds the connection.
inline constexpr std::chrono::seconds kGetServicesWait{300};

// The server running the service; none when the server names none.
boost::asio::awaitable<MidLevelResult<std::optional<commons::Uuid>>> find_server_uuid_for_service(
    domain::ServiceId service);
// The services the server offers, as listed. An answer of any other kind is logged "Invalid response!" under
// `log_target`, the asking service's.
boost::asio::awaitable<MidLevelResult<std::vector<domain::Service>>> get_services(
    commons::Uuid server, std::string_view log_target = kLogTarget);
// Tells the server that `sender` runs these services.
boost::asio::awaitable<MidLevelResult<void>> register_services(commons::Uuid sender,
                                                               std::vector<domain::ServiceId> services);

}  // namespace morvik::midlevel::serverutil
