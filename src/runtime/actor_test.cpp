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

struct Record {
    using Reply = int;
    int n;
};
struct GetSeen {
    using Reply = std::vector<int>;
};
struct StopNow {};
struct Block {
    std::shared_ptr<Gate> gate;
};

using Log = std::shared_ptr<std::vector<std::string>>;

// Records the order in which it handles messages.
class Recorder {
public:
    Recorder() = default;
    explicit Recorder(Log log) : log_(std::move(log)) {}

    int handle(Record msg, Context<Recorder>&) {
        seen_.push_back(msg.n);
        return msg.n;
    }
    std::vector<int> handle(GetSeen, Context<Recorder>&) { return seen_; }
    void handle(StopNow, Context<Recorder>& ctx) { ctx.stop(); }
    void handle(Block msg, Context<Recorder>&) {
        msg.gate->entered.set_value();
        msg.gate->opened.wait();
    }

    void started(Context<Recorder>&) { note("started"); }
    void stopping(Context<Recorder>&) { note("stopping"); }
    void stopped(Context<Recorder>&) { note("stopped"); }

private:
    void note(const char* what) {
        if (log_) log_->push_back(what);
    }

    std::vector<int> seen_;
    Log log_;
};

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

struct Event {
    using Reply = int;
    int n;
};
struct WaitFor {
    using Reply = std::vector<std::string>;
    std::size_t events;
};

// Notes timer callbacks and notifications in its log; WaitFor answers once the log has enough.
class Timed {
public:
    enum class Scenario { OneShot, Cancelled, NotifyLater, IntervalFirstTickAtOnce, IntervalRepeats, StopDropsTimers };
    explicit Timed(Scenario scenario) : scenario_(scenario) {}

    void started(Context<Timed>& ctx) {
        thread_ = std::this_thread::get_id();
        switch (scenario_) {
            case Scenario::OneShot: ctx.run_later(1ms, [](Timed& self, Context<Timed>&) { self.note("later"); }); break;
            case Scenario::Cancelled: {
                const auto dropped = ctx.run_later(0ms, [](Timed& self, Context<Timed>&) { self.note("cancelled"); });
                EXPECT_TRUE(ctx.cancel(dropped));
                EXPECT_FALSE(ctx.cancel(dropped));
                ctx.run_later(0ms, [](Timed& self, Context<Timed>& c) {
                    self.note(c.cancel(self.victim_) ? "cancel ok" : "cancel missed");
                    c.run_later(1ms, [](Timed& s, Context<Timed>&) { s.note("after"); });
                });
                victim_ = ctx.run_later(1ms, [](Timed& self, Context<Timed>&) { self.note("victim"); });
                break;
            }
            case Scenario::NotifyLater: ctx.notify_later(Event{7}, 1ms); break;
            case Scenario::IntervalFirstTickAtOnce:
                ctx.run_interval(24h, [](Timed& self, Context<Timed>&) { self.note("tick"); });
                break;
            case Scenario::IntervalRepeats:
                interval_ = ctx.run_interval(0ms, [](Timed& self, Context<Timed>& c) {
                    self.note("tick");
                    if (++self.ticks_ == 3) {
                        c.cancel(self.interval_);
                        c.run_later(1ms, [](Timed& s, Context<Timed>&) { s.note("done"); });
                    }
                });
                break;
            case Scenario::StopDropsTimers:
                interval_ = ctx.run_interval(0ms, [](Timed& self, Context<Timed>& c) {
                    self.note("tick");
                    c.notify(Event{1});
                    self.late_ = c.run_later(1h, [](Timed& s, Context<Timed>&) { s.note("late"); });
                    c.stop();
                });
                break;
        }
    }

    int handle(Event msg, Context<Timed>&) {
        note("event " + std::to_string(msg.n));
        return msg.n;
    }
    void handle(WaitFor msg, Context<Timed>&, ReplySlot<std::vector<std::string>> reply) {
        wanted_ = msg.events;
        waiter_ = std::move(reply);
        answer_if_ready();
    }
    void stopped(Context<Timed>& ctx) {
        const bool survived = ctx.cancel(late_) || ctx.cancel(interval_);
        note(survived ? "timer survived" : "stopped");
        if (ctx.run_later(0ms, [](Timed&, Context<Timed>&) {}) != TimerHandle{}) note("timer after stop");
        if (waiter_) waiter_->send(log_);
    }

private:
    void note(std::string what) {
        EXPECT_EQ(std::this_thread::get_id(), thread_) << "callbacks run on the actor's thread";
        log_.push_back(std::move(what));
        answer_if_ready();
    }
    void answer_if_ready() {
        if (waiter_ && log_.size() >= wanted_) {
            waiter_->send(log_);
            waiter_.reset();
        }
    }

    Scenario scenario_;
    std::thread::id thread_;
    std::vector<std::string> log_;
    std::optional<ReplySlot<std::vector<std::string>>> waiter_;
    std::size_t wanted_ = 0;
    TimerHandle interval_;
    TimerHandle victim_;
    TimerHandle late_;
    int ticks_ = 0;
};

struct TimerCase {
    Timed::Scenario scenario;
    std::size_t events;
    std::vector<std::string> expected;
};

asio::awaitable<void> timer_case(Arbiter arbiter, TimerCase c) {
    Timed actor(c.scenario);
    auto timed = arbiter.start(std::move(actor));
    auto log = co_await timed.send(WaitFor{c.events}, 30s);
    CO_ASSERT_TRUE(log.has_value());
    EXPECT_EQ(*log, c.expected) << "scenario " << static_cast<int>(c.scenario);
}

TEST(Actor, TimersDeliverThroughTheActorsOwnQueue) {
    using S = Timed::Scenario;
    const TimerCase cases[] = {
        {S::OneShot, 1, {"later"}},
        {S::Cancelled, 2, {"cancel ok", "after"}},
        {S::NotifyLater, 1, {"event 7"}},
        {S::IntervalFirstTickAtOnce, 1, {"tick"}},
        {S::IntervalRepeats, 4, {"tick", "tick", "tick", "done"}},
        // The notification and the timer armed in the last turn are dropped with the actor.
        {S::StopDropsTimers, 2, {"tick", "stopped"}},
    };
    // On the test's own arbiter, so that WaitFor is queued before the actor starts.
    for (const auto& c : cases) {
        run_system([&c](System& system) { return timer_case(system.arbiter(), c); });
    }
}

struct Touch {
    using Reply = int;
};
struct Ticks {
    using Reply = int;
};

// Counts interval ticks and messages, checking that no two of them ever run at once.
class Busy {
public:
    void started(Context<Busy>& ctx) {
        ctx.run_interval(0ms, [](Busy& self, Context<Busy>&) {
            const Turn turn(self);
            ++self.ticks_;
        });
    }
    int handle(Touch, Context<Busy>&) {
        const Turn turn(*this);
        return ++touches_;
    }
    int handle(Ticks, Context<Busy>&) { return ticks_; }

private:
    struct Turn {
        explicit Turn(Busy& busy) : busy(busy) {
            EXPECT_FALSE(busy.in_turn_) << "turns overlap";
            busy.in_turn_ = true;
        }
        ~Turn() { busy.in_turn_ = false; }
        Busy& busy;
    };

    bool in_turn_ = false;
    int ticks_ = 0;
    int touches_ = 0;
};

asio::awaitable<void> ticks_between_turns(Addr<Busy> busy) {
    int ticks = 0;
    for (int round = 0; round < 200 || ticks < 3; ++round) {
        std::vector<asio::awaitable<RequestResult<Touch>>> touches;
        for (int i = 0; i < 8; ++i)
            touches.push_back(busy.send(Touch{}));
        for (auto& touch : touches)
            EXPECT_TRUE((co_await std::move(touch)).has_value());
        ticks = (co_await busy.send(Ticks{})).value_or(0);
    }
    EXPECT_GE(ticks, 3);
}

TEST(Actor, TimerCallbacksNeverOverlapHandlers) {
    run_system([](System& system) { return ticks_between_turns(system.new_arbiter("busy").start(Busy{})); });
}

struct WhereAreYou {
    using Reply = std::thread::id;
};

class Locator {
public:
    explicit Locator(std::shared_ptr<std::promise<std::thread::id>> destroyed) : destroyed_(std::move(destroyed)) {}
    Locator(Locator&&) = default;
    ~Locator() {
        if (destroyed_) destroyed_->set_value(std::this_thread::get_id());
    }
    std::thread::id handle(WhereAreYou, Context<Locator>&) { return std::this_thread::get_id(); }
    void handle(StopNow, Context<Locator>& ctx) { ctx.stop(); }

private:
    std::shared_ptr<std::promise<std::thread::id>> destroyed_;
};

struct RequesterView {
    std::thread::id before;
    std::thread::id after;
    std::thread::id actor;
};

asio::awaitable<RequesterView> ask_locator(Addr<Locator> locator) {
    RequesterView view;
    view.before = std::this_thread::get_id();
    view.actor = (co_await locator.send(WhereAreYou{})).value();
    view.after = std::this_thread::get_id();
    co_return view;
}

asio::awaitable<void> across_arbiters(Arbiter requester_side, Arbiter actor_side) {
    auto destroyed = std::make_shared<std::promise<std::thread::id>>();
    auto destroyed_on = destroyed->get_future();
    auto locator = actor_side.start(Locator(destroyed));
    destroyed.reset();

    auto view = co_await requester_side.spawn(ask_locator(locator)).join();
    CO_ASSERT_TRUE(view.has_value());
    EXPECT_NE(view->actor, view->before);
    EXPECT_EQ(view->after, view->before) << "the reply lands on the requester's own arbiter";
    EXPECT_NE(view->before, std::this_thread::get_id());

    co_await locator.send(StopNow{});
    EXPECT_EQ(destroyed_on.get(), view->actor) << "the actor is destroyed on its own thread";
}

TEST(Actor, RequestAcrossArbitersAnswersOnTheRequestersThread) {
    run_system(
        [](System& system) { return across_arbiters(system.new_arbiter("requester"), system.new_arbiter("locator")); });
}

struct Status {
    int value;
};

// Two unrelated actor types that both take Status; each tells the test once it has one.
template <int Tag>
class Listener {
public:
    explicit Listener(std::shared_ptr<std::promise<int>> got) : got_(std::move(got)) {}
    void handle(Status msg, Context<Listener>&) {
        if (got_) got_->set_value(msg.value * 10 + Tag);
        got_.reset();
    }
    void handle(StopNow, Context<Listener>& ctx) { ctx.stop(); }

private:
    std::shared_ptr<std::promise<int>> got_;
};

asio::awaitable<void> broadcast_to(Arbiter one, Arbiter two) {
    auto got_a = std::make_shared<std::promise<int>>();
    auto got_b = std::make_shared<std::promise<int>>();
    auto a = one.start(Listener<1>(got_a));
    auto b = two.start(Listener<2>(got_b));
    auto gone = one.start(Listener<3>(nullptr));
    co_await gone.send(StopNow{});

    std::vector<Recipient<Status>> subscribers{a, gone, b.recipient<Status>()};
    EXPECT_FALSE(subscribers[1].connected());
    broadcast(System::current().arbiter().executor(), subscribers, Status{4});
    EXPECT_EQ(got_a->get_future().get(), 41);
    EXPECT_EQ(got_b->get_future().get(), 42);

    const Recipient<Status> closed = gone;
    EXPECT_EQ(co_await closed.send(Status{5}), RequestResult<Status>(commons::Err{MailboxError::Closed}));
    EXPECT_FALSE(closed.do_send(Status{5}));
}

TEST(Actor, BroadcastReachesEveryConnectedRecipient) {
    run_system([](System& system) { return broadcast_to(system.new_arbiter("one"), system.new_arbiter("two")); });
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

struct Throw {
    using Reply = int;
    std::string where;
};
struct Ping {
    using Reply = int;
};
struct Handout {
    using Reply = void*;
};

// Throws from whichever piece of its code the test names: a handler, a hook or a timer callback.
class Thrower {
public:
    enum class In { Handler, StartedHook, Timer, Notification };
    Thrower(In in, Log log) : in_(in), log_(std::move(log)) {}

    void started(Context<Thrower>& ctx) {
        log_->push_back("started");
        if (in_ == In::StartedHook) throw std::runtime_error("cannot start");
        if (in_ == In::Timer) {
            ctx.run_later(1s, [](Thrower&, Context<Thrower>&) { throw std::runtime_error("tick failed"); });
        }
        if (in_ == In::Notification) ctx.notify(Throw{"notification"});
    }
    int handle(Throw msg, Context<Thrower>&) {
        if (in_ == In::Handler || msg.where == "notification") throw std::runtime_error(msg.where + " failed");
        return 0;
    }
    int handle(Ping, Context<Thrower>&) { return 1; }
    void stopping(Context<Thrower>&) { log_->push_back("stopping"); }
    void stopped(Context<Thrower>&) { log_->push_back("stopped"); }

private:
    In in_;
    Log log_;
};

struct ThrowCase {
    Thrower::In in;
    const char* where;  // in the log record
    const char* what;
};

asio::awaitable<void> throwing_actor_stops_alone(Arbiter shared, ThrowCase c, Log log,
                                                 std::shared_ptr<ManualClock> clock) {
    auto bystander = shared.start(Recorder{});
    auto thrower = shared.start(Thrower(c.in, log));
    const RequestResult<Throw> closed = commons::Err{MailboxError::Closed};
    // Queued behind the failure: answered with the closed mailbox, not left waiting.
    auto failing = thrower.send(Throw{"handler"});
    auto queued = thrower.send(Ping{});
    auto first = co_await std::move(failing);
    auto after = co_await std::move(queued);
    if (c.in == Thrower::In::Timer) {
        // Its callback throws once the time has come, and is taken before the next message.
        EXPECT_EQ(first, RequestResult<Throw>(0));
        EXPECT_EQ(after, RequestResult<Ping>(1));
        clock->advance(1s);
        co_await testing::settle(shared.executor());
    } else {
        // A notification comes before any message.
        EXPECT_EQ(first, closed) << c.where;
        EXPECT_EQ(after, RequestResult<Ping>(commons::Err{MailboxError::Closed})) << c.where;
    }
    EXPECT_EQ(co_await thrower.send(Ping{}), RequestResult<Ping>(commons::Err{MailboxError::Closed}));
    EXPECT_FALSE(thrower.connected());
    EXPECT_EQ(co_await bystander.send(Record{7}), RequestResult<Record>(7)) << "the arbiter runs on";
}

TEST(Actor, AnActorWhoseCodeThrowsStopsAloneAndItsRequestersAreTold) {
    using In = Thrower::In;
    const ThrowCase cases[] = {
        {In::Handler, "message handler", "handler failed"},
        {In::StartedHook, "started hook", "cannot start"},
        {In::Timer, "timer callback", "tick failed"},
        {In::Notification, "message handler", "notification failed"},
    };
    for (const auto& c : cases) {
        commons::testing::LogCapture capture;
        auto log = std::make_shared<std::vector<std::string>>();
        auto clock = std::make_shared<ManualClock>();
        const int code = run_system(
            [&c, &log, &clock](System& system) {
                return throwing_actor_stops_alone(system.new_arbiter("shared"), c, log, clock);
            },
            clock);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(*log, (std::vector<std::string>{"started", "stopping", "stopped"})) << c.where;
        const std::string record = fmt::format("error|Actor runtime::(anonymous namespace)::Thrower failed in its {} and stops: {}",
                                               c.where, c.what);
        EXPECT_EQ(capture.lines_of(kLogTarget), std::vector<std::string>{record});
    }
}

// An actor that cannot even be built.
struct Unbuildable {
    Unbuildable() { throw std::runtime_error("no state"); }
    int handle(Ping, Context<Unbuildable>&) { return 1; }
};

asio::awaitable<void> never_built(Arbiter arbiter) {
    auto actor = arbiter.start_with<Unbuildable>([] { return Unbuildable{}; });
    EXPECT_EQ(co_await actor.send(Ping{}), RequestResult<Ping>(commons::Err{MailboxError::Closed}));
}

TEST(Actor, AnActorWhoseConstructionThrowsNeverStarts) {
    commons::testing::LogCapture capture;
    EXPECT_EQ(run_system([](System& system) { return never_built(system.new_arbiter("unbuildable")); }), 0);
    EXPECT_EQ(capture.lines_of(kLogTarget).size(), 1u);
}

struct Chatter {
    int left;
};
struct Count {
    using Reply = int;
};

// Keeps its mailbox full by sending to itself without waiting, as a busy actor does.
class SelfSender {
public:
    void handle(Chatter msg, Context<SelfSender>& ctx) {
        ++handled_;
        if (msg.left > 0) ctx.address().do_send(Chatter{msg.left - 1});
    }
    int handle(Count, Context<SelfSender>&) { return handled_; }
    void handle(StopNow, Context<SelfSender>& ctx) { ctx.stop(); }

private:
    int handled_ = 0;
};

asio::awaitable<void> requests_are_not_starved(Addr<SelfSender> actor) {
    // Thirty chains of self-sent messages, far longer than the mailbox: the queue never drains.
    for (int i = 0; i < 30; ++i)
        actor.do_send(Chatter{100000});
    std::vector<asio::awaitable<RequestResult<Count>>> counts;
    for (int i = 0; i < 20; ++i)
        counts.push_back(actor.send(Count{}));  // most wait outside the full mailbox
    int previous = -1;
    for (auto& count : counts) {
        auto handled = co_await std::move(count);
        CO_ASSERT_TRUE(handled.has_value());
        EXPECT_GE(*handled, previous) << "waiting requests keep their order";
        // Each waiting request comes in as a message is taken: it waits behind the mailbox's
        // worth of messages, not behind the chains.
        EXPECT_LT(*handled, 30 * 20 + 64) << "a waiting request was held back by traffic sent without waiting";
        previous = *handled;
    }
    co_await actor.send(StopNow{});
}

TEST(Actor, WaitingRequestsAreLetInWhateverIsSentWithoutWaiting) {
    run_system([](System& system) { return requests_are_not_starved(system.new_arbiter("busy").start(SelfSender{})); });
}

struct Work {
    using Reply = int;
};


// Its tasks touch the actor itself between their waits.
class Worker {
public:
    explicit Worker(std::shared_ptr<std::atomic<int>> destroyed) : destroyed_(std::move(destroyed)) {}
    Worker(Worker&&) = default;
    ~Worker() {
        if (destroyed_) ++*destroyed_;
    }

    void handle(Work, Context<Worker>& ctx, ReplySlot<int> reply) {
        // Waits an hour on the system's clock, then uses the actor: never, once it has stopped.
        ctx.spawn(work_later(this, ctx.clock(), std::move(reply)));
    }
        void handle(StopNow, Context<Worker>& ctx) { ctx.stop(); }

private:
    static asio::awaitable<void> work_later(Worker* self, std::shared_ptr<Clock> clock, ReplySlot<int> reply) {
        const bool slept = co_await sleep_for(1h, std::move(clock));
        EXPECT_EQ(*self->destroyed_, 0) << "a task of the actor ran after the actor was destroyed";
        ++self->finished_;
        reply.send(slept ? self->finished_ : -1);
    }

    int finished_ = 0;
    std::shared_ptr<std::atomic<int>> destroyed_;
};

asio::awaitable<void> tasks_end_with_their_actor(Arbiter arbiter, std::shared_ptr<ManualClock> clock) {
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    auto worker = arbiter.start(Worker(destroyed));
    auto first = worker.send(Work{});
    // Let the task start and wait; then the hour passes and it finishes.
    while (clock->waiting() == 0)
        co_await sleep_for(1ms, steady_clock());
    clock->advance(1h);
    EXPECT_EQ(co_await std::move(first), RequestResult<Work>(1));

    auto second = worker.send(Work{});
    while (clock->waiting() == 0)
        co_await sleep_for(1ms, steady_clock());
    EXPECT_EQ(co_await worker.send(StopNow{}), RequestResult<StopNow>());
    EXPECT_EQ(co_await std::move(second), RequestResult<Work>(commons::Err{MailboxError::Closed}))
        << "the task was dropped with its reply slot";
    EXPECT_EQ(clock->waiting(), 0u) << "the task's wait was cancelled at the stop";
    clock->advance(2h);  // nothing is left to wake
    EXPECT_EQ(destroyed->load(), 1);
}

TEST(Actor, TasksSpawnedByAnActorEndWithIt) {
    auto clock = std::make_shared<ManualClock>();
    run_system([clock](System& system) { return tasks_end_with_their_actor(system.new_arbiter("worker"), clock); },
               clock);
}

struct Arm {
    Duration delay;
};
struct Fired {
    using Reply = std::vector<std::string>;
};

// Timers on the system's clock, which the test moves by hand.
class Alarm {
public:
    void handle(Arm msg, Context<Alarm>& ctx) {
        ctx.run_later(msg.delay, [d = msg.delay](Alarm& self, Context<Alarm>&) {
            self.fired_.push_back(std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + "s");
        });
    }
    std::vector<std::string> handle(Fired, Context<Alarm>&) { return fired_; }

private:
    std::vector<std::string> fired_;
};

asio::awaitable<void> timers_on_a_manual_clock(Arbiter arbiter, std::shared_ptr<ManualClock> clock) {
    auto alarm = arbiter.start(Alarm{});
    const std::vector<Duration> delays{30s, 5s, 10s};
    for (const auto delay : delays)
        alarm.do_send(Arm{delay});
    co_await alarm.send(Fired{});  // all three are armed
    const std::vector<std::string> first{"5s"};
    const std::vector<std::string> all{"5s", "10s", "30s"};
    clock->advance(9s);
    co_await testing::settle(arbiter.executor());
    EXPECT_EQ(co_await alarm.send(Fired{}), RequestResult<Fired>(first));
    clock->advance(30s);
    co_await testing::settle(arbiter.executor());
    EXPECT_EQ(co_await alarm.send(Fired{}), RequestResult<Fired>(all));
}

TEST(Actor, TimersRunOnTheSystemsClock) {
    auto clock = std::make_shared<ManualClock>();
    run_system(
        [clock](System& system) { return timers_on_a_manual_clock(system.new_arbiter("alarm"), clock); },
        clock);
}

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
    EXPECT_DEATH(run_system([](System& system) { return use_context_elsewhere(system.new_arbiter("leaky").start(Leaky{})); }),
                 "used off its arbiter's thread");
}
#endif

}  // namespace
}  // namespace runtime
