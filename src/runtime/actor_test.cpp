// An actor's mailbox: order, back pressure, replies, stopping; and the context kept to its own thread.
#include "runtime/actor.h"

#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "runtime/actor_test_support.h"
#include "runtime/clock.h"
#include "runtime/system.h"
#include "runtime/testing/support.h"

// Test messages that appear inside co_await expressions hold only trivially destructible members:
// see the GCC 12 note in actor.h.
namespace runtime {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::run_system;
using actor_testing::Block;
using actor_testing::GetSeen;
using actor_testing::Log;
using actor_testing::Record;
using actor_testing::Recorder;
using actor_testing::Relay;
using actor_testing::StopNow;

asio::awaitable<void> expect_seen(Addr<Recorder> recorder, std::vector<int> expected) {
    auto seen = co_await recorder.send(GetSeen{});
    CO_ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(*seen, expected);
}

asio::awaitable<void> mixed_order(Addr<Recorder> recorder) {
    auto first = recorder.send(Record{1});
    EXPECT_TRUE(recorder.do_send(Record{2}));
    auto third = recorder.send(Record{3});
    EXPECT_TRUE(recorder.do_send(Record{4}));
    EXPECT_EQ(co_await std::move(third), RequestResult<Record>(3));
    EXPECT_EQ(co_await std::move(first), RequestResult<Record>(1));
    const std::vector<int> expected{1, 2, 3, 4};
    co_await expect_seen(recorder, expected);
}

TEST(Actor, RequestsAndSendsKeepTheirOrder) {
    // Before the actor has started (everything waits in the mailbox) and while it runs elsewhere.
    run_system([](System& system) { return mixed_order(system.arbiter().start(Recorder{})); });
    run_system([](System& system) { return mixed_order(system.new_arbiter("recorder").start(Recorder{})); });
}

asio::awaitable<void> back_pressure(Addr<Recorder> recorder) {
    // The actor starts once this coroutine first waits, so everything below meets a full mailbox.
    std::vector<asio::awaitable<RequestResult<Record>>> requests;
    for (int n = 1; n <= 18; ++n)
        requests.push_back(recorder.send(Record{n}));
    EXPECT_TRUE(recorder.do_send(Record{100}));
    { auto withdrawn = std::move(requests[16]); }  // number 17 gives up while it waits for room
    for (int i = 0; i < 18; ++i) {
        if (i == 16) continue;
        EXPECT_EQ(co_await std::move(requests[i]), RequestResult<Record>(i + 1));
    }
    std::vector<int> expected;
    for (int n = 1; n <= 16; ++n)
        expected.push_back(n);
    expected.push_back(100);  // sent without waiting: straight into the mailbox
    expected.push_back(18);   // waited for room, behind the do_send
    co_await expect_seen(recorder, expected);
}

TEST(Actor, MailboxHoldsSixteenRequestsAndLaterOnesWait) {
    run_system([](System& system) { return back_pressure(system.arbiter().start(Recorder{})); });
}

asio::awaitable<void> requester_gone(Arbiter elsewhere) {
    {
        auto recorder = System::current().arbiter().start(Recorder{});
        { auto dropped = recorder.send(Record{1}); }
        EXPECT_EQ(co_await recorder.send(Record{2}), RequestResult<Record>(2));
        const std::vector<int> only_the_second{2};
        co_await expect_seen(recorder, only_the_second);
    }
    {
        // The deadline passes while the actor is busy; its request is then dropped unhandled.
        auto recorder = elsewhere.start(Recorder{});
        auto gate = std::make_shared<Gate>();
        recorder.do_send(Block{gate});
        gate->entered.get_future().wait();
        EXPECT_EQ(co_await recorder.send(Record{1}, 1ms), RequestResult<Record>(commons::Err{MailboxError::Timeout}));
        gate->open.set_value();
        const std::vector<int> none;
        co_await expect_seen(recorder, none);
    }
}

TEST(Actor, RequestWhoseRequesterStoppedWaitingIsDropped) {
    run_system([](System& system) { return requester_gone(system.new_arbiter("busy")); });
}

// The turn that takes the last queued message is the last of its run; what arrives while it runs, from
// another thread or from the turn itself, is handled all the same, in order.
asio::awaitable<void> arrivals_during_the_last_turn(Arbiter elsewhere) {
    auto recorder = elsewhere.start(Recorder{});
    auto gate = std::make_shared<Gate>();
    recorder.do_send(Block{gate});
    gate->entered.get_future().wait();
    auto during = recorder.send(Record{1}, 10s);  // a lost wake-up would end in a timeout
    gate->open.set_value();
    EXPECT_EQ(co_await std::move(during), RequestResult<Record>(1));
    // Relay's turn takes the last message and notifies: the notification comes before what is sent after.
    EXPECT_TRUE(co_await recorder.send(Relay{2}));
    EXPECT_EQ(co_await recorder.send(Record{3}), RequestResult<Record>(3));
    const std::vector<int> expected{1, 2, 3};
    co_await expect_seen(recorder, expected);
}

TEST(Actor, WhatArrivesDuringTheTurnThatEmptiedTheMailboxIsHandled) {
    run_system([](System& system) { return arrivals_during_the_last_turn(system.new_arbiter("recorder")); });
}

struct Forget {
    using Reply = int;
};
struct Hold {
    using Reply = int;
};
struct ReleaseHeld {};
struct Explode {
    using Reply = int;
};
struct Deferred {
    using Reply = int;
    int base;
};
struct Supply {
    int n;
};

asio::awaitable<void> answer_when_supplied(int base, ReplyReceiver<int> supplied, ReplySlot<int> reply) {
    auto got = co_await std::move(supplied).receive();
    reply.send(base + got.value_or(-1000));
}

asio::awaitable<void> explode(ReplySlot<int> reply) {
    throw std::runtime_error("task went wrong");
    reply.send(0);
    co_return;
}

// Answers requests late, or not at all.
class Deferring {
public:
    void handle(Forget, Context<Deferring>&, ReplySlot<int>) {}
    void handle(Hold, Context<Deferring>&, ReplySlot<int> reply) { held_ = std::move(reply); }
    void handle(ReleaseHeld, Context<Deferring>&) { held_.reset(); }
    void handle(Explode, Context<Deferring>& ctx, ReplySlot<int> reply) { ctx.spawn(explode(std::move(reply))); }
    void handle(Deferred msg, Context<Deferring>& ctx, ReplySlot<int> reply) {
        auto [slot, receiver] = reply_channel<int>();
        supplies_.push_back(std::move(slot));
        ctx.spawn(answer_when_supplied(msg.base, std::move(receiver), std::move(reply)));
    }
    void handle(Supply msg, Context<Deferring>&) {
        supplies_.front().send(msg.n);
        supplies_.pop_front();
    }
    int handle(Record msg, Context<Deferring>&) { return msg.n; }

private:
    std::optional<ReplySlot<int>> held_;
    std::deque<ReplySlot<int>> supplies_;
};

asio::awaitable<void> deferred_and_dropped_replies(Addr<Deferring> actor) {
    const RequestResult<Forget> closed = commons::Err{MailboxError::Closed};
    EXPECT_EQ(co_await actor.send(Forget{}), closed);
    auto held = actor.send(Hold{});
    actor.do_send(ReleaseHeld{});
    EXPECT_EQ(co_await std::move(held), closed);
    EXPECT_EQ(co_await actor.send(Explode{}), closed) << "a task that fails drops the slot it holds";

    // Both requests stay open in tasks while the actor goes on handling the supplies.
    auto first = actor.send(Deferred{10});
    auto second = actor.send(Deferred{20});
    actor.do_send(Supply{1});
    actor.do_send(Supply{2});
    EXPECT_EQ(co_await std::move(second), RequestResult<Deferred>(22));
    EXPECT_EQ(co_await std::move(first), RequestResult<Deferred>(11));
    EXPECT_EQ(co_await actor.send(Record{5}), RequestResult<Record>(5)) << "the actor still runs";
}

TEST(Actor, RepliesFromTasksAndSlotsDroppedUnanswered) {
    run_system([](System& system) { return deferred_and_dropped_replies(system.arbiter().start(Deferring{})); });
    run_system([](System& system) {
        return deferred_and_dropped_replies(system.new_arbiter("deferring").start(Deferring{}));
    });
}

asio::awaitable<void> stopping(Addr<Recorder> recorder, Log log) {
    auto before = recorder.send(Record{1});
    auto stop = recorder.send(StopNow{});
    std::vector<asio::awaitable<RequestResult<Record>>> queued;
    for (int n = 2; n <= 21; ++n)
        queued.push_back(recorder.send(Record{n}));  // 14 queued, 6 waiting
    EXPECT_EQ(co_await std::move(before), RequestResult<Record>(1));
    EXPECT_EQ(co_await std::move(stop), RequestResult<StopNow>());
    for (auto& request : queued) {
        EXPECT_EQ(co_await std::move(request), RequestResult<Record>(commons::Err{MailboxError::Closed}));
    }
    EXPECT_FALSE(recorder.connected());
    EXPECT_EQ(co_await recorder.send(Record{22}), RequestResult<Record>(commons::Err{MailboxError::Closed}));
    EXPECT_FALSE(recorder.do_send(Record{23}));
    EXPECT_EQ(*log, (std::vector<std::string>{"started", "stopping", "stopped"}));
}

TEST(Actor, StoppingClosesTheMailboxAndFailsQueuedRequests) {
    auto log = std::make_shared<std::vector<std::string>>();
    run_system([&log](System& system) { return stopping(system.arbiter().start(Recorder(log)), log); });
}

// Stops as soon as it has started.
class Quitter {
public:
    explicit Quitter(Log log) : log_(std::move(log)) {}
    void started(Context<Quitter>& ctx) {
        log_->push_back("started");
        ctx.notify(Record{1});  // dropped: the actor stops first
        ctx.stop();
    }
    int handle(Record msg, Context<Quitter>&) {
        log_->push_back("handled");
        return msg.n;
    }
    void stopped(Context<Quitter>&) { log_->push_back("stopped"); }

private:
    Log log_;
};

asio::awaitable<void> quits_at_start(Addr<Quitter> quitter, Log log) {
    EXPECT_EQ(co_await quitter.send(Record{1}), RequestResult<Record>(commons::Err{MailboxError::Closed}));
    EXPECT_EQ(*log, (std::vector<std::string>{"started", "stopped"}));
}

TEST(Actor, StopDuringStartHandlesNothing) {
    auto log = std::make_shared<std::vector<std::string>>();
    run_system([&log](System& system) { return quits_at_start(system.arbiter().start(Quitter(log)), log); });
}


struct Handout {
    using Reply = void*;
};

// Hands its context out, which a handler must never do.
class Leaky {
public:
    void* handle(Handout, Context<Leaky>& ctx) { return &ctx; }
};

asio::awaitable<void> use_context_elsewhere(Addr<Leaky> leaky) {
    auto leaked = co_await leaky.send(Handout{});
    CO_ASSERT_TRUE(leaked.has_value());
    static_cast<Context<Leaky>*>(*leaked)->stop();  // on the system arbiter's thread, not the actor's
}

#ifndef NDEBUG
TEST(ActorDeathTest, AContextUsedOffItsArbitersThreadEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        run_system([](System& system) { return use_context_elsewhere(system.new_arbiter("leaky").start(Leaky{})); }),
        "used off its arbiter's thread");
}
#endif

}  // namespace
}  // namespace runtime
