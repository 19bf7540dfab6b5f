#include "zepclient/platform/signals.h"

#include <chrono>
#include <csignal>
#include <optional>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace zepclient::platform::unix {
namespace {

namespace asio = boost::asio;

// A signal that comes while the app winds down, its run time and tasks already gone, changes nothing: were it
// given its default action back, this test's process would end here.
TEST(Signals, StaySwallowedOnceTheirTasksAndRunTimeAreGone) {
    std::optional<PlatformEvent> taken;
    {
        asio::io_context context;
        auto [events, receiver] = runtime::channel<PlatformEvent>(kPlatformEventCapacity);
        asio::co_spawn(context,
                       terminate_signal_task(register_signal(context.get_executor(), SIGTERM), SIGTERM, events),
                       asio::detached);
        asio::co_spawn(context, signal_task(register_signal(context.get_executor(), SIGHUP), SIGHUP), asio::detached);
        events.release();
        asio::co_spawn(
            context,
            [&, receiver = std::move(receiver)]() mutable -> asio::awaitable<void> {
                taken = co_await receiver.receive();
                context.stop();
            },
            asio::detached);
        ASSERT_EQ(std::raise(SIGTERM), 0);
        context.run_for(std::chrono::seconds(30));
    }
    EXPECT_EQ(taken, PlatformEvent::Terminate);
    EXPECT_EQ(std::raise(SIGTERM), 0);
    EXPECT_EQ(std::raise(SIGHUP), 0);
}

}  // namespace
}  // namespace zepclient::platform::unix
