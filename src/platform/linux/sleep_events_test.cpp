#include "platform/linux/sleep_events.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace platform::linux::power {
namespace {

namespace asio = boost::asio;

TEST(SleepEvents, EveryEventArrivesThenTheEnd) {
    auto [sender, receiver] = sleep_event_channel();
    // Room for one: the second and third sends wait for the receiver instead of overwriting the first.
    std::thread monitor([s = std::move(sender)]() mutable {
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(s.send());
    });
    std::vector<bool> received;
    for (int i = 0; i < 4; ++i)
        received.push_back(receiver.receive());
    monitor.join();
    EXPECT_EQ(received, (std::vector<bool>{true, true, true, false}));
    EXPECT_FALSE(receiver.receive()) << "a closed channel stays closed";
}

TEST(SleepEvents, AQueuedEventIsStillTakenAfterTheSenderLeft) {
    auto [sender, receiver] = sleep_event_channel();
    EXPECT_TRUE(sender.send());
    sender.release();
    EXPECT_TRUE(receiver.receive());
    EXPECT_FALSE(receiver.receive());
}

TEST(SleepEvents, AWaitingSendEndsWhenTheReceiverLeaves) {
    auto [sender, receiver] = sleep_event_channel();
    EXPECT_TRUE(sender.send());  // fills the channel
    bool second = true;
    std::thread monitor([&, s = std::move(sender)]() mutable { second = s.send(); });
    receiver.release();
    monitor.join();
    EXPECT_FALSE(second) << "the event is dropped, not queued";
}

TEST(SleepEvents, ATaskAwaitsEventsWithoutBlockingItsThread) {
    auto [sender, receiver] = sleep_event_channel();
    ASSERT_TRUE(sender.send());  // waiting before the task starts: taken at once
    asio::io_context io;
    int events = 0;
    bool ended = false;
    asio::co_spawn(
        io,
        [&, r = std::move(receiver)]() mutable -> asio::awaitable<void> {
            while (co_await r.async_receive())
                ++events;
            ended = true;
        },
        asio::detached);
    std::thread monitor([s = std::move(sender)]() mutable {
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(s.send());
    });
    io.run();  // returns once the task has seen the end of the channel
    monitor.join();
    EXPECT_EQ(events, 4);
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace platform::linux::power
