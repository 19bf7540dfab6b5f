#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "clientapp/core/init.h"
#include "clientapp/program/application.h"
#include "clientapp/program/application_parts.h"
#include "commons/console.h"
#include "commons/log.h"
#include "morvik/actor/documentinput/documentinput.h"
#include "morvik/actor/remoting.h"
#include "morvik/actor/web/web.h"
#include "morvik/docstorage/docstorage.h"
#include "morvik/heartbeat/heartbeat.h"
#include "morvik/ipcsupport/notify.h"
#include "morvik/midlevel/channelutil.h"
#include "morvik/oidc/handler.h"
#include "morvik/serviceutil/ipc/server.h"
#include "morvik/serviceutil/ipp/endpoint.h"
#include "platform/linux/console_user.h"
#include "platform/unix/web_port_file.h"
#include "runtime/task.h"

namespace zepmorvik::application {
namespace {
namespace asio = boost::asio;
namespace actor = morvik::actor;
using actor::dispatcher::Dispatcher;

// The sign-in pages with the configured server, the identity-provider settings of the data location, the
// pending sign-ins and the tokens' hand-over.
std::shared_ptr<morvik::oidc::OidcSignInPages> sign_in_pages(const config::CoreConfiguration& c) {
    namespace oidc = morvik::oidc;
    oidc::ServiceSettings service{c.operation_mode == config::OperationMode::Api, c.primary_address, c.api_key,
                                  c.accept_invalid_certs};
    auto lookup = std::make_shared<const oidc::ProviderLookup>(std::move(service),
                                                               oidc::load_provider_settings(c.data_location),
                                                               morvik::serviceutil::ipc::channel_account_queries());
    auto pages = std::make_shared<oidc::OidcSignInPages>(std::move(lookup),
                                                         std::make_shared<oidc::SessionCacheSignInStates>(),
                                                         std::make_shared<oidc::AppTokenHandOff>());
    // The configured port from the start: an app asking for the sign-in addresses before the web server has
    // bound is told that port, not the default one (port 0 is known only once bound).
    if (c.web_port && *c.web_port != 0) pages->listening_on(*c.web_port);
    return pages;
}

// The IPC server for the apps, whose sign-in addresses name the web server's port.
actor::dispatcher::IpcStarter ipc_starter(const config::CoreConfiguration& c,
                                          std::shared_ptr<const morvik::oidc::OidcSignInPages> pages) {
    namespace ipc = morvik::serviceutil::ipc;
    auto services = ipc::service_services({
        .console_uid = []() -> std::optional<std::uint32_t> { return platform::linux::console_user(std::string()); },
        .web_port = [pages] { return pages->port(); },
    });
    return [path = ipc::socket_path(c.ipc_path), services](const runtime::Executor& executor)
               -> commons::Result<zepipc::ipc::IpcServerHandle, std::string> {
        auto started = ipc::start_server(executor, path, services);
        if (!started) {
            commons::print_error(
                fmt::format("the IPC server cannot listen on {}: {}", path, started.error().message()));
            return commons::Err{started.error().message()};
        }
        return std::move(started).value();
    };
}

// Where the print system's zepportmon backend finds the service's IPP endpoint: the port the web server
// listens on, written at each start to <data-location>/web-port (away from the web server's thread).
actor::web::Listening write_web_port(std::filesystem::path data_location) {
    return [data_location = std::move(data_location)](std::uint16_t port) {
        (void)runtime::spawn_blocking([file = platform::unix::web_port_file(data_location), port] {
            if (const auto error = config::write_file_replacing(file, platform::unix::web_port_text(port), 0644))
                LOG_WARN("Cannot write the web port to {}: {}", file.native(), error.message());
        });
    };
}

// The print intake's heartbeat over the server channel: a one-way message through the remoting proxy, which
// fails it while the channel is down.
asio::awaitable<morvik::heartbeat::Sent> tell_heartbeat(domain::HeartBeat beat) {
    auto route = morvik::midlevel::proxy_route();
    if (!route) co_return commons::Err{fmt::format("{}", route.error())};
    actor::remoting::Tell message{std::move(beat)};
    auto sending = route->tell.send(std::move(message));
    auto sent = co_await std::move(sending);
    if (!sent) co_return commons::Err{fmt::format("{}", sent.error())};
    if (!*sent) co_return commons::Err{sent->error().display()};
    co_return morvik::heartbeat::Sent{};
}

// The dispatcher with the service's front ends: document input, and the web server with the print intake.
Dispatcher front_ends(const config::CoreConfiguration& c, std::vector<morvik::ipcsupport::RecoveredJob> recovered) {
    const bool api_mode = c.operation_mode == config::OperationMode::Api;
    const commons::Uuid client = init::process_context().event_client_uuid();

    // Set when the service begins to stop: a job that fails from then on is kept for the next start.
    auto stopping = std::make_shared<std::atomic<bool>>(false);
    auto heartbeat = std::make_shared<const morvik::heartbeat::ServerHeartbeat>(
        morvik::heartbeat::ServerHeartbeat::Settings{.api_mode = api_mode,
                                                     .primary_address = c.primary_address,
                                                     .api_key = c.api_key,
                                                     .accept_invalid_certs = c.accept_invalid_certs,
                                                     .client_uuid = client},
        tell_heartbeat);
    namespace ipp = morvik::serviceutil::ipp;
    ipp::EndpointSettings intake_settings{morvik::docstorage::temp_dir(c.data_location), c.injector};
    if (c.max_job_size) intake_settings.spool.max_size = *c.max_job_size;
    if (c.min_free_space) intake_settings.spool.min_free = *c.min_free_space;
    // A job that waits for space waits for what the intake keeps free besides its stored copy.
    actor::documentinput::Settings input{.api_mode = api_mode,
                                         .primary_address = c.primary_address,
                                         .api_key = c.api_key,
                                         .accept_invalid_certs = c.accept_invalid_certs,
                                         .client_uuid = client,
                                         .stopping = stopping,
                                         .retry = actor::documentinput::RetrySchedule::service(),
                                         .data_location = c.data_location,
                                         .min_free_space = intake_settings.spool.min_free};
    auto services = actor::documentinput::default_services();
    auto intake = std::make_shared<ipp::IppEndpoint>(
        std::move(intake_settings), ipp::service_intake_services(std::move(heartbeat), services->notifier));
    // A job taken up again that its print system sends once more, because this service went down before
    // answering it, is answered as taken.
    for (const auto& job : recovered)
        if (job.record.job_uuid)
            intake->taken_before(job.record.port_id, job.record.requesting_user, *job.record.job_uuid);
    auto pages = sign_in_pages(c);
    auto routes = std::make_shared<const actor::web::Routes>(actor::web::Routes{std::move(intake), pages});
    return Dispatcher(
        actor::documentinput::starter(std::move(input), std::move(services), std::move(recovered)),
        actor::web::starter(c.web_port, std::move(routes), write_web_port(c.data_location)), true,
        [](zepipc::model::IpcMessage::Kind kind) {
            morvik::ipcsupport::send_event(zepipc::model::IpcMessage(kind), std::nullopt);
        },
        ipc_starter(c, pages), [stopping] { stopping->store(true); });
}

}  // namespace

runtime::Addr<Dispatcher> start_front_ends(runtime::System& system, const config::CoreConfiguration& c,
                                           std::vector<morvik::ipcsupport::RecoveredJob> recovered) {
    return system.new_arbiter("dispatcher").start(front_ends(c, std::move(recovered)));
}

}  // namespace zepmorvik::application
