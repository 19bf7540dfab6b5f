// The service's IPC server: the socket the apps reach, the handler behind it and the service's own
// HandlerServices (the system actors, the REST API, the identity providers, the registration).
//
//     auto services = service_services({.console_uid = ..., .web_port = ...});
//     auto handle = start_server(executor, socket_path(config.ipc_path), services);
//     // keep *handle while the server runs; dropping it stops the accept loop
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commons/result.h"
#include "morvik/serviceutil/ipc/handler.h"
#include "runtime/clock.h"
#include "zepipc/ipc/listener.h"
#include "zepipc/ipc/server.h"

namespace morvik::serviceutil::ipc {

// The run command's ipc-path when given, else "/var/tmp/zepclient-<machine identifier>.local".
std::string socket_path(const std::optional<std::string>& ipc_path);

// Binds the socket at `path` (mode 0666, any old file replaced) and spawns the accept loop on
// `executor`: trace "Using server IPC on <path>", debug "Started IPC service". The error is the bind's.
commons::Result<zepipc::ipc::IpcServerHandle, zepipc::IoError> start_server(const runtime::Executor& executor,
                                                                           const std::string& path,
                                                                           std::shared_ptr<HandlerServices> services,
                                                                           zepipc::ipc::ServerLimits limits = {});

struct ServiceHooks {
    // The console user (blocking: it may ask logind); run on the blocking pool.
    std::function<std::optional<std::uint32_t>()> console_uid;
    // The port the web server listens on, for the sign-in addresses.
    std::function<std::uint16_t()> web_port;
};

// The handler's services in the running service: the configuration of config::current(), the remoting
// actor, the session cache, the user database, the sign-in register in the data location (kSignInFile),
// zepapi, the identity-provider settings of the data location, the server channel's queries through the
// remoting proxy (which fails them while the channel is down), and init::register_client.
std::shared_ptr<HandlerServices> service_services(ServiceHooks hooks);

// The sign-in pages' account and provider questions over the server channel (the IPC requests' own too).
std::shared_ptr<oidc::AccountQueries> channel_account_queries();

}  // namespace morvik::serviceutil::ipc
