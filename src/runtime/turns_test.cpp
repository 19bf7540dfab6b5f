#include "runtime/turns.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/testing/support.h"

namespace runtime {
namespace {

using namespace std::chrono_literals;
using testing::run_ready;
using Log = std::vector<std::string>;

// Takes a turn, notes it, holds it until `release` gives a value or ends, and notes its end.
asio::awaitable<void> taker(Turns turns, std::string name, Duration limit, std::shared_ptr<Clock> clock,
                            std::shared_ptr<Log> log, ChannelReceiver<int> release) {
    auto taking = turns.take(limit, std::move(clock));
    auto turn = co_await std::move(taking);
    if (!turn) {
        log->push_back(name + " gave up");
        co_return;
    }
    log->push_back(name);
    auto holding = release.receive();
    (void)co_await std::move(holding);
    log->push_back("end " + name);
}

// Takers of one line, each on the io_context it is started on, each released by name.
struct Takers {
    Turns turns;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::map<std::string, ChannelSender<int>> release;

    void start(asio::io_context& io, const std::string& name, Duration limit = 1min) {
        auto [sender, receiver] = channel<int>(1);
        release.emplace(name, std::move(sender));
        asio::co_spawn(io, taker(turns, name, limit, clock, log, std::move(receiver)), asio::detached);
    }
    void end(const std::string& name) { ASSERT_TRUE(release.at(name).try_send(0)); }
};

TEST(Turns, TurnsGoInTheOrderTheyWereAskedForAndNobodyOvertakes) {
    asio::io_context io;
    Takers t;
    for (const char* name : {"A", "B", "C", "D"})
        t.start(io, name);
    run_ready(io);
    EXPECT_EQ(*t.log, (Log{"A"}));

    // E asks while the turn passes from A to B, before B has run: it still goes last.
    t.end("A");
    t.start(io, "E");
    run_ready(io);
    EXPECT_EQ(*t.log, (Log{"A", "end A", "B"}));
    for (const char* name : {"B", "C", "D"}) {
        t.end(name);
        run_ready(io);
    }
    EXPECT_EQ(*t.log, (Log{"A", "end A", "B", "end B", "C", "end C", "D", "end D", "E"}));

    // A free turn is had at once.
    t.end("E");
    t.start(io, "F");
    run_ready(io);
    EXPECT_EQ(t.log->back(), "F");
}

TEST(Turns, AWaiterWhoseTimeRunsOutLeavesTheLine) {
    asio::io_context io;
    Takers t;
    t.start(io, "A");
    t.start(io, "B", 10s);
    t.start(io, "C", 60s);
    run_ready(io);
    t.clock->advance(10s);
    run_ready(io);
    EXPECT_EQ(*t.log, (Log{"A", "B gave up"}));
    t.end("A");
    run_ready(io);
    EXPECT_EQ(*t.log, (Log{"A", "B gave up", "end A", "C"}));
}

TEST(Turns, ATurnThatReachesAWaiterAsItsTimeRunsOutIsItsAndNotLost) {
    asio::io_context io;
    Takers t;
    t.start(io, "A");
    t.start(io, "B", 10s);
    t.start(io, "C");
    run_ready(io);
    // B's time runs out, and A's turn ends before B has seen it.
    t.clock->advance(10s);
    t.end("A");
    run_ready(io);
    EXPECT_EQ(*t.log, (Log{"A", "end A", "B"}));
    t.end("B");
    run_ready(io);
    EXPECT_EQ(*t.log, (Log{"A", "end A", "B", "end B", "C"}));
}

TEST(Turns, AWaiterWhoseRunTimeGoesIsNotWaitedFor) {
    for (const bool turn_reached_it : {false, true}) {
        SCOPED_TRACE(turn_reached_it ? "the turn had reached it" : "while it waited");
        asio::io_context io;
        auto other = std::make_unique<asio::io_context>();
        Takers t;
        t.start(io, "A");
        run_ready(io);
        t.start(*other, "B");
        run_ready(*other);
        t.start(io, "C");
        run_ready(io);
        if (turn_reached_it) {
            t.end("A");
            run_ready(io);  // B's wake-up waits on the other run time, which never runs it
        }
        other.reset();
        if (!turn_reached_it) t.end("A");
        run_ready(io);
        EXPECT_EQ(*t.log, (Log{"A", "end A", "C"}));
    }
}

// Many threads take turns on one line: never two at once, and every one of them gets all it asked for.
TEST(Turns, OneHolderAtATimeAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kTurnsEach = 50;
    Turns turns;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> had{0};
    auto take_many = [&]() -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        for (int i = 0; i < kTurnsEach; ++i) {
            auto taking = turns.take(5min, steady_clock());
            auto turn = co_await std::move(taking);
            CO_ASSERT_TRUE(turn.has_value());
            if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
            co_await asio::post(executor, asio::use_awaitable);  // others ask meanwhile
            inside.fetch_sub(1);
            had.fetch_add(1);
        }
    };
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n)
        threads.emplace_back([&] { testing::run_on_io(take_many()); });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(had.load(), kThreads * kTurnsEach);
}

}  // namespace
}  // namespace runtime
