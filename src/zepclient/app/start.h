// App start: from the command line to the running app task, and the sink through which the desktop UI
// delivers its events.
#pragma once

#include <future>
#include <memory>
#include <span>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "zepclient/event/event.h"

namespace zepclient::app {

// Reads the local configuration (defaults when there is none, one error record when it does not read),
// replaces the language with the configuration's choice (the system's languages without one), creates the
// app's event channel (16) and spawns the app task on `executor`, which owns the app state from then on
// in the state ServiceError. Never fails.
struct Started {
    std::shared_ptr<event::UiEventSink> sink;  // for the UI
    std::future<void> finished;                // ready once the app task has ended and released its state
};
Started start(const boost::asio::any_io_executor& executor, std::span<const std::string> args);

}  // namespace zepclient::app
