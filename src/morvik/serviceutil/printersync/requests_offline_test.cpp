// SyncPrinters offline: the ports from the offline cache, the scripted one and the real actor.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "morvik/actor/offlinecache.h"
#include "morvik/serviceutil/printersync/requests.h"
#include "morvik/serviceutil/printersync/requests_test_support.h"
#include "runtime/system.h"
#include "runtime/testing/support.h"

namespace morvik::serviceutil::printersync {
namespace {

namespace asio = boost::asio;
using commons::Err;
using testing::Fixture;
using testing::port;
using testing::request_for;

// Offline, the session is still looked up, but the ports come from the cache alone. The second
// half reuses the same fixture to show how a cache error ends the request.
TEST(SyncPrinters, OfflineTheCachedPortsAreUsedAndTheChannelIsNotAsked) {
    Fixture f;
    // Id 7 differs from the scripted channel's 17 and 18, so the reply shows which source was
    // used.
    f.cache->ports = std::vector<domain::InputPort>{port("Cached", 7)};
    f.cups->queues = {{"Old", "zepportmon://9"}};
    auto request = request_for(501);
    request.offline = true;
    const auto reply = f.sync(request);
    ASSERT_TRUE(reply.is_success());
    ASSERT_EQ(reply.value().size(), 1u);
    EXPECT_EQ(reply.value()[0].name, "Cached");
    EXPECT_TRUE(f.channel->asked.empty());
    // One key is filed, the port's id. An online sync also files the account and the user.
    EXPECT_EQ(f.cache->stored, (std::vector<std::string>{"7"}));
    EXPECT_TRUE(f.cups->queues.contains("Old")) << "offline keeps stale queues";

    // A failing cache gives 400, where a failing channel query gives 500.
    f.cache->ports = Err{std::string("database is locked")};
    const auto failed = f.sync(request);
    ASSERT_FALSE(failed.is_success());
    EXPECT_EQ(failed.failure_code(), 400);
}

// The channel way files the ports in the real offline cache; an offline request later finds them there
// without asking the channel.
TEST(SyncPrinters, AnOfflineRequestFindsThePortsAnEarlierChannelSyncCached) {
    // The lambdas below capture nothing, so what they use from here has to be static.
    static commons::testing::TempDir data("printersync-cache");
    static Fixture* f = nullptr;
    Fixture fixture;
    // The pointer is good only while this local fixture lives, which spans the whole run_system
    // call.
    f = &fixture;
    const int code = runtime::testing::run_system([](runtime::System& system) -> asio::awaitable<void> {
        // The actor has to be in the registry before the first sync, because the real cache port
        // looks it up there.
        auto cache = system.new_arbiter("offlinecache").start(actor::offlinecache::OfflineCache(data.path(), true));
        EXPECT_TRUE(system.registry().set(cache));
        // The closure is a temporary that is gone before the coroutine ends, so a capture would
        // dangle.
        return []() -> asio::awaitable<void> {
            auto services = std::make_shared<Services>(*f->services());
            // Only the cache is the real one; the channel and the CUPS tools stay scripted.
            services->cache = default_services(f->settings)->cache;
            auto online = sync_printers(request_for(501), f->settings, services);
            auto first = co_await std::move(online);
            CO_ASSERT_TRUE(first.is_success());
            // Emptied so that the check at the end speaks for the offline request alone.
            f->channel->asked.clear();
            // With no queues left, the two counted at the end must come from the offline sync.
            f->cups->queues.clear();
            auto request = request_for(501);
            request.offline = true;
            auto offline = sync_printers(request, f->settings, services);
            auto second = co_await std::move(offline);
            CO_ASSERT_TRUE(second.is_success());
            std::vector<std::string> names;
            for (const auto& printer : second.value())
                names.push_back(printer.name);
            // Sorting keeps the check independent of the order in which the cache lists its
            // entries.
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{"Floor 2/West #3", "Lobby"}));
            EXPECT_TRUE(f->channel->asked.empty());
            EXPECT_EQ(f->cups->queues.size(), 2u);
        }();
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace morvik::serviceutil::printersync
