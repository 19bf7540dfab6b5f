// Actors across arbiters: replies on the requester's thread, broadcasts, actors that throw or starve.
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
using actor_testing::StopNow;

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

    (void)co_await locator.send(StopNow{});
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
    (void)co_await gone.send(StopNow{});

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
        const std::string record = fmt::format(
            "error|Actor runtime::(anonymous namespace)::Thrower failed in its {} and stops: {}", c.where, c.what);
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

// Keeps its mailbox full by sending to itself without waiting, as a busy actor does. The count of messages
// handled is shared, so a test can read it when it sends.
class SelfSender {
public:
    explicit SelfSender(std::shared_ptr<std::atomic<int>> handled) : handled_(std::move(handled)) {}

    void handle(Chatter msg, Context<SelfSender>& ctx) {
        ++*handled_;
        if (msg.left > 0) ctx.address().do_send(Chatter{msg.left - 1});
    }
    int handle(Count, Context<SelfSender>&) { return handled_->load(); }
    void handle(StopNow, Context<SelfSender>& ctx) { ctx.stop(); }

private:
    std::shared_ptr<std::atomic<int>> handled_;
};

asio::awaitable<void> requests_are_not_starved(Addr<SelfSender> actor, std::shared_ptr<std::atomic<int>> handled) {
    // Thirty chains of self-sent messages, far longer than the mailbox: the queue never drains.
    for (int i = 0; i < 30; ++i)
        actor.do_send(Chatter{100000});
    std::vector<asio::awaitable<RequestResult<Count>>> counts;
    std::vector<int> handled_when_sent;
    for (int i = 0; i < 20; ++i) {
        counts.push_back(actor.send(Count{}));  // most wait outside the full mailbox
        // Read once the request is in: read before, a sender held up between the read and the send (a loaded
        // machine) counted what the actor did meanwhile as the request's wait.
        handled_when_sent.push_back(handled->load());
    }
    int previous = -1;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        auto answer = co_await std::move(counts[i]);
        CO_ASSERT_TRUE(answer.has_value());
        EXPECT_GE(*answer, previous) << "waiting requests keep their order";
        // Each waiting request comes in as a message is taken: from its send it waits behind the mailbox's
        // worth of messages and the requests ahead of it, not behind the chains (however long the sender
        // was held up between its sends).
        EXPECT_LT(*answer - handled_when_sent[i], 30 * 20 + 64)
            << "a waiting request was held back by traffic sent without waiting";
        previous = *answer;
    }
    (void)co_await actor.send(StopNow{});
}

TEST(Actor, WaitingRequestsAreLetInWhateverIsSentWithoutWaiting) {
    run_system([](System& system) {
        auto handled = std::make_shared<std::atomic<int>>(0);
        return requests_are_not_starved(system.new_arbiter("busy").start(SelfSender(handled)), handled);
    });
}

}  // namespace
}  // namespace runtime
