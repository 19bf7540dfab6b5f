#include "clientapp/program/application.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "clientapp/core/cli.h"
#include "clientapp/core/init.h"
#include "clientapp/program/run.h"
#include "clientapp/program/service_routes.h"
#include "commons/log.h"
#include "commons/logging/logging.h"
#include "morvik/actor/documentinput/documentinput.h"
#include "morvik/actor/offlinecache.h"
#include "morvik/actor/printspooler/printspooler.h"
#include "morvik/docstorage/docstorage.h"
#include "morvik/actor/remoting.h"
#include "morvik/actor/channel_uplink.h"
#include "morvik/actor/remotingproxy.h"
#include "morvik/actor/servicemaster.h"
#include "morvik/actor/sessioncache.h"
#include "morvik/actor/web/web.h"
#include "morvik/heartbeat/heartbeat.h"
#include "morvik/ipcsupport/notify.h"
#include "morvik/midlevel/channelutil.h"
#include "morvik/serviceutil/ipp/endpoint.h"
#include "morvik/oidc/handler.h"
#include "morvik/serviceutil/ipc/server.h"
#include "platform/linux/machine_id.h"
#include "platform/linux/power.h"
#include "runtime/system.h"
#include "zepclient/platform/linux/logind.h"

namespace zepmorvik::application {
namespace {
namespace asio = boost::asio;
namespace actor = morvik::actor;
using actor::dispatcher::Dispatcher;
using commons::log::Level;

void set_up_logging(const config::CoreConfiguration& c) {
    // The logs directory would otherwise be the first thing made in the data location, and the data location
    // would get its mode from that: core initialisation keeps it to its owner when the service runs as root.
    (void)init::create_data_dir(c.data_location, ::geteuid() == 0);  // core initialisation reports a failure
    auto installed = commons::logging::init({
        .program = std::string(cli::kProgramName),
        .logs_dir = commons::logging::logs_dir(c.data_location),
        .config_file = c.data_location / commons::logging::kConfigFileName,
        .level_variable = std::string(commons::logging::kLevelVariable),
        .configured_level = c.log_level,
        .modules = commons::logging::service_modules(),
    });
    // The start goes on with the logger that was there: the standard-error one, which carries this record.
    if (!installed)
        LOG_ERROR("No log file, records go to standard error: {}", std::move(installed).error().message);
}

void log_machine_uuid() {
    constexpr std::string_view target = platform::linux::kLogTarget;
    if (!commons::log::enabled(Level::Info, target)) return;  // then the identifier is not read at all
    const auto machine = platform::linux::machine_uuid();
    commons::log::emit(Level::Info, target, "Machine UUID: {}", machine ? *machine : commons::Uuid::nil());
}

void start_power_monitor(runtime::System& system) {
    auto [sender, receiver] = platform::linux::power::sleep_event_channel();
    std::thread([sender = std::move(sender)]() mutable {
        platform::linux::power::run_monitor(std::move(sender));
    }).detach();
    system.arbiter().spawn(handle_sleep_events(std::move(receiver)));
}

// Each system service is registered once; a second registration of a type is a programming error.
template <class A>
void register_service(runtime::System& system, runtime::Addr<A> address) {
    if (system.registry().set(std::move(address))) return;
    std::fputs("fatal: a system service was registered twice\n", stderr);
    std::abort();
}

// An actor with its default state, built on its own arbiter's thread.
template <class A>
void start_service(runtime::System& system, std::string arbiter) {
    register_service(system, system.new_arbiter(std::move(arbiter)).start_with<A>([] { return A{}; }));
}

// The sign-in pages with the configured server, the identity-provider settings of the data location, the
// pending sign-ins and the tokens' hand-over.
std::shared_ptr<morvik::oidc::OidcSignInPages> sign_in_pages(const config::CoreConfiguration& c) {
    namespace oidc = morvik::oidc;
    oidc::ServiceSettings service{c.operation_mode == config::OperationMode::Api, c.primary_address, c.api_key,
                                  c.accept_invalid_certs};
    auto lookup = std::make_shared<const oidc::ProviderLookup>(std::move(service),
                                                               oidc::load_provider_settings(c.data_location),
                                                               morvik::serviceutil::ipc::channel_account_queries());
    return std::make_shared<oidc::OidcSignInPages>(std::move(lookup), std::make_shared<oidc::SessionCacheSignInStates>(),
                                                   std::make_shared<oidc::AppTokenHandOff>());
}

// The IPC server for the apps, whose sign-in addresses name the web server's port.
actor::dispatcher::IpcStarter ipc_starter(const config::CoreConfiguration& c,
                                          std::shared_ptr<const morvik::oidc::OidcSignInPages> pages) {
    namespace ipc = morvik::serviceutil::ipc;
    auto services = ipc::service_services({
        .console_uid = []() -> std::optional<std::uint32_t> {
            return zepclient::platform::linux::graphical_session_owner(std::string());
        },
        .web_port = [pages] { return pages->port(); },
    });
    return [path = ipc::socket_path(c.ipc_path), services](const runtime::Executor& executor)
               -> commons::Result<zepipc::ipc::IpcServerHandle, std::string> {
        auto started = ipc::start_server(executor, path, services);
        if (!started) return commons::Err{started.error().message()};
        return std::move(started).value();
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
Dispatcher front_ends(const config::CoreConfiguration& c) {
    const bool api_mode = c.operation_mode == config::OperationMode::Api;
    const commons::Uuid client = init::process_context().event_client_uuid();

    actor::documentinput::Settings input{.api_mode = api_mode,
                                         .api_key = c.api_key,
                                         .accept_invalid_certs = c.accept_invalid_certs,
                                         .client_uuid = client};
    auto services = actor::documentinput::default_services();

    auto heartbeat = std::make_shared<const morvik::heartbeat::ServerHeartbeat>(morvik::heartbeat::ServerHeartbeat::Settings{
        .api_mode = api_mode, .api_key = c.api_key, .accept_invalid_certs = c.accept_invalid_certs, .client_uuid = client},
        tell_heartbeat);
    namespace ipp = morvik::serviceutil::ipp;
    auto intake = std::make_shared<ipp::IppEndpoint>(
        ipp::EndpointSettings{morvik::docstorage::temp_dir(c.data_location), c.injector},
        ipp::service_intake_services(std::move(heartbeat), services->notifier));
    auto pages = sign_in_pages(c);
    auto routes = std::make_shared<const actor::web::Routes>(actor::web::Routes{std::move(intake), pages});
    return Dispatcher(actor::documentinput::starter(std::move(input), std::move(services)),
                      actor::web::starter(c.web_port, std::move(routes)), true,
                      [](zepipc::model::IpcMessage::Kind kind) {
                          morvik::ipcsupport::send_event(zepipc::model::IpcMessage(kind), std::nullopt);
                      },
                      ipc_starter(c, pages));
}

asio::awaitable<void> stop_dispatcher_and_system(runtime::Addr<Dispatcher> dispatcher) {
    auto stopping = executor::stop_actor(std::move(dispatcher));
    co_await std::move(stopping);
    runtime::System::current().stop(0);
}

void start_up(std::shared_ptr<const config::CoreConfiguration> config, std::optional<StopReceiver> stop_receiver) {
    const config::CoreConfiguration& c = *config;
    runtime::System& system = runtime::System::current();

    set_up_logging(c);
    if (!c.injector) {
        log_machine_uuid();
        start_power_monitor(system);
    }
    LOG_INFO(">>> System started, operation mode: {}", config::to_string(c.operation_mode));
    LOG_INFO("{} version {}", cli::kDescription, cli::kVersion);
    if (c.injector) LOG_INFO("Running in injector mode, documents won't be stored or printed locally");
    init::initialize_core(config);
    // The copies a previous run left in temp belong to jobs that ended with it.
    if (auto error = morvik::docstorage::prepare_directories(c.data_location))
        LOG_WARN("Cannot prepare the document folders in {}: {}", c.data_location.string(), error.message());

    LOG_DEBUG("Initializing system actors");
    start_service<actor::remoting::RemotingActor>(system, "remoting");
    start_service<actor::remotingproxy::RemotingProxy>(system, "remotingproxy");
    register_service(system, system.new_arbiter("offlinecache")
                                 .start(actor::offlinecache::OfflineCache(c.data_location, !c.injector,
                                                                          actor::offlinecache::channel_uplink())));
    register_service(system, system.new_arbiter("servicemaster").start_with<actor::servicemaster::ServiceMaster>([&c] {
        return actor::servicemaster::ServiceMaster(service_routes(c.data_location, c.injector));
    }));
    register_service(system, system.new_arbiter("sessioncache").start(actor::sessioncache::SessionCache{}));
    if (!c.injector) start_service<actor::printspooler::PrintSpoolerService>(system, "printspooler");

    auto dispatcher = system.new_arbiter("dispatcher").start(front_ends(c));
    system.arbiter().spawn(interrupt_task(dispatcher));
    if (stop_receiver) system.arbiter().spawn(stop_request_watcher(std::move(*stop_receiver), dispatcher));
}

}  // namespace

asio::awaitable<void> run(std::shared_ptr<const config::CoreConfiguration> config,
                          std::optional<StopReceiver> stop_receiver) {
    try {
        start_up(std::move(config), std::move(stop_receiver));
    } catch (...) {
        // A thread that could not be made: a service without its actors must not look as if it ran.
        std::terminate();
    }
    co_return;
}

asio::awaitable<void> handle_sleep_events(platform::linux::power::SleepEventReceiver receiver) {
    while (co_await receiver.receive()) {
        LOG_DEBUG("Sleep event received from the OS, terminating channel connection");
        auto remoting = runtime::from_registry<actor::remoting::RemotingActor>();
        if (!remoting) break;  // the system has stopped
        auto disconnecting = remoting->send(actor::remoting::Disconnect{});
        (void)co_await std::move(disconnecting);
    }
    LOG_DEBUG("Platform event handler terminated");
}

asio::awaitable<void> interrupt_task(runtime::Addr<Dispatcher> dispatcher) {
    asio::signal_set signals(co_await asio::this_coro::executor);
    boost::system::error_code interrupt_error, terminate_error;
    signals.add(SIGINT, interrupt_error);
    signals.add(SIGTERM, terminate_error);
    int signal = SIGINT;  // a watch that cannot be set up goes on as Ctrl-C does
    if (!interrupt_error || !terminate_error) {
        auto [error, number] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
        if (!error) signal = number;
    }
    if (signal == SIGTERM) {
        LOG_INFO("Termination signal received, shutting down");
    } else {
        (void)std::fputs("Ctrl-C received, shutting down\n", stdout);
        (void)std::fflush(stdout);
    }
    auto stopping = stop_dispatcher_and_system(std::move(dispatcher));
    co_await std::move(stopping);
}

asio::awaitable<void> stop_request_watcher(StopReceiver receiver, runtime::Addr<Dispatcher> dispatcher) {
    // Waits as a task, holding no thread: when the system stops first, the wait goes with the system.
    (void)co_await receiver.receive();
    receiver.close();
    auto stopping = stop_dispatcher_and_system(std::move(dispatcher));
    co_await std::move(stopping);
}

}  // namespace zepmorvik::application
