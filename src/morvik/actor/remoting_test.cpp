// The remoting actor without a server: the API mode, the attempt counter and its muted records, the
// registration's retry, the routing of events to subscribers, the incoming envelopes that change nothing and
// what a restart after a fault keeps.
// The connection life against the print-server double (hello, time-out, reconnection, sleep) is in the
// system tests (tests/zepchannel/test_remoting.py).
#include "morvik/actor/remoting.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clientapp/core/config.h"
#include "commons/testing/support.h"
#include "morvik/actor/test_support.h"
#include "runtime/system.h"
#include "runtime/testing/support.h"

namespace morvik::actor::remoting {
namespace {

namespace asio = boost::asio;
using commons::testing::LogCapture;
using zepmorvik::config::CoreConfiguration;

// Events a subscriber received, as "status:<n>" or "delivery:<target path>".
struct Events {
    // The subscriber appends on its arbiter's thread while a test may be reading, so both go
    // through this mutex. get() returns a copy, which stays valid after the lock is released.
    std::mutex mutex;
    std::vector<std::string> seen;
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return seen;
    }
};

// Records into a list shared with the test, so what it received can still be read after the system
// and this actor are gone.
struct Subscriber {
    std::shared_ptr<Events> events;
    void handle(RemotingEvent e, runtime::Context<Subscriber>&) {
        std::lock_guard lock(events->mutex);
        // The status is written as its number; the expectations below use 0 for Offline and 1 for
        // Online.
        if (const auto* s = std::get_if<RemotingStatus>(&e.event))
            events->seen.push_back("status:" + std::to_string(static_cast<int>(*s)));
        else
            events->seen.push_back("delivery:" + std::get<domain::RemoteDelivery>(e.event).target_actor_path);
    }
};

struct Fixture {
    std::shared_ptr<CoreConfiguration> config = std::make_shared<CoreConfiguration>();
    commons::testing::TempDir data;
    Settings settings = Settings::service();
    bool registered = true;  // the uuid file is there

    // Retries are cut to 1 ms so that ten of them pass quickly. Registration fails by default,
    // which matters just for tests that do not call mark_registered(): with the uuid file in place
    // the actor goes on to connect.
    Fixture() {
        config->data_location = data.path();
        config->primary_address = "127.0.0.1";
        config->primary_port = 1;  // nothing listens: each attempt is refused
        settings.configuration = [c = config] { return c; };
        settings.timings.retry_connect = std::chrono::milliseconds(1);
        settings.timings.retry_registration = std::chrono::milliseconds(1);
        settings.timings.retry_closed = std::chrono::milliseconds(1);
        settings.register_client = []() -> asio::awaitable<commons::Result<void, std::string>> {
            co_return commons::Err{std::string("Operation error: 7")};
        };
    }
    // The temporary stream is closed at the end of the statement, so the file is complete on
    // return. Call this before the system starts, since the actor looks for the file when it
    // connects.
    void mark_registered() const {
        std::ofstream(data.path() / "uuid") << "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
    }
};

std::size_t count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST(RemotingActor, RetriesAnUnreachableServerForeverAndGoesQuietAfterTenAttempts) {
    // The body is passed without captures, so it reaches the locals through statics. They are
    // assigned anew before the run, as their targets live on this function's stack.
    static LogCapture* log;
    static std::shared_ptr<Events> events;
    static Fixture* setup;
    LogCapture capture;
    Fixture s;
    s.mark_registered();
    log = &capture;
    setup = &s;
    events = std::make_shared<Events>();
    const int code = runtime::testing::run_system([](runtime::System& system) -> asio::awaitable<void> {
        auto remoting = system.new_arbiter("remoting").start(RemotingActor(setup->settings));
        auto subscriber = system.new_arbiter("subscriber").start(Subscriber{events});
        // Subscribing is awaited before Connect is sent; otherwise the first Offline could be
        // published before anyone listens.
        Subscribe subscribe{subscriber.recipient<RemotingEvent>(), SubscriptionKind::Status};
        auto subscribing = remoting.send(std::move(subscribe));
        EXPECT_TRUE(co_await std::move(subscribing));
        remoting.do_send(Connect{});
        // Well past the tenth attempt: the connects go on without records.
        for (int i = 0; i < 3000 && count(log->lines(), "debug|morvik::actor::remoting|Connecting to ZEP primary "
                                                        "server: 127.0.0.1") < 10;
             ++i) {
            auto nap = runtime::sleep_for(std::chrono::milliseconds(10), runtime::steady_clock());
            co_await std::move(nap);
        }
        // This record marks the point from which attempts are silent, so the pause after it covers
        // muted attempts alone.
        auto waiting = morvik::testing::wait_for_line(
            *log, "debug|morvik::actor::remoting|Logging disabled after 10 connection retries, now pending silently");
        co_await std::move(waiting);
        // At a retry delay of 1 ms, 100 ms leaves room for many more attempts. If any of them
        // still logged, the exact counts of 10 below would be exceeded.
        auto nap = runtime::sleep_for(std::chrono::milliseconds(100), runtime::steady_clock());
        co_await std::move(nap);
        auto online = remoting.send(IsOnline{});
        EXPECT_FALSE((co_await std::move(online)).value());
    });
    EXPECT_EQ(code, 0);
    const auto lines = log->lines_of(kLogTarget);
    // The text of the error differs between platforms, so it is taken from the standard library
    // instead of being written out.
    const std::string refused = std::make_error_code(std::errc::connection_refused).message();
    EXPECT_EQ(count(lines, "error|Connection failed: " + refused), 10u) << "attempts 0 to 9 log their failure";
    EXPECT_EQ(count(lines, "debug|Connecting to ZEP primary server: 127.0.0.1"), 10u);
    // The delay is shown in whole seconds, so the fixture's 1 ms appears as 0. The first connect
    // is no retry, which is why the numbers start at 1.
    for (int n = 1; n < 10; ++n)
        EXPECT_EQ(count(lines, "debug|Reconnect #" + std::to_string(n) + " to ZEP primary server 127.0.0.1 in 0 seconds"),
                  1u)
            << n;
    // The tenth retry is where the muting begins, so its own record is already missing and the
    // "Logging disabled" line stands in its place.
    EXPECT_EQ(count(lines, "debug|Reconnect #10 to ZEP primary server 127.0.0.1 in 0 seconds"), 0u);
    // Later retries leave the status as it is and publish nothing; subscribers hear of a change,
    // not of each attempt.
    EXPECT_EQ(events->get(), std::vector<std::string>{"status:0"}) << "Offline once, at the first retry";
}

// The uuid file is deliberately not created, so Connect first runs the fixture's registration,
// which fails with "Operation error: 7".
TEST(RemotingActor, RetriesAFailedRegistrationAfterItsOwnDelay) {
    static LogCapture* log;
    static Fixture* setup;
    LogCapture capture;
    Fixture s;
    s.settings.timings.retry_registration = std::chrono::hours(1);  // one retry scheduled, never run
    log = &capture;
    setup = &s;
    const int code = runtime::testing::run_system([](runtime::System& system) -> asio::awaitable<void> {
        auto remoting = system.new_arbiter("remoting").start(RemotingActor(setup->settings));
        remoting.do_send(Connect{});
        // The 3600 seconds prove which delay was chosen: retry_connect is still 1 ms here and
        // would have been logged as 0 seconds.
        auto waiting = morvik::testing::wait_for_line(
            *log, "debug|morvik::actor::remoting|Reconnect #1 to ZEP primary server 127.0.0.1 in 3600 seconds");
        co_await std::move(waiting);
    });
    EXPECT_EQ(code, 0);
    const auto lines = log->lines_of(kLogTarget);
    EXPECT_EQ(count(lines, "warn|Registration failed: Operation error: 7"), 1u);
    EXPECT_EQ(count(lines, "error|Connection failed: " +
                               std::make_error_code(std::errc::connection_refused).message()),
              0u)
        << "no connection is tried before the registration succeeds";
}

TEST(RemotingActor, InApiModeNeverConnectsAndCountsAsOnline) {
    static LogCapture* log;
    static Fixture* setup;
    LogCapture capture;
    Fixture s;
    s.config->operation_mode = zepmorvik::config::OperationMode::Api;
    log = &capture;
    setup = &s;
    const int code = runtime::testing::run_system([](runtime::System& system) -> asio::awaitable<void> {
        auto remoting = system.new_arbiter("remoting").start(RemotingActor(setup->settings));
        // The request is answered as handled even though it is ignored; the warning in the log is
        // the sole trace of it.
        auto connecting = remoting.send(Connect{});
        EXPECT_TRUE(co_await std::move(connecting));
        auto online = remoting.send(IsOnline{});
        EXPECT_TRUE((co_await std::move(online)).value());
    });
    EXPECT_EQ(code, 0);
    // The whole log is compared, so a "Connecting" or "Reconnect" record would fail the test as
    // well.
    EXPECT_EQ(log->lines_of(kLogTarget),
              (std::vector<std::string>{"debug|Started remoting service",
                                        "warn|Connection request ignored for non-channel mode!"}));
}

TEST(RemotingActor, WithoutAServerAddressStopsRetrying) {
    static LogCapture* log;
    static Fixture* setup;
    LogCapture capture;
    Fixture s;
    // With the uuid file in place, the missing address is the one thing that can stop the actor
    // here.
    s.mark_registered();
    s.config->primary_address.clear();
    log = &capture;
    setup = &s;
    const int code = runtime::testing::run_system([](runtime::System& system) -> asio::awaitable<void> {
        auto remoting = system.new_arbiter("remoting").start(RemotingActor(setup->settings));
        auto reconnecting = remoting.send(Reconnect::after(std::chrono::milliseconds(1)));
        EXPECT_TRUE(co_await std::move(reconnecting));
        // The requested delay was 1 ms, so 50 ms is enough for a wrongly scheduled retry to run
        // and leave a record.
        auto nap = runtime::sleep_for(std::chrono::milliseconds(50), runtime::steady_clock());
        co_await std::move(nap);
    });
    EXPECT_EQ(code, 0);
    // No "Reconnect #1" may appear: the address is checked before a retry is counted and
    // announced.
    EXPECT_EQ(log->lines_of(kLogTarget),
              (std::vector<std::string>{"debug|Started remoting service", "error|No config to reconnect to!"}));
}

// One subscriber for each kind listens while the actor gets a request, an unasked reply, a
// heartbeat, an error notice and a hello. Only the request and the hello may reach a subscriber.
TEST(RemotingActor, RoutesDeliveriesAndStatusesByKindAndIgnoresWhatItDoesNotExpect) {
    static LogCapture* log;
    static Fixture* setup;
    static std::shared_ptr<Events> deliveries, status, all;
    LogCapture capture;
    Fixture s;
    log = &capture;
    setup = &s;
    deliveries = std::make_shared<Events>();
    status = std::make_shared<Events>();
    all = std::make_shared<Events>();
    const int code = runtime::testing::run_system([](runtime::System& system) -> asio::awaitable<void> {
        auto remoting = system.new_arbiter("remoting").start(RemotingActor(setup->settings));
        for (auto [events, kind] : {std::pair{deliveries, SubscriptionKind::Deliveries},
                                    std::pair{status, SubscriptionKind::Status}, std::pair{all, SubscriptionKind::All}}) {
            auto subscriber = system.new_arbiter("subscriber").start(Subscriber{events});
            // The recipient handed over is what the actor keeps. The local address goes out of
            // scope with each pass of the loop, and events still arrive.
            Subscribe subscribe{subscriber.recipient<RemotingEvent>(), kind};
            auto subscribing = remoting.send(std::move(subscribe));
            EXPECT_TRUE(co_await std::move(subscribing));
        }
        domain::RemoteDelivery request;
        request.target_actor_path = "akka://ZEP/user/client";
        auto sending = remoting.send(domain::Envelope::with_delivery(request));
        EXPECT_TRUE(co_await std::move(sending));
        domain::RemoteDelivery reply = request;
        // This flag decides the route: a request goes to the delivery subscribers, while a
        // response is looked up among the open requests. None is open here, so it ends in a
        // warning and is forwarded to nobody.
        reply.is_response = true;
        auto replying = remoting.send(domain::Envelope::with_delivery(reply));
        EXPECT_TRUE(co_await std::move(replying));
        domain::Envelope heartbeat;
        heartbeat.content_type = domain::HeartBeat{};
        auto beating = remoting.send(std::move(heartbeat));
        EXPECT_TRUE(co_await std::move(beating));
        domain::Envelope notice;
        notice.content_type = domain::MessageParseError{"bad frame"};
        auto noticing = remoting.send(std::move(notice));
        EXPECT_TRUE(co_await std::move(noticing));
        // No Connected message came before, so there is no channel. The hello still publishes
        // Online to the status subscribers, although IsOnline answers false below.
        auto hello = remoting.send(HelloOk{});
        EXPECT_TRUE(co_await std::move(hello));
        // A handled message does not mean that the subscribers have run; they work on arbiters of
        // their own and get 100 ms for it.
        auto nap = runtime::sleep_for(std::chrono::milliseconds(100), runtime::steady_clock());
        co_await std::move(nap);
        auto online = remoting.send(IsOnline{});
        EXPECT_FALSE((co_await std::move(online)).value()) << "online needs a channel as well as the hello";
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(deliveries->get(), std::vector<std::string>{"delivery:akka://ZEP/user/client"});
    EXPECT_EQ(status->get(), std::vector<std::string>{"status:1"});
    // The subscriber to all kinds sees the events in the order in which the actor published them,
    // the delivery before the status.
    EXPECT_EQ(all->get(), (std::vector<std::string>{"delivery:akka://ZEP/user/client", "status:1"}));
    const auto lines = log->lines_of(kLogTarget);
    EXPECT_EQ(count(lines, "debug|Forwarding request to message subscribers"), 1u);
    EXPECT_EQ(count(lines, "warn|Unexpected response for something we didn't ask!"), 1u);
    EXPECT_EQ(count(lines, "warn|Server replied with message error: bad frame"), 1u);
    EXPECT_EQ(count(lines, "info|Hello exchange with ZEP server succeeded"), 1u);
}

// A supervised actor gets a subscriber and a pending retry, then one of its handlers throws. The
// new instance must announce Online to the same subscriber and schedule the lost retry again, with
// the count carried on.
TEST(RemotingActor, ARestartAfterAFaultKeepsTheSubscribersAndTheRetryThatWasWaiting) {
    static LogCapture* log;
    static Fixture* setup;
    static std::shared_ptr<Events> events;
    LogCapture capture;
    Fixture s;
    s.mark_registered();
    // The configuration is read in every handler: one that throws once is the fault.
    auto fault = std::make_shared<std::atomic<bool>>(false);
    // exchange(false) reads and clears the flag in one step, so an armed fault throws once. The
    // new instance reads the configuration through the same closure and must not fail again.
    s.settings.configuration = [c = s.config, fault] {
        if (fault->exchange(false)) throw std::runtime_error("no configuration");
        return Configuration(c);
    };
    s.settings.timings.retry_connect = std::chrono::seconds(10);  // on a clock that never moves
    log = &capture;
    setup = &s;
    events = std::make_shared<Events>();
    // Gives the body, which cannot capture, access to the same flag that the configuration closure
    // tests.
    static std::shared_ptr<std::atomic<bool>> armed;
    armed = fault;
    const int code = runtime::testing::run_system(
        [](runtime::System& system) -> asio::awaitable<void> {
            const auto& arbiter = system.arbiter();
            // Supervision needs a factory and not a finished actor, since it builds a new instance
            // after a fault. The factory holds its own copy of the settings, and with it the fault
            // flag.
            auto remoting = arbiter.start_supervised<RemotingActor>(
                [settings = setup->settings] { return RemotingActor(settings); }, runtime::Supervision{});
            auto subscriber = arbiter.start(Subscriber{events});
            Subscribe subscribe{subscriber.recipient<RemotingEvent>(), SubscriptionKind::Status};
            auto subscribing = remoting.send(std::move(subscribe));
            EXPECT_TRUE(co_await std::move(subscribing));
            // Leaves a retry pending on the failed instance and publishes the first Offline.
            auto retrying = remoting.send(Reconnect::after(std::chrono::seconds(10)));
            EXPECT_TRUE(co_await std::move(retrying));

            // Armed directly before the request, with the earlier ones already answered, so that
            // the IsOnline handler is the one to use up the fault.
            armed->store(true);
            auto failing = remoting.send(IsOnline{});
            EXPECT_FALSE(co_await std::move(failing)) << "the request whose handler threw";
            auto hello = remoting.send(HelloOk{});
            EXPECT_TRUE(co_await std::move(hello)) << "a new instance at the same address";
            // The subscriber shares the arbiter, so letting its executor settle gives it a turn.
            // The rounds are limited so that a lost event fails the comparison below instead of
            // blocking.
            for (int i = 0; i < 1000 && events->get().size() < 2; ++i)
                co_await runtime::testing::settle(arbiter.executor());
        },
        std::make_shared<runtime::ManualClock>());
    EXPECT_EQ(code, 0);
    EXPECT_EQ(events->get(), (std::vector<std::string>{"status:0", "status:1"}))
        << "Offline from the failed instance, Online from the new one to the same subscriber";
    // Both retry records must be there: #1 from the Reconnect above, #2 from the new instance
    // taking over what was pending. Starting again at #1 would mean that the count was lost.
    const auto lines = log->lines_of(kLogTarget);
    EXPECT_EQ(count(lines, "debug|Reconnect #1 to ZEP primary server 127.0.0.1 in 10 seconds"), 1u);
    EXPECT_EQ(count(lines, "debug|Reconnect #2 to ZEP primary server 127.0.0.1 in 10 seconds"), 1u)
        << "the retry that died with the failed instance's timer, counted on";
    // The fault is reported by the runtime under its own log target, not by the actor, and carries
    // the text of the exception.
    EXPECT_EQ(count(log->lines_of(runtime::kLogTarget),
                    "error|Actor morvik::actor::remoting::RemotingActor failed in its message handler and restarts: "
                    "no configuration"),
              1u);
}

TEST(Reconnect, CarriesItsDelayInSecondsAndNanoseconds) {
    // 10,250 ms is split into 10 whole seconds and a rest of 250 ms, which is 250,000,000 ns.
    // delay() must put the two back together without loss.
    const auto r = Reconnect::after(std::chrono::milliseconds(10'250));
    EXPECT_EQ(r.seconds, 10u);
    EXPECT_EQ(r.nanoseconds, 250'000'000u);
    EXPECT_EQ(r.delay(), std::chrono::milliseconds(10'250));
}

TEST(Timings, ReadFromTheTestSetting) {
    // Plain numbers are milliseconds. The unknown name "bogus" is skipped, and "x" is no number,
    // so retry_connect keeps its default of 10 seconds; neither stops the other entries from being
    // read.
    const auto t = timings_from_text("hello=250,retry_closed=100,bogus=1,retry_connect=x");
    EXPECT_EQ(t.hello, std::chrono::milliseconds(250));
    EXPECT_EQ(t.retry_closed, std::chrono::milliseconds(100));
    EXPECT_EQ(t.retry_connect, std::chrono::seconds(10));
    // Names that do not occur in the text keep their defaults, here 30 seconds for the
    // registration and 10 for the connect.
    EXPECT_EQ(t.retry_registration, std::chrono::seconds(30));
    EXPECT_EQ(t.connect, std::chrono::seconds(10));
}

TEST(Timings, TheSocketsLimitsFromTheTestSetting) {
    const auto standard = timings_from_text("");
    EXPECT_EQ(standard.user_timeout, std::chrono::seconds(90));
    EXPECT_EQ(standard.keepalive_idle, std::chrono::seconds(120));
    EXPECT_EQ(standard.keepalive_interval, std::chrono::seconds(10));
    // Keep-alive takes whole seconds: a part of one rounds up, and 0 (which the socket refuses) becomes 1.
    const auto t = timings_from_text("user_timeout=2500,keepalive_idle=1200,keepalive_interval=0");
    // This limit is not rounded to seconds: 2500 ms stays as it is, while the 1200 ms of
    // keepalive_idle becomes 2 seconds.
    EXPECT_EQ(t.user_timeout, std::chrono::milliseconds(2'500));
    EXPECT_EQ(t.keepalive_idle, std::chrono::seconds(2));
    EXPECT_EQ(t.keepalive_interval, std::chrono::seconds(1));
}

}  // namespace
}  // namespace morvik::actor::remoting
