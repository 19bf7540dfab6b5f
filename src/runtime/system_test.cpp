/*
 * Exercises the actor system from outside: services made on first look-up, their restart after a
 * fault, and the ways a system ends. Most bodies are coroutines that a test hands to run_system,
 * which gives them a running system and returns its exit code; the System tests build their own
 * System and call stop() and run() by hand. Services are constructed by the registry and cannot be
 * handed test state, so they report through the global counters, which must be reset before a new
 * system is observed. Logs and answers that outlive a system are read after it has ended.
 */
#include "runtime/system.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commons/testing/support.h"
#include "runtime/testing/support.h"

namespace runtime {
namespace {

using namespace std::chrono_literals;
using testing::run_on_io;
using testing::run_system;

// Reply names the type that a request's handler returns and that send() yields. Quit and Keep
// below have none, and they go out through do_send.
struct Hello {
    using Reply = int;
};
struct WhereAreYou {
    using Reply = std::thread::id;
};
struct Quit {
    int code;
};

// Atomic because a service's hooks may run on another thread than the test body: a service started
// on its own arbiter runs started() there while the body resets and reads the counters.
std::atomic<int> g_built{0};
std::atomic<int> g_started{0};

// A system service made on first look-up.
class Service {
public:
    // Counts default constructions alone. Moving or copying a Service, as when a temporary is
    // passed to start(), leaves g_built unchanged.
    Service() { ++g_built; }
    void started(Context<Service>&) { ++g_started; }
    int handle(Hello, Context<Service>&) { return 1; }
    std::thread::id handle(WhereAreYou, Context<Service>&) { return std::this_thread::get_id(); }
    // Ends the whole system from inside an actor.
    void handle(Quit msg, Context<Service>&) { System::current().stop(msg.code); }
};

asio::awaitable<Addr<Service>> look_up_service() {
    co_return from_registry<Service>().value();
}

asio::awaitable<void> look_up_from_many_threads(Arbiter a, Arbiter b) {
    g_built = 0;
    g_started = 0;
    const auto system_thread = std::this_thread::get_id();
    std::promise<void> go;
    // A starting gate: the threads block on their copy of this future until set_value(), so that
    // their look-ups fall as close together as possible instead of one after another.
    const std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<Addr<Service>>> lookups;
    for (int i = 0; i < 8; ++i) {
        // The async policy matters: a deferred call would run inside get() below, one after
        // another on this thread, and there would be no race to test.
        lookups.push_back(std::async(std::launch::async, [start] {
            start.wait();
            return from_registry<Service>().value();
        }));
    }
    go.set_value();
    std::vector<Addr<Service>> found;
    // get() blocks the thread that the service is to run on. A look-up must therefore return the
    // address without waiting for that thread to do anything, or this loop would deadlock.
    for (auto& lookup : lookups)
        found.push_back(lookup.get());
    // Arbiter threads look it up too.
    auto from_a = co_await a.spawn(look_up_service()).join();
    auto from_b = co_await b.spawn(look_up_service()).join();
    found.push_back(from_a.value());
    found.push_back(from_b.value());

    for (const auto& addr : found)
        EXPECT_TRUE(addr == found.front());
    // The answer shows that the service is up and handling messages, so the two counters are read
    // only after this.
    EXPECT_EQ(co_await found.front().send(Hello{}), RequestResult<Hello>(1));
    EXPECT_EQ(g_built.load(), 1) << "one instance, built once";
    EXPECT_EQ(g_started.load(), 1);
    EXPECT_EQ(co_await found.front().send(WhereAreYou{}), RequestResult<WhereAreYou>(system_thread))
        << "a lazily made service runs on the system arbiter";
}

TEST(Registry, FirstLookUpCreatesOnceUnderConcurrentLookUps) {
    run_system(
        [](System& system) { return look_up_from_many_threads(system.new_arbiter("a"), system.new_arbiter("b")); });
}

asio::awaitable<void> explicit_registration(Arbiter own) {
    g_built = 0;
    Registry& registry = System::current().registry();
    auto made_elsewhere = own.start(Service{});
    EXPECT_TRUE(registry.set(made_elsewhere));
    EXPECT_FALSE(registry.set(own.start(Service{}))) << "a second one of the same type is refused";
    EXPECT_TRUE(from_registry<Service>().value() == made_elsewhere);

    int factory_runs = 0;
    // get_or_start takes a factory for the case that nothing is registered. Here an address is, so
    // the factory must stay uncalled and the registered address comes back.
    auto again = registry.get_or_start<Service>([&] {
        ++factory_runs;
        return own.start(Service{});
    });
    EXPECT_EQ(factory_runs, 0) << "nothing is started when one is registered";
    EXPECT_TRUE(again.value() == made_elsewhere);

    const auto own_thread = co_await made_elsewhere.send(WhereAreYou{});
    EXPECT_NE(own_thread, RequestResult<WhereAreYou>(std::this_thread::get_id()));
    co_return;
}

TEST(Registry, ExplicitRegistrationOfAnActorStartedElsewhere) {
    run_system([](System& system) { return explicit_registration(system.new_arbiter("own")); });
}

struct Crash {
    using Reply = int;
};
struct Keep {
    int n;
};
struct Kept {
    using Reply = int;
};

std::atomic<int> g_instances{0};
std::vector<int> g_ticks;  // the instances whose timer fired (all on the system arbiter)

// A system service whose Crash handler throws. Each instance has the number of its building and arms a
// timer of 30 s when it starts; what it was told to keep, a new instance takes over.
class Fragile {
public:
    // The increment yields the new value: after a reset to 0 the first instance is number 1 and
    // its replacement number 2.
    Fragile() : instance_(++g_instances) {}
    void started(Context<Fragile>& ctx) {
        // The callback records the number of the instance it is run on, so a timer that outlived
        // its instance would show up as an extra entry in g_ticks.
        ctx.run_later(30s, [](Fragile& self, Context<Fragile>&) { g_ticks.push_back(self.instance_); });
    }
    // Called on the new instance with the failed one. It copies kept_ but not instance_, so a test
    // can tell the state taken over from the identity of the instance.
    void restarted(Fragile& failed, Context<Fragile>&) { kept_ = failed.kept_; }
    int handle(Crash, Context<Fragile>&) { throw std::runtime_error("broken"); }
    int handle(Hello, Context<Fragile>&) { return instance_; }
    void handle(Keep msg, Context<Fragile>&) { kept_ = msg.n; }
    int handle(Kept, Context<Fragile>&) { return kept_; }

private:
    int instance_;
    int kept_ = 0;
};

asio::awaitable<void> restarted_after_a_fault(std::shared_ptr<ManualClock> clock) {
    auto fragile = from_registry<Fragile>().value();
    fragile.do_send(Keep{7});
    EXPECT_EQ(co_await fragile.send(Hello{}), RequestResult<Hello>(1));
    // Both requests are made before either is awaited, so that the second stands behind the first
    // when the handler throws. The first fails with Closed; the second must survive the restart.
    auto crashing = fragile.send(Crash{});
    auto behind = fragile.send(Hello{});
    EXPECT_EQ(co_await std::move(crashing), RequestResult<Crash>(commons::Err{MailboxError::Closed}));
    EXPECT_EQ(co_await std::move(behind), RequestResult<Hello>(2)) << "the request behind the fault: a new instance";
    EXPECT_TRUE(from_registry<Fragile>().value() == fragile) << "at the same address";
    EXPECT_EQ(co_await fragile.send(Kept{}), RequestResult<Kept>(7)) << "what the new instance took over";
    // The clock has not moved since the start, so the timers of both instances would be due at
    // this same 30 s. Only the entry 2 in g_ticks proves that the first one was dropped.
    clock->advance(30s);
    co_await testing::settle(System::current().arbiter().executor());
    EXPECT_EQ(co_await fragile.send(Hello{}), RequestResult<Hello>(2));
}

TEST(Registry, AServiceWhoseHandlerThrowsIsRestartedAndANewInstanceServesTheNextRequest) {
    g_instances = 0;
    g_ticks.clear();
    commons::testing::LogCapture capture;
    auto clock = std::make_shared<ManualClock>();
    // The lambda is not a coroutine: it passes the clock by value into the body's frame. The body
    // and the system share one clock, so advancing it there moves the system's time.
    EXPECT_EQ(run_system([&clock](System&) { return restarted_after_a_fault(clock); }, clock), 0);
    EXPECT_EQ(g_ticks, std::vector<int>{2}) << "the failed instance's timer went with it";
    EXPECT_EQ(
        capture.lines_of(kLogTarget),
        std::vector<std::string>{
            "error|Actor runtime::(anonymous namespace)::Fragile failed in its message handler and restarts: broken"});
}

struct RestartCase {
    const char* what;
    std::chrono::seconds spacing;  // between faults, on the system's clock
    int faults;
    int exit_code;
};

asio::awaitable<void> crash_again_and_again(std::shared_ptr<ManualClock> clock, RestartCase c) {
    auto fragile = from_registry<Fragile>().value();
    for (int i = 0; i < c.faults; ++i) {
        auto crashing = fragile.send(Crash{});
        (void)co_await std::move(crashing);
        // Crash fails whether or not a restart follows, so connected() tells the two apart. Were
        // it still true after the sixth fault of a six-fault case, the loop would end and a
        // seventh instance would be expected below.
        if (!fragile.connected()) co_return;  // stopped for good; the system stops with it
        clock->advance(c.spacing);
    }
    EXPECT_EQ(co_await fragile.send(Hello{}), RequestResult<Hello>(c.faults + 1)) << c.what;
}

TEST(Registry, AServiceRestartedFiveTimesWithinAMinuteEndsTheSystemWithAnErrorAtTheNextFault) {
    // The sixth fault is fatal if five restarts lie within the last 60 s. At 11 s spacing it comes
    // at 55 s, with the restarts at 0, 11, 22, 33 and 44 s all counting. At 13 s it comes at 65 s,
    // when the one at 0 s has aged out and four remain.
    const RestartCase cases[] = {
        {"six faults at once", 0s, 6, kServiceFailureExitCode},
        {"six within a minute", 11s, 6, kServiceFailureExitCode},
        {"ten, never six within a minute", 13s, 10, 0},
    };
    for (const auto& c : cases) {
        g_instances = 0;
        commons::testing::LogCapture capture;
        auto clock = std::make_shared<ManualClock>();
        const int code = run_system([&](System&) { return crash_again_and_again(clock, c); }, clock);
        EXPECT_EQ(code, c.exit_code) << c.what;
        const auto lines = capture.lines_of(kLogTarget);
        const std::string given_up =
            "error|Actor runtime::(anonymous namespace)::Fragile failed again after 5 restarts within 60 s and stops "
            "for good";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), given_up), c.exit_code == 0 ? 0 : 1) << c.what;
        // Giving up leaves six instances, the first and five restarts. The surviving case has one
        // more than its faults: ten faults, eleven instances.
        EXPECT_EQ(g_instances.load(), c.exit_code == 0 ? c.faults + 1 : 6) << c.what;
    }
}

struct Note {
    using Reply = int;
};

// Tells the test which thread its hooks run on.
class Watched {
public:
    explicit Watched(std::shared_ptr<std::vector<std::string>> log) : log_(std::move(log)) {}
    void started(Context<Watched>&) { log_->push_back("started"); }
    int handle(Note, Context<Watched>&) { return 1; }
    void stopped(Context<Watched>&) { log_->push_back("stopped"); }

private:
    // Shared with the test and not locked: the hooks append on the actor's arbiter, and the test
    // reads it after run() has returned or the System is destroyed.
    std::shared_ptr<std::vector<std::string>> log_;
};

asio::awaitable<void> quit_after_look_up() {
    EXPECT_TRUE(from_registry<Service>().has_value());
    System::current().stop(0);
    co_return;
}

asio::awaitable<void> expect_finished(JoinHandle<void> handle) {
    EXPECT_TRUE((co_await std::move(handle).join()).has_value());
}

asio::awaitable<void> wait_for_reply(ReplyReceiver<int> receiver, std::shared_ptr<std::promise<void>> waiting) {
    // The receiver is taken before the test is signalled, so the answer can be sent as soon as the
    // test goes on, even if this task has not yet suspended.
    auto answer = std::move(receiver).receive();
    waiting->set_value();
    // Either the answer arrives before the loop ends, or the task goes with the loop.
    [[maybe_unused]] auto got = co_await std::move(answer);
}

asio::awaitable<void> quit_with(Addr<Service> service, int code) {
    service.do_send(Quit{code});
    co_return;
}

TEST(System, StopsWithTheExitCodeGivenByAnActor) {
    System system;
    auto service = system.new_arbiter("service").start(Service{});
    auto log = std::make_shared<std::vector<std::string>>();
    auto watched = system.new_arbiter("watched").start(Watched(log));
    // The service has an arbiter of its own, so stop() is called from a thread other than the one
    // in run(). The 3 travels from Quit's code through stop() to run()'s result.
    system.arbiter().spawn(quit_with(service, 3));
    EXPECT_EQ(system.run(), 3);
    EXPECT_EQ(*log, (std::vector<std::string>{"started", "stopped"})) << "actors stop with the system";
    EXPECT_FALSE(watched.connected());
    system.stop(5);
    EXPECT_EQ(system.run(), 3) << "the first stop decides";
}

TEST(System, AfterStopNewActorsAreClosedAndRequestsFail) {
    System system;
    system.stop(0);
    EXPECT_EQ(system.run(), 0);
    auto late = system.new_arbiter("late").start(Service{});
    EXPECT_FALSE(late.connected());
    EXPECT_FALSE(late.do_send(Hello{}));
}

TEST(Registry, LookUpsOnceTheSystemHasStoppedAreErrors) {
    const commons::Result<Addr<Service>, MailboxError> closed = commons::Err{MailboxError::Closed};
    {
        System system;
        system.stop(0);
        EXPECT_EQ(from_registry<Service>(), closed) << "stopping";
        EXPECT_EQ(system.run(), 0);
        EXPECT_EQ(from_registry<Service>(), closed) << "ended, not yet destroyed";
        EXPECT_FALSE(system.registry().set(system.arbiter().start(Service{})));
    }
    EXPECT_EQ(from_registry<Service>(), closed) << "no system at all";

    // Background work of the process-wide run time looks the service up while systems come and go:
    // each look-up finds a running system's service or fails, and none reaches a system that is
    // being destroyed.
    std::atomic<bool> done{false};
    std::atomic<int> found{0};
    // The work refers to done and found on this stack, and dropping the handle would not stop it.
    // It must be joined before the test returns.
    auto looking = spawn_blocking([&done, &found] {
        while (!done.load()) {
            if (auto service = from_registry<Service>()) ++found;
        }
    });
    for (int round = 0; round < 20; ++round) {
        System system;
        system.arbiter().spawn(quit_after_look_up());
        EXPECT_EQ(system.run(), 0);
    }
    // Set before the join: the loop ends on nothing else, and the join would wait forever.
    done = true;
    run_on_io(expect_finished(std::move(looking)));
}

TEST(System, RepliesFromOtherThreadsDuringTeardownGoNowhere) {
    // A task on an arbiter waits for an answer that a plain thread sends while the system ends and
    // tears the arbiter's loop down; the answer must neither reach the loop nor keep the task alive.
    for (int round = 0; round < 100; ++round) {
        auto [slot, receiver] = reply_channel<int>();
        auto waiting = std::make_shared<std::promise<void>>();
        auto waiting_done = waiting->get_future();
        // Declared outside the system's scope so that the send may fall after the system is gone.
        // It is joined in each round, as destroying a joinable thread ends the process.
        std::thread replier;
        {
            System system;
            const Arbiter arbiter = system.new_arbiter("waiter");
            arbiter.spawn(wait_for_reply(std::move(receiver), waiting));
            waiting_done.wait();
            replier = std::thread([slot = std::move(slot), round]() mutable {
                // Shifts the moment of sending from round to round, from none to 1980 yields, to
                // spread it over the stop, the run and the destruction of the system.
                for (int i = 0; i < round * 20; ++i)
                    std::this_thread::yield();
                slot.send(round);
            });
            system.stop(0);
            EXPECT_EQ(system.run(), 0);
        }
        replier.join();
    }
}

TEST(System, DestroyedWithoutRunningStillStopsItsActors) {
    auto log = std::make_shared<std::vector<std::string>>();
    std::optional<Addr<Watched>> watched;
    {
        System system;
        watched = system.new_arbiter("watched").start(Watched(log));
        auto note = watched->send(Note{});  // withdrawn unanswered
    }
    EXPECT_FALSE(watched->connected());
    EXPECT_EQ(log->back(), "stopped");
    EXPECT_EQ(System::try_current(), nullptr);
}

asio::awaitable<void> wait_forever(Arbiter own) {
    // An expiry at the greatest time point is never reached, so the task ends only when its frame
    // is destroyed.
    asio::steady_timer timer(own.executor(), asio::steady_timer::time_point::max());
    co_await timer.async_wait(asio::use_awaitable);
}

// Tearing down the loop destroys the task's frame and with it the unanswered reply slot. join()
// sees the empty outcome and turns it into Cancelled.
asio::awaitable<void> expect_cancelled(JoinHandle<void> handle) {
    EXPECT_EQ(co_await std::move(handle).join(),
              (commons::Result<void, JoinError>(commons::Err{JoinError::Cancelled})));
}

TEST(System, EndDropsPendingTasksAndLateOnes) {
    std::optional<Arbiter> kept;
    std::optional<JoinHandle<void>> pending;
    {
        System system;
        kept = system.new_arbiter("forever");
        // The task holds its own arbiter: only tearing the loop down frees either.
        pending.emplace(kept->spawn(wait_forever(*kept)));
        system.stop(0);
        EXPECT_EQ(system.run(), 0);
    }
    testing::run_on_io(expect_cancelled(std::move(*pending)));
    // The arbiter handle outlives its loop. A task spawned on it now never begins, and its handle
    // must still resolve instead of leaving the join waiting.
    testing::run_on_io(expect_cancelled(kept->spawn(wait_forever(*kept))));
}

}  // namespace
}  // namespace runtime
