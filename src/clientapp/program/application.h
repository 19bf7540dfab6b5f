// The start-up of the service inside its actor system, and the tasks that stop it again.
//
// run() sets up logging, outside injector mode logs the machine identifier and starts the power-event
// monitor with its task, logs the banner, initialises the core, creates the system actors (remoting,
// remoting proxy, offline cache, service master, session cache and, outside injector mode, the print
// spooler service), each in an arbiter of its own and registered, then the dispatcher in its own arbiter
// (it starts document input and the web server on the run's web port), and spawns the interrupt task and, in service mode, the stop-request watcher. Both of these send the
// dispatcher its shutdown request, wait for the answer and then stop the system with exit code 0.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "clientapp/core/config.h"
#include "clientapp/core/stop_channel.h"
#include "morvik/actor/dispatcher.h"
#include "platform/linux/sleep_events.h"
#include "runtime/actor.h"

namespace zepmorvik::application {

inline constexpr std::string_view kLogTarget = "zepmorvik::application";

// The start-up body; a task of the system arbiter that completes in its first step.
boost::asio::awaitable<void> run(std::shared_ptr<const config::CoreConfiguration> config,
                                 std::optional<StopReceiver> stop_receiver);

// Ends what run() started outside the actor system (the power monitor's thread, which logs): call it once the
// system is gone and before the process ends, whatever the exit code. Nothing when nothing was started.
void stop_platform_threads();

// Turns each sleep event into a Disconnect to the remoting actor; ends when the channel closes.
boost::asio::awaitable<void> handle_sleep_events(platform::linux::power::SleepEventReceiver receiver);

// Waits for Ctrl-C (SIGINT), which prints "Ctrl-C received, shutting down", or for a termination signal
// (SIGTERM, as service managers stop a service), which is logged; then stops the dispatcher and the system.
boost::asio::awaitable<void> interrupt_task(runtime::Addr<morvik::actor::dispatcher::Dispatcher> dispatcher);

// Waits, as a task holding no thread, for a message on the stop channel or its closing; then stops the
// dispatcher and the system. When the system stops first, the wait ends with the system.
boost::asio::awaitable<void> stop_request_watcher(StopReceiver receiver,
                                                  runtime::Addr<morvik::actor::dispatcher::Dispatcher> dispatcher);

}  // namespace zepmorvik::application
