// Helpers of the tests that run the service's actors.
#pragma once

#include <chrono>

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <string>

#include "commons/testing/support.h"
#include "runtime/clock.h"
#include "runtime/system.h"

namespace morvik::testing {

// Runs body on a new system until something stops the system, and returns the exit code it stopped with.
// When nothing has after a minute, the run ends with exit code 1 and a test failure.
inline int run_until_stopped(boost::asio::awaitable<void> (*body)(runtime::System&)) {
    namespace asio = boost::asio;
    runtime::System system;
    asio::co_spawn(system.arbiter().executor(), body(system), asio::detached);
    asio::co_spawn(
        system.arbiter().executor(),
        []() -> asio::awaitable<void> {
            asio::steady_timer deadline(co_await asio::this_coro::executor, std::chrono::minutes(1));
            co_await deadline.async_wait(asio::use_awaitable);
            ADD_FAILURE() << "the system did not stop";
            runtime::System::current().stop(1);
        }(),
        asio::detached);
    return system.run();
}

// Waits on the steady clock until the capture holds the line ("level|target|message"); false after a minute.
inline boost::asio::awaitable<bool> wait_for_line(const commons::testing::LogCapture& log, std::string line) {
    for (int i = 0; i < 6000; ++i) {
        const auto lines = log.lines();
        if (std::find(lines.begin(), lines.end(), line) != lines.end()) co_return true;
        auto nap = runtime::sleep_for(std::chrono::milliseconds(10), runtime::steady_clock());
        co_await std::move(nap);
    }
    ADD_FAILURE() << "no log line " << line;
    co_return false;
}

}  // namespace morvik::testing
