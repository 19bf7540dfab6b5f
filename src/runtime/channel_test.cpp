#include "runtime/channel.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>

#include "runtime/clock.h"
#include "runtime/testing/support.h"

namespace runtime {
namespace {

using namespace std::chrono_literals;
using testing::run_ready;
using testing::run_until_done;

asio::awaitable<std::vector<std::string>> receive_all(ChannelReceiver<std::string>& receiver) {
    std::vector<std::string> values;
    while (auto value = co_await receiver.receive())
        values.push_back(std::move(*value));
    co_return values;
}

TEST(Channel, TheReceiverTakesEverythingSentBeforeTheLastSenderWent) {
    asio::io_context io;
    auto [sender, receiver] = channel<std::string>(4);
    {
        const auto copy = sender;
        EXPECT_TRUE(copy.try_send("a"));
        EXPECT_TRUE(sender.try_send("b"));
        std::optional<ChannelSender<std::string>> last(std::move(sender));
        EXPECT_TRUE(copy.try_send("c"));
        last.reset();  // one copy is left: not the end yet
        EXPECT_TRUE(copy.try_send("d"));
    }
    EXPECT_EQ(run_until_done(io, receive_all(receiver)), (std::vector<std::string>{"a", "b", "c", "d"}));
    // The end stays the end.
    EXPECT_EQ(run_until_done(io, receiver.receive()), std::nullopt);
}

TEST(Channel, ASenderWaitsWhileTheChannelIsFullAndNothingIsLost) {
    asio::io_context io;
    auto [sender, receiver] = channel<std::string>(2);
    EXPECT_TRUE(sender.try_send("1"));
    EXPECT_TRUE(sender.try_send("2"));
    EXPECT_FALSE(sender.try_send("refused"));

    std::vector<bool> delivered;
    for (const char* value : {"3", "4"})
        asio::co_spawn(io, sender.send(value), [&delivered](std::exception_ptr, bool ok) { delivered.push_back(ok); });
    run_ready(io);
    EXPECT_TRUE(delivered.empty());  // both wait for room
    EXPECT_FALSE(sender.try_send("5")) << "no overtaking the senders that wait";

    EXPECT_EQ(run_until_done(io, receiver.receive()), "1");
    run_ready(io);
    EXPECT_EQ(delivered, std::vector<bool>{true});
    { [[maybe_unused]] auto gone = std::move(sender); }
    EXPECT_EQ(run_until_done(io, receive_all(receiver)), (std::vector<std::string>{"2", "3", "4"}));
    EXPECT_EQ(delivered, (std::vector<bool>{true, true}));
}

TEST(Channel, WithoutTheReceiverSendsFail) {
    asio::io_context io;
    auto [sender, receiver] = channel<std::string>(1);
    EXPECT_TRUE(sender.try_send("queued"));
    std::optional<bool> waiting;
    asio::co_spawn(io, sender.send("waiting"), [&waiting](std::exception_ptr, bool ok) { waiting = ok; });
    run_ready(io);
    EXPECT_EQ(waiting, std::nullopt);

    { [[maybe_unused]] auto gone = std::move(receiver); }
    run_ready(io);
    EXPECT_EQ(waiting, false);
    EXPECT_TRUE(sender.closed());
    EXPECT_FALSE(sender.try_send("late"));
    EXPECT_FALSE(sender.blocking_send("late"));
    EXPECT_FALSE(run_until_done(io, sender.send("late")));
}

// Threads outside any run time use the blocking ends: a monitor thread that hands events over one at
// a time, and a waiting thread that receives them.
TEST(Channel, ThreadsBlockOnAFullChannelAndOnAnEmptyOne) {
    auto [sender, receiver] = channel<int>(1);
    // Room for one: the later sends wait for the receiver instead of overwriting the first.
    std::thread monitor([s = std::move(sender)]() mutable {
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(s.blocking_send(i));
    });
    std::vector<std::optional<int>> received;
    for (int i = 0; i < 4; ++i)
        received.push_back(receiver.blocking_receive());
    monitor.join();
    EXPECT_EQ(received, (std::vector<std::optional<int>>{0, 1, 2, std::nullopt}));
    EXPECT_EQ(receiver.blocking_receive(), std::nullopt) << "a closed channel stays closed";
    EXPECT_EQ(receiver.try_receive(), std::nullopt);
}

TEST(Channel, ABlockedSendEndsWhenTheReceiverLeaves) {
    auto [sender, receiver] = channel<int>(1);
    EXPECT_TRUE(sender.try_send(1));  // fills the channel
    std::optional<bool> second;
    std::thread monitor([&second, s = sender]() { second = s.blocking_send(2); });
    // The thread blocks, or has not started yet: either way its value must not get in.
    std::this_thread::sleep_for(1ms);
    receiver.close();
    monitor.join();
    EXPECT_EQ(second, false) << "the value is dropped, not queued";
}

asio::awaitable<int> count_until_end(ChannelReceiver<int> receiver) {
    int count = 0;
    while (co_await receiver.receive())
        ++count;
    co_return count;
}

TEST(Channel, ATaskReceivesFromAThreadWithoutBlockingItsOwn) {
    auto [sender, receiver] = channel<int>(1);
    ASSERT_TRUE(sender.try_send(0));  // waiting before the task starts: taken at once
    asio::io_context io;
    std::optional<int> counted;
    asio::co_spawn(io, count_until_end(std::move(receiver)),
                   [&counted](std::exception_ptr, int count) { counted = count; });
    std::thread monitor([s = std::move(sender)]() mutable {
        for (int i = 1; i <= 3; ++i)
            EXPECT_TRUE(s.blocking_send(i));
    });
    io.run();  // returns once the task has seen the end of the channel
    monitor.join();
    EXPECT_EQ(counted, 4);
}

// A thread blocked on the receiving end hears of every value a task sends and of the end, whether it was
// already waiting or not: the tasks' side notifies only while a thread waits.
TEST(Channel, AThreadReceivesFromATask) {
    auto [sender, receiver] = channel<int>(2);
    std::vector<std::optional<int>> received;
    std::thread waiting([&received, r = std::move(receiver)]() mutable {
        for (int i = 0; i < 5; ++i)
            received.push_back(r.blocking_receive());
    });
    asio::io_context io;
    auto sending = [](ChannelSender<int> s) -> asio::awaitable<void> {
        for (int i = 0; i < 4; ++i) {
            if (i == 2) std::this_thread::sleep_for(1ms);  // the thread waits again, or not yet
            EXPECT_TRUE(co_await s.send(i));
        }
    };
    asio::co_spawn(io, sending(std::move(sender)), asio::detached);
    io.run();  // the task waits for room as the thread takes its values
    waiting.join();
    EXPECT_EQ(received, (std::vector<std::optional<int>>{0, 1, 2, 3, std::nullopt}));
}

asio::awaitable<void> wait_forever(ChannelReceiver<int> receiver) {
    [[maybe_unused]] auto value = co_await receiver.receive();
    ADD_FAILURE() << "nothing was sent";
}

TEST(Channel, AWaitPendingWhenItsLoopIsDestroyedGoesWithIt) {
    auto [sender, receiver] = channel<int>(1);
    {
        asio::io_context io;
        asio::co_spawn(io, wait_forever(std::move(receiver)), asio::detached);
        run_ready(io);
    }
    // The task and the receiver in its frame went with the loop (nothing leaks); a late send from
    // another thread goes nowhere instead of into the freed loop.
    std::optional<bool> late;
    std::thread monitor([&late, s = std::move(sender)] { late = s.blocking_send(1); });
    monitor.join();
    EXPECT_EQ(late, false);
}

asio::awaitable<std::optional<int>> receive_or_give_up(ChannelReceiver<int>& receiver,
                                                       std::shared_ptr<ManualClock> clock) {
    using namespace asio::experimental::awaitable_operators;
    auto race = receiver.receive() || sleep_for(5s, clock);
    auto outcome = co_await std::move(race);
    if (outcome.index() == 0) co_return std::get<0>(outcome);
    co_return std::nullopt;
}

asio::awaitable<bool> send_or_give_up(ChannelSender<int> sender, std::shared_ptr<ManualClock> clock) {
    using namespace asio::experimental::awaitable_operators;
    auto race = sender.send(2) || sleep_for(5s, clock);
    auto outcome = co_await std::move(race);
    co_return outcome.index() == 0 && std::get<0>(outcome);
}

TEST(Channel, CancelledWaitsEndAtOnceAndLeaveTheChannelOpen) {
    asio::io_context io;
    auto clock = std::make_shared<ManualClock>();
    auto [sender, receiver] = channel<int>(1);

    std::optional<std::optional<int>> received;
    asio::co_spawn(io, receive_or_give_up(receiver, clock),
                   [&received](std::exception_ptr, std::optional<int> v) { received = v; });
    run_ready(io);
    clock->advance(5s);
    run_ready(io);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, std::nullopt) << "the receive gave way to the timer";

    ASSERT_TRUE(sender.try_send(1));
    std::optional<bool> sent;
    asio::co_spawn(io, send_or_give_up(sender, clock), [&sent](std::exception_ptr, bool ok) { sent = ok; });
    run_ready(io);
    clock->advance(5s);
    run_ready(io);
    EXPECT_EQ(sent, false) << "the send gave way to the timer";
    EXPECT_EQ(run_until_done(io, receiver.receive()), 1) << "still open; the cancelled value never got in";
    EXPECT_TRUE(sender.try_send(3));
    EXPECT_EQ(receiver.try_receive(), 3);
}

}  // namespace
}  // namespace runtime
