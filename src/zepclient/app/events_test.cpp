#include "zepclient/app/events.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commons/testing/support.h"
#include "zepipc/test_tasks.h"

namespace zepclient::app {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(EnqueueEvent, ADelayedEventComesAfterOneSentLater) {
    asio::io_context io;
    auto [sender, receiver] = zepipc::channel::bounded<AppEvent>(io.get_executor(), event::kAppEventCapacity);
    commons::testing::LogCapture log;
    enqueue_event(io.get_executor(), sender, event::ResumeTokenRefresh{}, 50ms);
    enqueue_event(io.get_executor(), sender, event::Sync{});
    EXPECT_EQ(log.lines_of("zepclient::app"),
              (std::vector<std::string>{"debug|Enqueuing event: ResumeTokenRefresh, delay_ms: Some(50)",
                                        "debug|Enqueuing event: Sync, delay_ms: None"}));
    const auto started = std::chrono::steady_clock::now();
    auto first = zepipc::testing::run_until_done(io, receiver.receive());
    auto second = zepipc::testing::run_until_done(io, receiver.receive());
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(std::holds_alternative<event::Sync>(*first));
    EXPECT_TRUE(std::holds_alternative<event::ResumeTokenRefresh>(*second));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms) << "not before its delay";
}

TEST(EnqueueEvent, AGoneAppTaskNeitherFailsNorBlocks) {
    asio::io_context io;
    auto [sender, receiver] = zepipc::channel::bounded<AppEvent>(io.get_executor(), 1);
    receiver.close();
    enqueue_event(io.get_executor(), sender, event::Sync{});
    enqueue_event(io.get_executor(), sender, event::Sync{}, 1ms);
    io.run();
}

class Context : public ::testing::Test {
protected:
    asio::io_context io;
    std::pair<AppEventSender, AppEventReceiver> channel =
        zepipc::channel::bounded<AppEvent>(io.get_executor(), event::kAppEventCapacity);
    AppContext app{io.get_executor(), channel.first};
};

TEST_F(Context, ASyncStartsOnlyWhenIdleWithALiveSessionAndTheServicesConfiguration) {
    const auto now = std::chrono::system_clock::now();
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
    app.session->user_name = "john";
    app.config.server_address = "other";
    EXPECT_EQ(snapshot.session->user_name, "jane");
    EXPECT_EQ(snapshot.config.server_address, "print.example");
    EXPECT_FALSE(sync_snapshot(app.config, std::nullopt).session);
}

}  // namespace
}  // namespace zepclient::app
