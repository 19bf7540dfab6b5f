// The app's process signals: SIGINT and SIGTERM end the app once, SIGHUP and SIGPIPE are ignored.
//
// Each task registers its signal with the run time (Asio's signal_set, a self-pipe underneath), which
// replaces the signal's default action for as long as the task lives. The termination task acts on the
// first delivery only, then stays registered and swallows later ones: dropping the registration would give
// the signal its default action back, and a second SIGTERM would end the process without its orderly
// stop. A registered signal keeps being swallowed after the tasks are gone, up to the process's exit.
//
// The registration is made before the task starts, so the handler is in place once the caller goes on:
//
//     if (auto signals = register_signal(executor, SIGTERM))
//         asio::co_spawn(executor, terminate_signal_task(std::move(signals), platform_events), asio::detached);
#pragma once

#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>

#include "zepclient/platform/platform_event.h"

namespace zepclient::platform::unix {

inline constexpr std::string_view kLogTarget = "zepclient::platform::unix";

// "SIGINT", "SIGTERM", "SIGHUP", "SIGPIPE"; "signal <n>" for others.
std::string signal_name(int number);

using Signals = std::unique_ptr<boost::asio::signal_set>;

// The signal registered with the run time; nothing (and no message) when it cannot be.
Signals register_signal(const boost::asio::any_io_executor& executor, int number);

// Waits for the first delivery, logs "Processing <name> signal" at debug level and sends Terminate into
// the platform event queue (waiting for room); later deliveries change nothing.
boost::asio::awaitable<void> terminate_signal_task(Signals signals, int number, PlatformEventSender events);

// Logs "Ignoring <name> signal" at debug level for each delivery.
boost::asio::awaitable<void> signal_task(Signals signals, int number);

}  // namespace zepclient::platform::unix
