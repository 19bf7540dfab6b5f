/*
 * Checks the limit of each kind of request and the race between a request and its timer. The limit
 * tests compare limit_for with the time the service may take; the race tests run within on a
 * ManualClock, so that ten seconds pass by advancing the clock and not by waiting.
 */
#include "zepclient/app/service.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/channel.h"
#include "runtime/testing/support.h"

namespace zepclient::app::service {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Kind = zepipc::model::IpcMessage::Kind;
using zepipc::IpcError;

TEST(ServiceRequests, ServerRoundTripsGetLongerThanTheServicesOwnLimit) {
    for (auto kind : {Kind::Authenticate, Kind::RefreshToken, Kind::GetAccount}) {
        EXPECT_EQ(limit_for(kind), kServerRoundTripLimit);
        EXPECT_GT(limit_for(kind), 120s);
    }
    for (auto kind : {Kind::GetServiceConfig, Kind::SyncSession, Kind::GetLogs})
        EXPECT_EQ(limit_for(kind), 10s);
}

TEST(ServiceRequests, QueueChangesWaitLongerThanTheServiceMayTakeForThemTurnIncluded) {
    const struct {
        Kind kind;
        std::chrono::seconds service_takes;
    } changes[] = {
        {Kind::SyncPrinters, zepipc::kQueueTurnWait + zepipc::kSyncPrintersLookupLimit + zepipc::kQueueToolsLimit},
        {Kind::DeletePrinters, zepipc::kQueueTurnWait + zepipc::kQueueToolsLimit},
        {Kind::SyncDriver, zepipc::kQueueTurnWait},
    };
    // The comparison is strict: a limit equal to the service's own time would leave nothing for
    // the answer to travel back.
    for (const auto& change : changes) {
        SCOPED_TRACE(static_cast<int>(change.kind));
        EXPECT_GT(limit_for(change.kind), change.service_takes);
    }
}

// A request the service never answers.
asio::awaitable<commons::Result<int, IpcError>> unanswered(runtime::ChannelReceiver<int> never) {
    // The receive ends only through the channel; a receive that ends without a value gives -1,
    // which no test expects.
    auto waiting = never.receive();
    auto value = co_await std::move(waiting);
    co_return value.value_or(-1);
}

TEST(ServiceRequests, ARequestPastItsLimitIsATimedOutIoError) {
    asio::io_context io;
    auto clock = std::make_shared<runtime::ManualClock>();
    auto [answer, never] = runtime::channel<int>(1);
    auto result = asio::co_spawn(io, within<int>(unanswered(std::move(never)), 10s, clock), asio::use_future);
    // Starts the coroutine so that its timer is armed at the clock's present time. Without this
    // run the 10 s would count from after the first advance.
    runtime::testing::run_ready(io);
    clock->advance(9s);
    runtime::testing::run_ready(io);
    EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
    // 9 s + 1 s reaches the limit exactly, and that is enough to end the race.
    clock->advance(1s);
    runtime::testing::run_ready(io);
    // Asserted before get(), which would otherwise block for good on an unfinished request.
    ASSERT_EQ(result.wait_for(0s), std::future_status::ready);
    const auto outcome = result.get();
    ASSERT_FALSE(outcome);
    ASSERT_TRUE(outcome.error().io_error());
    EXPECT_EQ(outcome.error().io_error()->code(), std::errc::timed_out);
}

TEST(ServiceRequests, AnAnswerInTimeIsTheAnswer) {
    asio::io_context io;
    auto clock = std::make_shared<runtime::ManualClock>();
    auto [answer, waiting] = runtime::channel<int>(1);
    // The answer is in the channel before the race starts and the clock never moves, so the timer
    // cannot win.
    ASSERT_TRUE(answer.try_send(7));
    const auto outcome = runtime::testing::run_until_done(io, within<int>(unanswered(std::move(waiting)), 10s, clock));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, 7);
}

}  // namespace
}  // namespace zepclient::app::service
