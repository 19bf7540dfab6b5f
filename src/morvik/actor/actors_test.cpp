/*
 * Tests the actors by running a coroutine inside a runtime system, sending messages to the actors
 * it starts and checking what comes back. The coroutines capture nothing, so whatever a test needs
 * to look at after the run leaves through static or namespace-scope variables, or through captured
 * log lines. An awaited answer doubles as a synchronisation point: messages sent earlier to the
 * same actor have been handled by then. The exit code of the run is checked apart from the
 * results.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clientapp/core/config.h"
#include "commons/testing/support.h"
#include "morvik/actor/dispatcher.h"
#include "morvik/actor/documentinput/documentinput.h"
#include "morvik/actor/stop.h"
#include "morvik/actor/offlinecache.h"
#include "morvik/actor/remoting.h"
#include "morvik/actor/remotingproxy.h"
#include "morvik/actor/servicemaster.h"
#include "morvik/actor/sessioncache.h"
#include "morvik/actor/test_support.h"
#include "runtime/system.h"
#include "runtime/testing/support.h"

namespace morvik::actor {
namespace {
namespace asio = boost::asio;
using commons::testing::LogCapture;
using dispatcher::Dispatcher;
using dispatcher::ShutdownRequest;

TEST(Dispatcher, AnswersTheShutdownRequestAndTakesNoFurtherMessages) {
    const int code = runtime::testing::run_system([](runtime::System& system) -> asio::awaitable<void> {
        auto dispatcher = system.new_arbiter("dispatcher").start(Dispatcher{});
        auto shutdown = dispatcher.send(ShutdownRequest{});
        EXPECT_TRUE(co_await std::move(shutdown));
        EXPECT_FALSE(dispatcher.connected()) << "stopped by the time it answered";
        auto again = dispatcher.send(ShutdownRequest{});
        auto refused = co_await std::move(again);
        // The ASSERT macros of GoogleTest use a plain return, which a coroutine does not allow,
        // hence the CO_ form. It has to stop the test here, as error() has a meaning only when the
        // send was refused.
        CO_ASSERT_TRUE(!refused);
        EXPECT_EQ(refused.error(), runtime::MailboxError::Closed);
    });
    EXPECT_EQ(code, 0);
}

// Stands in for the web server: records that it was started with a document-input actor and stopped.
struct FakeWeb {
    // The flags are static because the actor object is moved into its arbiter and is out of the
    // test's reach, while the expectations run after the system has ended.
    static inline bool started_with_input = false;
    static inline bool input_running_at_stop = false;
    static inline bool stopped = false;
    runtime::Addr<documentinput::DocumentInputActor> input;
    void handle(Stop, runtime::Context<FakeWeb>& ctx) {
        // Read before ctx.stop(), while this actor still holds the address: it shows whether
        // document input was still running when Stop arrived.
        input_running_at_stop = input.connected();
        stopped = true;
        ctx.stop();
    }
};

// Lives at namespace scope so that both the capture-free stopping hook and the test body can reach
// it.
bool told_before_the_stop = false;

TEST(Dispatcher, StartsDocumentInputAndTheWebServerAndStopsTheWebServerBeforeItAnswers) {
    const int code = runtime::testing::run_system([](runtime::System& system) -> asio::awaitable<void> {
        // The starter hands back a Recipient<Stop>, so the dispatcher can stop the web server
        // without knowing its type, and FakeWeb can take its place.
        dispatcher::WebStarter start = [](runtime::Addr<documentinput::DocumentInputActor> input) {
            FakeWeb::started_with_input = input.connected();
            return runtime::Recipient<Stop>(runtime::System::current().new_arbiter("web").start(FakeWeb{input}));
        };
        auto input = documentinput::starter({}, documentinput::default_services());
        auto dispatcher =
            system.new_arbiter("dispatcher").start(Dispatcher(std::move(input), std::move(start), true, {}, {}, [] {
                // True only if the hook runs before FakeWeb has handled Stop. If the hook never
                // ran, the flag would keep its initial false, so one expectation covers both
                // cases.
                told_before_the_stop = !FakeWeb::stopped;
            }));
        auto shutdown = dispatcher.send(ShutdownRequest{});
        EXPECT_TRUE(co_await std::move(shutdown));
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(FakeWeb::started_with_input);
    // This also proves that Stop reached FakeWeb, since the flag starts as false and is set
    // nowhere but in its handler.
    EXPECT_TRUE(FakeWeb::input_running_at_stop) << "the web server, not the dispatcher, stops document input";
    EXPECT_TRUE(told_before_the_stop) << "the stopping hook comes first";
}

TEST(Dispatcher, SubscribesToTheRemotingActorAndThenConnects) {
    // A static pointer can be used in the coroutine without a capture. The LogCapture itself stays
    // a local, so capturing ends with the test.
    static LogCapture* log;
    LogCapture capture;
    log = &capture;
    const int code = runtime::testing::run_system([](runtime::System& system) -> asio::awaitable<void> {
        // A remoting actor in API mode answers Connect with its warning, so the test sees the Connect.
        remoting::Settings settings = remoting::Settings::service();
        auto config = std::make_shared<zepmorvik::config::CoreConfiguration>();
        config->operation_mode = zepmorvik::config::OperationMode::Api;
        settings.configuration = [config] { return config; };
        auto remoting = system.new_arbiter("remoting").start(remoting::RemotingActor(std::move(settings)));
        // The dispatcher below is given no remoting address, so this actor has to be in the
        // registry before the dispatcher starts.
        EXPECT_TRUE(system.registry().set(remoting));
        system.new_arbiter("dispatcher").start(Dispatcher::connecting());
        // The test holds no answer to the Connect, so waiting for the log line is what keeps the
        // system running until the message has been handled.
        auto waiting = morvik::testing::wait_for_line(
            *log, "warn|morvik::actor::remoting|Connection request ignored for non-channel mode!");
        co_await std::move(waiting);
    });
    EXPECT_EQ(code, 0);
    const auto lines = log->lines();
    // The result of the wait is dropped above, so this search of the captured lines decides
    // whether the Connect arrived.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "warn|morvik::actor::remoting|Connection request ignored for non-channel mode!"),
              lines.end());
}

TEST(Dispatcher, OnlineAndOfflineArePushedToTheApps) {
    static std::vector<zepipc::model::IpcMessage::Kind> pushed;
    // A static vector keeps its contents between runs of the test in one process, so it is emptied
    // first.
    pushed.clear();
    const int code = runtime::testing::run_system([](runtime::System& system) -> asio::awaitable<void> {
        auto dispatcher = system.new_arbiter("dispatcher").start(
            Dispatcher({}, {}, false, [](zepipc::model::IpcMessage::Kind kind) { pushed.push_back(kind); }));
        // do_send gives nothing to await, so the statuses are only queued at this point; the
        // shutdown request after them shows when they are done.
        dispatcher.do_send(remoting::RemotingEvent::status(remoting::RemotingStatus::Offline));
        dispatcher.do_send(remoting::RemotingEvent::status(remoting::RemotingStatus::Online));
        // Answered once the statuses before it are handled.
        auto shutdown = dispatcher.send(ShutdownRequest{});
        EXPECT_TRUE(co_await std::move(shutdown));
    });
    EXPECT_EQ(code, 0);
    using Kind = zepipc::model::IpcMessage::Kind;
    // The vectors compare element by element, so the order counts as well: Offline was sent first
    // and has to be pushed first.
    EXPECT_EQ(pushed, (std::vector<Kind>{Kind::ServerOffline, Kind::ServerOnline}));
}

TEST(RemotingActor, AnswersDisconnectAsTheRegistryService) {
    const int code = runtime::testing::run_system([](runtime::System&) -> asio::awaitable<void> {
        auto remoting = runtime::from_registry<remoting::RemotingActor>().value();
        // The test starts no remoting actor itself. Two lookups have to give the same address, or
        // senders would end up talking to different instances.
        EXPECT_TRUE(remoting == runtime::from_registry<remoting::RemotingActor>().value());
        auto disconnect = remoting.send(remoting::Disconnect{});
        EXPECT_TRUE(co_await std::move(disconnect));
    });
    EXPECT_EQ(code, 0);
}

TEST(OfflineCache, KeepsTheDatabasePathAndTheFlag) {
    const offlinecache::OfflineCache cache("/srv/vortad", false);
    EXPECT_EQ(cache.db_path(), "/srv/vortad/cache.db");
    EXPECT_FALSE(cache.enabled());
}

// The start and stop hooks only run when their signatures match what the runtime looks for.
TEST(SystemServices, LogTheirStartAndStop) {
    // Created before the system so that the start lines are caught, and still alive after it for
    // the stop lines.
    LogCapture log;
    const int code = runtime::testing::run_system([](runtime::System& system) -> asio::awaitable<void> {
        system.new_arbiter("remotingproxy").start(remotingproxy::RemotingProxy{});
        system.new_arbiter("offlinecache").start(offlinecache::OfflineCache("/srv/vortad", false));
        system.new_arbiter("servicemaster").start(servicemaster::ServiceMaster{});
        system.new_arbiter("sessioncache").start(sessioncache::SessionCache{});
        // Without a co_ keyword the lambda would be a plain function that returns no awaitable.
        // Nothing here stops the actors, so their stop lines have to come from the system's own
        // end.
        co_return;
    });
    EXPECT_EQ(code, 0);
    const auto lines = log.lines();
    for (const char* expected : {
             "debug|morvik::actor::remotingproxy|Started remoting proxy service",
             "debug|morvik::actor::remotingproxy|Stopped remoting proxy service",
             "debug|morvik::actor::offlinecache|Started offline cache service",
             "debug|morvik::actor::offlinecache|Stopped offline cache service",
             "debug|morvik::actor::servicemaster|Started service master",
             "debug|morvik::actor::servicemaster|Stopped service master",
             "debug|morvik::actor::sessioncache|Started session cache service",
             "debug|morvik::actor::sessioncache|Stopped session cache service",
         }) {
        // Checks presence only, as the order among the four services is left open; the streamed
        // text names the line that is missing.
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    }
}

TEST(SessionCache, FindsTheOldestMatchingSessionAndReplacesOnlyTheSameAccountsOwn) {
    static std::vector<std::string> found;
    found.clear();
    const int code = runtime::testing::run_system([](runtime::System& system) -> asio::awaitable<void> {
        using namespace sessioncache;
        auto cache = system.new_arbiter("sessioncache").start(SessionCache{});
        const auto session = [](const char* user, const char* name, std::optional<std::int32_t> provider,
                                std::uint32_t id) {
            return UpdateSession{SessionInfo{user, name, provider, id, 1, "gw", "acme", {}}};
        };
        // Elements of an initializer list are const, so the loop takes each update by value to be
        // able to move it. The cache goes from 501, 502, 503, 504 to 501, 503, 504, 502: the last
        // update removes anna's 502 and puts carl's at the end.
        for (auto update : {session("jdoe", "john", 1, 501), session("anna", "anna", std::nullopt, 502),
                            session("Anna", "anna", std::nullopt, 503),     // another desktop user: both stay
                            session("bob", "john", 1, 504),                 // same provider and name: both stay
                            session("carl", "carl", std::nullopt, 502)}) {  // same number: replaces 502
            auto storing = cache.send(std::move(update));
            (void)co_await std::move(storing);
        }
        // No session has the number 777, so this delete has to leave the others as they are.
        auto deleting = cache.send(DeleteSession{777});
        (void)co_await std::move(deleting);
        // "ANNA" finds 503, stored for "Anna", so the lookup ignores case; anna's own 502 is gone
        // by now, and the number 502 leads to carl's session.
        for (SessionKey key : {SessionKey(SessionUserName{"ANNA"}), SessionKey(SessionUserName{"jdoe"}),
                               SessionKey(SessionId{502}), SessionKey(SessionUserName{"bob"})}) {
            auto finding = cache.send(FindSession{std::move(key)});
            auto answer = co_await std::move(finding);
            // The outer check is for a send that failed, the inner one for a key without a
            // session; both are recorded as "none".
            found.push_back(answer && *answer ? std::to_string((*answer)->session_id) : "none");
        }
        auto listing = cache.send(ListSessionIds{});
        auto ids = co_await std::move(listing);
        CO_ASSERT_TRUE(ids);
        EXPECT_EQ(*ids, (std::vector<std::uint32_t>{501, 503, 504, 502}));
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(found, (std::vector<std::string>{"503", "501", "502", "504"}));
}

}  // namespace
}  // namespace morvik::actor
