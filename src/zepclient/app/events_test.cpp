/*
 * Checks the posting of events and the start conditions of a synchronisation. The posting tests
 * drive the spawned tasks by hand through an io_context, with a manual clock where the exact
 * moment of delivery matters. The Context tests change a bare AppContext and never run its
 * io_context.
 */
#include "zepclient/app/events.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "commons/testing/support.h"
#include "runtime/testing/support.h"

namespace zepclient::app {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(EnqueueEvent, ADelayedEventComesOnlyOnceItsDelayHasPassed) {
    asio::io_context io;
    auto clock = std::make_shared<runtime::ManualClock>();
    auto [sender, receiver] = runtime::channel<AppEvent>(event::kAppEventCapacity);
    commons::testing::LogCapture log;
    // The delayed event is posted first, so that the arrival of Sync ahead of it below shows that
    // a waiting post does not hold up later ones.
    enqueue_event(io.get_executor(), sender, event::ResumeTokenRefresh{}, 5000ms, clock);
    enqueue_event(io.get_executor(), sender, event::Sync{}, std::nullopt, clock);
    // Both lines are there before the io_context has run, because logging happens in the call
    // itself and not in the spawned task.
    EXPECT_EQ(log.lines_of("zepclient::app"),
              (std::vector<std::string>{"debug|Enqueuing event: ResumeTokenRefresh, delay_ms: Some(5000)",
                                        "debug|Enqueuing event: Sync, delay_ms: None"}));
    runtime::testing::run_ready(io);
    auto first = receiver.try_receive();
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::holds_alternative<event::Sync>(*first));
    // One millisecond short of the 5000 ms; the next advance of 1 ms reaches the delay exactly.
    clock->advance(4999ms);
    runtime::testing::run_ready(io);
    EXPECT_FALSE(receiver.try_receive()) << "not before its delay";
    clock->advance(1ms);
    runtime::testing::run_ready(io);
    auto second = receiver.try_receive();
    ASSERT_TRUE(second);
    EXPECT_TRUE(std::holds_alternative<event::ResumeTokenRefresh>(*second));
}

TEST(EnqueueEvent, AGoneAppTaskNeitherFailsNorBlocks) {
    asio::io_context io;
    auto [sender, receiver] = runtime::channel<AppEvent>(1);
    // Closed before either post, so both sends meet a closed channel, one at once and one after
    // its delay.
    receiver.close();
    enqueue_event(io.get_executor(), sender, event::Sync{});
    enqueue_event(io.get_executor(), sender, event::Sync{}, 1ms);
    io.run();
}

class Context : public ::testing::Test {
protected:
    asio::io_context io;
    std::pair<AppEventSender, AppEventReceiver> channel = runtime::channel<AppEvent>(event::kAppEventCapacity);
    // Declared last because it is built from the executor of `io` and a copy of the sender in
    // `channel`; members are initialised in declaration order.
    AppContext app{io.get_executor(), channel.first};
};

TEST_F(Context, ASyncStartsOnlyWhenIdleWithALiveSessionAndTheServicesConfiguration) {
    // One fixed time serves both the session's expiration and the check, which makes the "refresh
    // time now" row an exact equality.
    const auto now = std::chrono::system_clock::now();
    // Sets again all the fields that the rows change, so no row inherits anything from the one
    // before it.
    auto ready = [&] {
        app.state = AppState::Idle;
        app.session = session::UserSession{"jane", 1, std::nullopt, std::nullopt, {}};
        app.web_token.reset();
        app.service_config = zepipc::model::ServiceConfig{};
    };
    struct Case {
        std::string name;
        std::function<void()> change;
        bool can;
    };
    // Each row after the first departs from the ready state in a single condition, so a false
    // result can be put down to that condition.
    const Case cases[] = {
        {"ready", [] {}, true},
        {"a refresh time later than now", [&] { app.session->expiration_time = now + 1s; }, true},
        {"a refresh time now", [&] { app.session->expiration_time = now; }, false},
        {"no session", [&] { app.session.reset(); }, false},
        {"a web token waits", [&] { app.web_token = zepipc::model::Token{}; }, false},
        {"no service configuration", [&] { app.service_config.reset(); }, false},
        {"synchronising", [&] { app.state = AppState::AutoSync; }, false},
        {"signing in", [&] { app.state = AppState::Authenticate; }, false},
        {"offline", [&] { app.state = AppState::Offline; }, false},
        {"no service", [&] { app.state = AppState::ServiceError; }, false},
    };
    for (const auto& c : cases) {
        ready();
        c.change();
        EXPECT_EQ(can_sync(app, now), c.can) << c.name;
    }
}

TEST_F(Context, TheSnapshotIsACopy) {
    app.session = session::UserSession{"jane", 1, std::nullopt, std::nullopt, {}};
    app.config.server_address = "print.example";
    const auto snapshot = sync_snapshot(app.config, app.session);
    // The originals change only after the snapshot is taken; a snapshot that referred to them
    // would show "john" and "other".
    app.session->user_name = "john";
    app.config.server_address = "other";
    EXPECT_EQ(snapshot.session->user_name, "jane");
    EXPECT_EQ(snapshot.config.server_address, "print.example");
    EXPECT_FALSE(sync_snapshot(app.config, std::nullopt).session);
}

}  // namespace
}  // namespace zepclient::app
