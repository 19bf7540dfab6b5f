/*
 * Checks a bounded channel of strings from both ends on a single-threaded io_context that each
 * test drives by hand. Plain try_send calls fill the queue, spawned sends wait in it, and the
 * helpers turn the context so that their handlers can run. Between them the tests pin down order,
 * back-pressure and what each side sees once the other is gone.
 */
#include "zepipc/channel.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "zepipc/test_tasks.h"

namespace zepipc::channel {
namespace {

namespace asio = boost::asio;
using testing::run_ready;
using testing::run_until_done;

// Collects values until receive() yields an empty optional, so it finishes only once the channel
// has ended; with a sender still alive it would go on waiting.
asio::awaitable<std::vector<std::string>> receive_all(Receiver<std::string>& receiver) {
    std::vector<std::string> values;
    while (auto value = co_await receiver.receive())
        values.push_back(std::move(*value));
    co_return values;
}

TEST(Channel, TheReceiverTakesEverythingSentBeforeTheLastSenderWent) {
    asio::io_context io;
    auto [sender, receiver] = bounded<std::string>(io.get_executor(), 4);
    {
        // A capacity of 4 lets all four values queue before anything is received.
        const auto copy = sender;
        EXPECT_TRUE(copy.try_send("a"));
        EXPECT_TRUE(sender.try_send("b"));
        // The moved-from sender stays in scope until the test ends, so the receiver reaches the
        // end only if moving gives up its share.
        std::optional<Sender<std::string>> last(std::move(sender));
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
    auto [sender, receiver] = bounded<std::string>(io.get_executor(), 2);
    EXPECT_TRUE(sender.try_send("1"));
    EXPECT_TRUE(sender.try_send("2"));
    // Two values fill the capacity of 2, so the third is turned away at once instead of waiting.
    EXPECT_FALSE(sender.try_send("refused"));

    std::vector<bool> delivered;
    for (const char* value : {"3", "4"})
        asio::co_spawn(io, sender.send(value), [&delivered](std::exception_ptr, bool ok) { delivered.push_back(ok); });
    run_ready(io);
    EXPECT_TRUE(delivered.empty());  // both wait for room

    EXPECT_EQ(run_until_done(io, receiver.receive()), "1");
    // Taking "1" frees one slot, enough for "3" alone; "4" goes on waiting, hence a single true.
    run_ready(io);
    EXPECT_EQ(delivered, std::vector<bool>{true});
    { [[maybe_unused]] auto gone = std::move(sender); }
    // "4" is still waiting when the last sender goes, and must arrive before the end is reported.
    EXPECT_EQ(run_until_done(io, receive_all(receiver)), (std::vector<std::string>{"2", "3", "4"}));
    EXPECT_EQ(delivered, (std::vector<bool>{true, true}));
}

TEST(Channel, WithoutTheReceiverSendsFail) {
    asio::io_context io;
    auto [sender, receiver] = bounded<std::string>(io.get_executor(), 1);
    EXPECT_TRUE(sender.try_send("queued"));
    std::optional<bool> waiting;
    asio::co_spawn(io, sender.send("waiting"), [&waiting](std::exception_ptr, bool ok) { waiting = ok; });
    run_ready(io);
    // Still empty means the send has not completed, which is different from having completed with
    // false.
    EXPECT_EQ(waiting, std::nullopt);

    { [[maybe_unused]] auto gone = std::move(receiver); }
    run_ready(io);
    EXPECT_EQ(waiting, false);
    EXPECT_FALSE(sender.try_send("late"));
    EXPECT_FALSE(run_until_done(io, sender.send("late")));
}

}  // namespace
}  // namespace zepipc::channel
