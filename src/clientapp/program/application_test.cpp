/*
 * Runs the coroutines that wind the service down, or drop its connection on a sleep event, inside
 * live actor systems and checks the state they leave. Where a channel drives the coroutine, the
 * receiver is moved into it and the test keeps the sender, to send a message or to release it. The
 * exit code, the actor's address and the captured log show the outcome.
 */
#include "clientapp/program/application.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "clientapp/program/run.h"
#include "commons/testing/support.h"
#include "morvik/actor/remoting.h"
#include "morvik/actor/test_support.h"
#include "runtime/system.h"
#include "runtime/testing/support.h"

namespace zepmorvik::application {
namespace {
namespace asio = boost::asio;
using commons::testing::LogCapture;
using morvik::actor::dispatcher::Dispatcher;

TEST(StopActor, CompletesAtOnceWithoutADispatcherAndStopsTheOneItIsGiven) {
    const int code = runtime::testing::run_system([](runtime::System& system) -> asio::awaitable<void> {
        co_await executor::stop_actor(std::nullopt);
        auto dispatcher = system.new_arbiter("dispatcher").start(Dispatcher{});
        auto stopping = executor::stop_actor(dispatcher);
        co_await std::move(stopping);
        EXPECT_FALSE(dispatcher.connected()) << "it answered after taking itself out of service";
        auto again = executor::stop_actor(dispatcher);
        co_await std::move(again);  // a stopped dispatcher ends the wait as well
    });
    EXPECT_EQ(code, 0);
}

// Where the stop channel of service mode is, for the bodies of the system below.
std::optional<StopReceiver> g_receiver;

TEST(StopRequestWatcher, AMessageOrTheClosedChannelStopsTheSystem) {
    for (const bool send_message : {true, false}) {
        auto [sender, receiver] = make_stop_channel();
        // The body below captures nothing, so the receiver reaches it through this global.
        g_receiver.emplace(std::move(receiver));
        if (send_message) {
            // Sent before the watcher exists: the channel has to hold the message until the
            // watcher reads it.
            EXPECT_TRUE(sender.try_send({}));
        } else {
            sender.release();
        }
        const int code = morvik::testing::run_until_stopped([](runtime::System& system) -> asio::awaitable<void> {
            auto dispatcher = system.new_arbiter("dispatcher").start(Dispatcher{});
            // The body returns right after this and does not stop the system itself; that is left
            // to the watcher.
            system.arbiter().spawn(stop_request_watcher(std::move(*g_receiver), dispatcher));
            // A moved-from optional still holds an object; the reset leaves none behind for the
            // next round.
            g_receiver.reset();
            co_return;
        });
        EXPECT_EQ(code, 0) << (send_message ? "a message" : "the closed channel");
    }
}

TEST(SleepEvents, EachEventDisconnectsTheRemotingActorUntilTheChannelCloses) {
    LogCapture log;
    const int code = runtime::testing::run_system([](runtime::System&) -> asio::awaitable<void> {
        auto [sender, receiver] = platform::linux::power::sleep_event_channel();
        EXPECT_TRUE(sender.try_send({}));
        // The second event waits until the task has taken the first; then the monitor is gone.
        std::thread monitor([sender = std::move(sender)]() mutable {
            // This send may block, so it has a thread of its own: on the system's thread it would
            // keep the handler from taking the first event.
            EXPECT_TRUE(sender.blocking_send({}));
            sender.release();
        });
        auto handling = handle_sleep_events(std::move(receiver));
        co_await std::move(handling);
        // The handler ends once the sender is released, the thread's last step, so this join has
        // next to nothing to wait for.
        monitor.join();
        EXPECT_TRUE(runtime::from_registry<morvik::actor::remoting::RemotingActor>().value().connected());
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(log.lines_of(kLogTarget), (std::vector<std::string>{
                                            "debug|Sleep event received from the OS, terminating channel connection",
                                            "debug|Sleep event received from the OS, terminating channel connection",
                                            "debug|Platform event handler terminated",
                                        }));
    // Two events but one start line: the same actor served both.
    EXPECT_EQ(log.lines_of(morvik::actor::remoting::kLogTarget),
              std::vector<std::string>{"debug|Started remoting service"});
}

}  // namespace
}  // namespace zepmorvik::application
