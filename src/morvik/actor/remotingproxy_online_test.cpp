// The remoting proxy while online, against a stand-in remoting actor (FakeRemoting, remotingproxy_test_support.h).
#include "morvik/actor/remotingproxy.h"

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "domain/model/entities.h"
#include "domain/model/midlevel_request.h"
#include "domain/model/midlevel_response.h"
#include "domain/model/object_tree.h"
#include "domain/model/remote_message.h"
#include "domain/model/work.h"
#include "morvik/actor/offlinecache.h"
#include "morvik/actor/remoting.h"
#include "morvik/actor/remotingproxy_test_support.h"
#include "morvik/offlinecache/test_support.h"
#include "runtime/system.h"
#include "runtime/testing/support.h"

namespace morvik::actor::remotingproxy {
namespace {

using namespace testing;

// What the server answers a mid-level request while online: the account 42 under another name, so that an
// answer from the cache would show.
RemoteDelivery server_answer(const RemoteDelivery& asked) {
    auto account = samples::sample_account();
    account.name = "from the server";
    // The reply is built from the request alone, so the test can call this again with its own
    // message and compare whole deliveries.
    return RemoteDelivery::reply(asked, RemoteMessage(domain::MidLevelResponse(res::Accounts{{account}})));
}

// Each row sends one ask and two tells through the proxy and compares what comes back with what
// the fake was told to answer. The cache is inspected after the last row, and a second proxy then
// covers a target that never started.
TEST(RemotingProxy, OnlineItPassesRequestsAndAnswersThroughUnchanged) {
    struct Row {
        std::string name;
        std::optional<Kind> remote_error;  // the remoting actor's answer: none for the server's delivery
        std::optional<Kind> error;         // what the requester gets: none for the server's delivery
    };
    static const std::vector<Row> rows{
        {"the server's answer", std::nullopt, std::nullopt},
        {"no reply in time", Kind::ReceiveError, Kind::ReceiveError},
        {"connection dropped", Kind::SendError, Kind::SendError},
        {"protocol error", Kind::ProtocolError, Kind::ProtocolError},
    };
    // These are static because the fake's lambdas capture nothing and the coroutine captures only
    // env. The pointer is assigned in a separate statement so that a repeated run in the same
    // process starts with an empty record; a static initializer would run only once.
    static std::shared_ptr<Forwarded> seen;
    seen = std::make_shared<Forwarded>();
    static std::size_t row = 0;
    Env env;
    const int code = runtime::testing::run_system([&env](runtime::System& system) -> asio::awaitable<void> {
        FakeRemoting fake{
            seen,
            [](const remoting::Ask& asked) -> remoting::Ask::Reply {
                // Reads the row when the message arrives. This is sound because the loop awaits
                // each answer before it moves row on.
                const Row& r = rows[row];
                // Kinds other than ReceiveError and SendError fall through to a ProtocolError, so
                // a row with a further kind needs a branch of its own here.
                if (r.remote_error)
                    return commons::Err{r.remote_error == Kind::ReceiveError ? ChannelError::receive_error()
                                        : r.remote_error == Kind::SendError  ? ChannelError::send_error()
                                                                             : ChannelError::protocol_error()};
                return server_answer(asked.delivery);
            },
            [](const remoting::Tell& told) -> remoting::Tell::Reply {
                // Refused as offline in each row, even the one where the server answers: a
                // heartbeat carries no delivery, so the proxy must hand the OfflineError back.
                if (std::holds_alternative<domain::HeartBeat>(told.content))
                    return commons::Err{ChannelError::offline()};
                // The batch fails with a ReceiveError whatever kind the row names; the test checks
                // only whether the tell succeeded.
                if (rows[row].remote_error) return commons::Err{ChannelError::receive_error()};
                return {};
            }};
        auto remote = system.new_arbiter("fakeremoting").start(std::move(fake));
        // A real cache stands in the registry, so an answer filed or an event queued by mistake
        // would show in the checks after the loop.
        auto cache = system.new_arbiter("offlinecache").start(OfflineCache(env.data(), true));
        EXPECT_TRUE(system.registry().set(cache));
        auto proxy = system.new_arbiter("remotingproxy").start(RemotingProxy(ForwardTargets{remote, remote}));
        for (row = 0; row < rows.size(); ++row) {
            const Row& r = rows[row];
            SCOPED_TRACE(r.name);
            remoting::Ask msg{remoting::AskTimeout::after(std::chrono::seconds(300), true),
                              request(mid(req::FindAccountById{domain::AccountId(42)}))};
            // Sent as a copy: msg is needed below to work out the expected answer and to compare
            // with what the fake saw.
            auto sent = proxy.send(msg);
            auto reply = co_await std::move(sent);
            CO_ASSERT_TRUE(reply);
            if (r.error) {
                EXPECT_FALSE(*reply);
                if (!*reply) {
                    EXPECT_EQ(reply->error().kind(), *r.error);
                }
            } else {
                EXPECT_EQ(*reply, server_answer(msg.delivery)) << "the server's delivery, unchanged";
            }
            {
                // The block ends the lock before the next co_await. A lock held across a
                // suspension might be released on another thread, which a standard mutex does not
                // allow.
                std::lock_guard lock(seen->mutex);
                CO_ASSERT_TRUE(!seen->asks.empty());
                EXPECT_EQ(seen->asks.back().delivery, msg.delivery) << "forwarded unchanged";
                EXPECT_EQ(seen->asks.back().timeout.has_value(), true);
                EXPECT_EQ(seen->asks.back().timeout->seconds, 300u);
                EXPECT_TRUE(seen->asks.back().timeout->reconnect);
            }
            TellContent batch =
                request(RemoteMessage(domain::remote_message::BatchAuditEvents{{samples::sample_event("online")}}));
            auto told = co_await tell(proxy, std::move(batch));
            EXPECT_EQ(told.has_value(), !r.remote_error.has_value());
            TellContent beat = domain::HeartBeat();
            auto heartbeat = co_await tell(proxy, std::move(beat));
            CO_ASSERT_TRUE(!heartbeat);
            EXPECT_EQ(heartbeat.error().kind(), Kind::OfflineError);
        }
        // Online answers are never filed by the proxy, and nothing was queued.
        EXPECT_EQ(co_await find(cache, EntryType::Account, "42"), std::nullopt);
        auto sent = cache.send(offlinecache::GetAllCacheEntries{CacheIndex(EntryType::AuditLogEvent, "")});
        auto events = co_await std::move(sent);
        // Both the send and the cache's own result must hold before the list is read. Three of the
        // four batches failed with a ReceiveError, and their events must not be in the queue
        // either.
        CO_ASSERT_TRUE(events && *events);
        EXPECT_TRUE((*events)->empty());

        // A remoting actor that is gone: SendError.
        auto gone = system.new_arbiter("goneremoting").start_with<FakeRemoting>([]() -> FakeRemoting {
            throw std::runtime_error("the remoting actor does not start");
        });
        auto orphan = system.new_arbiter("orphanproxy").start(RemotingProxy(ForwardTargets{gone, gone}));
        auto asking = ask(orphan, mid(req::GetAuthProviders{domain::AccountId(42)}));
        auto refused = co_await std::move(asking);
        CO_ASSERT_TRUE(!refused);
        EXPECT_EQ(refused.error().kind(), Kind::SendError);
        TellContent beat = domain::HeartBeat();
        auto telling = tell(orphan, std::move(beat));
        auto untold = co_await std::move(telling);
        CO_ASSERT_TRUE(!untold);
        EXPECT_EQ(untold.error().kind(), Kind::SendError);
    });
    EXPECT_EQ(code, 0);
    // A batch and a heartbeat for each of the 4 rows make 8. The heartbeats count because the
    // proxy forwards them too and leaves the refusal to the remoting actor; the orphan's tell went
    // elsewhere.
    EXPECT_EQ(seen->tells.size(), 2 * rows.size());
}

}  // namespace
}  // namespace morvik::actor::remotingproxy
