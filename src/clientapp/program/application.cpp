#include "clientapp/program/application.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "clientapp/core/cli.h"
#include "clientapp/core/init.h"
#include "clientapp/program/application_parts.h"
#include "clientapp/program/run.h"
#include "commons/log.h"
#include "commons/logging/logging.h"
#include "morvik/actor/remoting.h"
#include "morvik/docstorage/docstorage.h"
#include "morvik/ipcsupport/job_record.h"
#include "platform/linux/machine_id.h"
#include "platform/linux/power.h"
#include "runtime/system.h"
#include "voskel/sandbox/remove_tree.h"

namespace zepmorvik::application {
namespace {
namespace asio = boost::asio;
namespace actor = morvik::actor;
using actor::dispatcher::Dispatcher;
using commons::log::Level;

void set_up_logging(const config::CoreConfiguration& c) {
    // The logs directory would otherwise be the first thing made in the data location, and the data location
    // would get its mode from that: core initialisation keeps it to its owner when the service runs as root.
    const bool root = ::geteuid() == 0;
    // Core initialisation reports a data location that cannot be made, the logging set-up a logs directory.
    const bool made = !init::create_data_dir(c.data_location, root);
    const auto logs = commons::logging::logs_dir(c.data_location);
    // On every start, whoever made them and under whatever umask: a root service's data and logs are its own.
    // The apps' users pass through the data location to the session seed, but list it they may not; the
    // render user passes through it and the render folder to its job's directory, which nobody else may list.
    // The stores inside it keep their own modes when they open.
    std::vector<std::pair<std::filesystem::path, std::error_code>> left_open;
    if (root && made) {
        for (const auto& [dir, mode] : {std::pair{c.data_location, mode_t{0711}}, std::pair{logs, mode_t{0700}},
                                        std::pair{init::render_dir(c), mode_t{0711}}}) {
            if (init::create_data_dir(dir, true)) continue;
            if (auto error = init::restrict_to_owner(dir, mode)) left_open.emplace_back(dir, error);
        }
    }
    auto installed = commons::logging::init({
        .program = std::string(cli::kProgramName),
        .logs_dir = logs,
        .config_file = c.data_location / commons::logging::kConfigFileName,
        .level_variable = std::string(commons::logging::kLevelVariable),
        .configured_level = c.log_level,
        .modules = commons::logging::service_modules(),
        .file_mode = 0600,  // the records name users and documents: given out by GetLogs, not to every user
    });
    // The start goes on with the logger that was there: the standard-error one, which carries this record.
    if (!installed) LOG_ERROR("No log file, records go to standard error: {}", std::move(installed).error().message);
    for (const auto& [dir, error] : left_open)
        LOG_WARN("Cannot keep {} to the service's user alone: {}", dir.native(), error.message());
}

// The render children's job directories: those of a run that was killed go before a job makes its own (no
// other service runs on this data location: the run holds its lock).
void prepare_render_dir(const config::CoreConfiguration& c) {
    const auto dir = init::render_dir(c);
    if (auto error = init::create_data_dir(dir, ::geteuid() == 0)) {
        LOG_WARN("Cannot create the render folder {}: {}", dir.native(), error.message());
        return;
    }
    voskel::sandbox::remove_contents(dir);
}

void log_machine_uuid() {
    constexpr std::string_view target = platform::linux::kLogTarget;
    if (!commons::log::enabled(Level::Info, target)) return;  // then the identifier is not read at all
    const auto machine = platform::linux::machine_uuid();
    commons::log::emit(Level::Info, target, "Machine UUID: {}", machine ? *machine : commons::Uuid::nil());
}

// The power monitor's thread: started with the system, ended by stop_platform_threads() once the system is gone.
std::unique_ptr<platform::linux::power::MonitorThread>& power_monitor() {
    static std::unique_ptr<platform::linux::power::MonitorThread> monitor;
    return monitor;
}

void start_power_monitor(runtime::System& system) {
    auto [sender, receiver] = platform::linux::power::sleep_event_channel();
    power_monitor() = std::make_unique<platform::linux::power::MonitorThread>(std::move(sender));
    system.arbiter().spawn(handle_sleep_events(std::move(receiver)));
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
    // The jobs a previous run answered and did not finish are taken up again; the other copies it left in temp
    // belong to jobs that ended with it.
    auto recovered = morvik::ipcsupport::recover_jobs(morvik::docstorage::temp_dir(c.data_location));
    if (auto error =
            morvik::docstorage::prepare_directories(c.data_location, morvik::ipcsupport::kept_names(recovered)))
        LOG_WARN("Cannot prepare the document folders in {}: {}", c.data_location.string(), error.message());
    prepare_render_dir(c);

    LOG_DEBUG("Initializing system actors");
    start_system_actors(system, c);

    auto dispatcher = start_front_ends(system, c, std::move(recovered));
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

void stop_platform_threads() {
    power_monitor().reset();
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
