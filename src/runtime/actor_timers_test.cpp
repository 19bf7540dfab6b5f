// An actor's timers and tasks, on the steady clock and on a manual one.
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

// Used both ways: notify_later and notify discard the reply, and the int is there only because
// handle returns one.
struct Event {
    using Reply = int;
    int n;
};
// The reply is the whole log, so the test compares content and order in one step, not just a
// count.
struct WaitFor {
    using Reply = std::vector<std::string>;
    std::size_t events;
};

// Notes timer callbacks and notifications in its log; WaitFor answers once the log has enough.
class Timed {
public:
    enum class Scenario { OneShot, Cancelled, NotifyLater, IntervalFirstTickAtOnce, IntervalRepeats, StopDropsTimers };
    explicit Timed(Scenario scenario) : scenario_(scenario) {}

    // Each scenario arms its timers here, and their callbacks come back in later turns. A callback
    // can therefore read a handle through self that is assigned only after the call that armed it
    // has returned.
    void started(Context<Timed>& ctx) {
        // Must come before any timer is armed: note() compares every later callback's thread with
        // this one.
        thread_ = std::this_thread::get_id();
        switch (scenario_) {
            case Scenario::OneShot: ctx.run_later(1ms, [](Timed& self, Context<Timed>&) { self.note("later"); }); break;
            case Scenario::Cancelled: {
                // A cancel succeeds once: the first call finds the armed timer, the second finds
                // nothing under the same handle and returns false.
                const auto dropped = ctx.run_later(0ms, [](Timed& self, Context<Timed>&) { self.note("cancelled"); });
                EXPECT_TRUE(ctx.cancel(dropped));
                EXPECT_FALSE(ctx.cancel(dropped));
                // Due before victim_, which is armed a few lines below with 1ms, so the cancel
                // should still find it waiting. "after" is due later than the victim would have
                // been, so a victim that survived would show up in the log ahead of it.
                ctx.run_later(0ms, [](Timed& self, Context<Timed>& c) {
                    self.note(c.cancel(self.victim_) ? "cancel ok" : "cancel missed");
                    c.run_later(1ms, [](Timed& s, Context<Timed>&) { s.note("after"); });
                });
                victim_ = ctx.run_later(1ms, [](Timed& self, Context<Timed>&) { self.note("victim"); });
                break;
            }
            case Scenario::NotifyLater: ctx.notify_later(Event{7}, 1ms); break;
            // With a period of 24h and a test that waits at most 30s, the one expected tick can
            // only be an immediate first one.
            case Scenario::IntervalFirstTickAtOnce:
                ctx.run_interval(24h, [](Timed& self, Context<Timed>&) { self.note("tick"); });
                break;
            case Scenario::IntervalRepeats:
                // The callback cancels its own interval on the third tick. "done" follows 1ms
                // later, so a fourth tick from an interval still alive would land before it and
                // spoil the expected log.
                interval_ = ctx.run_interval(0ms, [](Timed& self, Context<Timed>& c) {
                    self.note("tick");
                    if (++self.ticks_ == 3) {
                        c.cancel(self.interval_);
                        c.run_later(1ms, [](Timed& s, Context<Timed>&) { s.note("done"); });
                    }
                });
                break;
            case Scenario::StopDropsTimers:
                // Everything set up ahead of the stop in this turn must vanish: the notification
                // of Event{1}, the one-hour timer and the interval itself. The log then holds
                // "tick" and, from stopped(), "stopped".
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
    // Takes a slot instead of returning a value, because the log may still be too short. There is
    // room for one waiter: a second WaitFor would replace the first one's slot.
    void handle(WaitFor msg, Context<Timed>&, ReplySlot<std::vector<std::string>> reply) {
        wanted_ = msg.events;
        waiter_ = std::move(reply);
        answer_if_ready();
    }
    void stopped(Context<Timed>& ctx) {
        // Both handles should be unknown by now, so two false results mean that the stop removed
        // the timers before this hook ran.
        const bool survived = ctx.cancel(late_) || ctx.cancel(interval_);
        note(survived ? "timer survived" : "stopped");
        if (ctx.run_later(0ms, [](Timed&, Context<Timed>&) {}) != TimerHandle{}) note("timer after stop");
        // A waiter still here asked for more entries than were ever logged; it gets the log as it
        // stands rather than a dropped slot.
        if (waiter_) waiter_->send(log_);
    }

private:
    // Each log entry passes through here, so each one checks the thread and may complete the
    // waiting request.
    void note(std::string what) {
        EXPECT_EQ(std::this_thread::get_id(), thread_) << "callbacks run on the actor's thread";
        log_.push_back(std::move(what));
        answer_if_ready();
    }
    // In IntervalRepeats wanted_ is 4: three ticks leave the log at 3 and nothing is sent, then
    // "done" makes it 4 and the log goes out. Resetting the slot keeps later entries from
    // answering twice.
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

// events equals the size of expected in each row, so the reply leaves as soon as the last expected
// entry is logged.
struct TimerCase {
    Timed::Scenario scenario;
    std::size_t events;
    std::vector<std::string> expected;
};

// Takes the case by value: the coroutine's frame then owns its copy for as long as it is
// suspended.
asio::awaitable<void> timer_case(Arbiter arbiter, TimerCase c) {
    Timed actor(c.scenario);
    auto timed = arbiter.start(std::move(actor));
    // The deadline turns a timer that never fires into a failed assertion instead of a hang.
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
    // A period of 0ms keeps ticks coming as fast as the actor allows, so they compete with the
    // queued messages for turns.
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
    // Marks a turn for the length of a scope. A tick that ran inside or alongside a handler would
    // find in_turn_ already set.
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
    // Runs at least 200 rounds of 8 touches, 1600 messages, and goes on past that until 3 ticks
    // have been counted, so that both kinds of turn have really taken place.
    for (int round = 0; round < 200 || ticks < 3; ++round) {
        std::vector<asio::awaitable<RequestResult<Touch>>> touches;
        // All eight are sent before the first is awaited, which leaves several messages queued at
        // once for the ticks to fall between.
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


struct Work {
    using Reply = int;
};

// Its tasks touch the actor itself between their waits.
class Worker {
public:
    explicit Worker(std::shared_ptr<std::atomic<int>> destroyed) : destroyed_(std::move(destroyed)) {}
    // Has to be spelled out, since declaring the destructor suppresses the implicit move. A
    // moved-from Worker has a null destroyed_, so its destructor counts nothing and only the final
    // object adds to the counter.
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
    // Holds a raw pointer to the actor across the wait, which is valid only because the actor's
    // tasks end before it does. The clock and the slot are owned by the frame, so dropping the
    // task also drops the slot and its requester sees Closed.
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
    // Exactly the time the task sleeps: it wakes, raises finished_ to 1 and replies with that.
    clock->advance(1h);
    EXPECT_EQ(co_await std::move(first), RequestResult<Work>(1));

    auto second = worker.send(Work{});
    // The stop must meet a task already in its wait. The pause uses the steady clock because one
    // on the manual clock would wait for an advance that only this coroutine makes.
    while (clock->waiting() == 0)
        co_await sleep_for(1ms, steady_clock());
    EXPECT_EQ(co_await worker.send(StopNow{}), RequestResult<StopNow>());
    EXPECT_EQ(co_await std::move(second), RequestResult<Work>(commons::Err{MailboxError::Closed}))
        << "the task was dropped with its reply slot";
    EXPECT_EQ(clock->waiting(), 0u) << "the task's wait was cancelled at the stop";
    clock->advance(2h);  // nothing is left to wake
    // One, although the Worker was moved into the arbiter: the emptied objects do not count.
    EXPECT_EQ(destroyed->load(), 1);
}

TEST(Actor, TasksSpawnedByAnActorEndWithIt) {
    auto clock = std::make_shared<ManualClock>();
    run_system([clock](System& system) { return tasks_end_with_their_actor(system.new_arbiter("worker"), clock); },
               clock);
}

struct AwaitAnswer {};
// Both flags travel in one message so that the answer and the stop can fall within the same turn.
struct Finish {
    bool answer;
    bool stop;
};

// Keeps the slot of an answer that a task of its own waits for.
class Answerer {
public:
    explicit Answerer(std::shared_ptr<std::atomic<int>> taken) : taken_(std::move(taken)) {}

    // The two ends part here: the actor keeps the slot and the task owns the receiver. Must be
    // handled before a Finish that answers, which uses slot_ without checking it. The task gets
    // its own share of taken_ and never touches the actor.
    void handle(AwaitAnswer, Context<Answerer>& ctx) {
        auto [slot, receiver] = reply_channel<int>();
        slot_.emplace(std::move(slot));
        ctx.spawn(take_answer(std::move(receiver), taken_));
    }
    void handle(Finish msg, Context<Answerer>& ctx) {
        // The answer's wake-up is the waiting task's next step: posted now, ahead of the stop after this turn.
        if (msg.answer) slot_->send(7);
        if (msg.stop) ctx.stop();
    }

private:
    // Leaves three distinguishable results in taken: 7 for the answer, -1 if it resumed because
    // the slot was dropped, and the initial 0 if it never resumed.
    static asio::awaitable<void> take_answer(ReplyReceiver<int> answer, std::shared_ptr<std::atomic<int>> taken) {
        auto got = co_await std::move(answer).receive();
        *taken = got.value_or(-1);
    }

    std::optional<ReplySlot<int>> slot_;
    std::shared_ptr<std::atomic<int>> taken_;
};

struct AnswerCase {
    const char* name;
    bool answer;
    bool stop;
    int taken;  // what the task took, 0 when it never went on
};

// The actor shares this coroutine's arbiter, so settling that one executor covers the actor's
// turns and its task alike.
asio::awaitable<void> task_waits_for_an_answer(AnswerCase c) {
    const Executor executor = System::current().arbiter().executor();
    auto taken = std::make_shared<std::atomic<int>>(0);
    auto answerer = System::current().arbiter().start(Answerer(taken));
    EXPECT_TRUE(co_await answerer.send(AwaitAnswer{}));
    co_await testing::settle(executor);  // the task has started and waits
    EXPECT_TRUE(co_await answerer.send(Finish{c.answer, c.stop}));
    co_await testing::settle(executor);  // what that turn posted has run
    EXPECT_EQ(taken->load(), c.taken) << c.name;
}

// The second row is the subtle one: the answer has been sent and the wake-up posted, yet the stop
// in the same turn must still keep the task from going on, so 0 is expected and not 7.
TEST(Actor, ATaskWaitingForAnAnswerGoesOnOnlyWhileItsActorRuns) {
    const AnswerCase cases[] = {
        {"answered", true, false, 7},
        {"answered, then stopped in the same turn", true, true, 0},
        {"stopped while it waits", false, true, 0},
    };
    for (const auto& c : cases)
        run_system([c](System&) { return task_waits_for_an_answer(c); });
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
        // The delay is captured by value, as msg is gone when the callback runs. It doubles as the
        // label: 30s is recorded as "30s".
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
    // Deliberately out of order, so that firing in the order of arming would give a different list
    // from firing by deadline.
    const std::vector<Duration> delays{30s, 5s, 10s};
    for (const auto delay : delays)
        alarm.do_send(Arm{delay});
    EXPECT_TRUE(co_await alarm.send(Fired{}));  // all three are armed
    const std::vector<std::string> first{"5s"};
    const std::vector<std::string> all{"5s", "10s", "30s"};
    // At 9s only the 5s timer is due. The later advance brings the clock to 39s, past both 10s and
    // 30s in a single step, and the two must still fire in deadline order.
    clock->advance(9s);
    // The callbacks run on the actor's arbiter, so they are given time to finish before the next
    // request reads the list.
    co_await testing::settle(arbiter.executor());
    EXPECT_EQ(co_await alarm.send(Fired{}), RequestResult<Fired>(first));
    clock->advance(30s);
    co_await testing::settle(arbiter.executor());
    EXPECT_EQ(co_await alarm.send(Fired{}), RequestResult<Fired>(all));
}

TEST(Actor, TimersRunOnTheSystemsClock) {
    auto clock = std::make_shared<ManualClock>();
    // The same clock goes to the system, where ctx.run_later measures its delays, and to the test,
    // which moves it.
    run_system([clock](System& system) { return timers_on_a_manual_clock(system.new_arbiter("alarm"), clock); }, clock);
}

}  // namespace
}  // namespace runtime
