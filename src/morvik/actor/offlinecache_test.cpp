#include "morvik/actor/offlinecache.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clientapp/core/init.h"
#include "commons/testing/support.h"
#include "morvik/offlinecache/test_support.h"
#include "runtime/system.h"
#include "runtime/testing/support.h"

namespace morvik::actor::offlinecache {
namespace {
namespace asio = boost::asio;
namespace samples = morvik::offlinecache::testing;
using commons::testing::LogCapture;
using commons::testing::TempDir;
using morvik::offlinecache::CacheDatabase;
using morvik::offlinecache::testing::RecordingUplink;
using remoting::RemotingStatus;
using runtime::testing::settle;
using namespace std::chrono_literals;

// What a test's actors and its body share. The body runs on the system arbiter; the uplink is used on the
// cache's thread, and read by the body only after a reply from the cache, which orders the two.
struct Env {
    TempDir dir{"offlinecache-actor"};
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    std::shared_ptr<RecordingUplink> uplink = std::make_shared<RecordingUplink>();
    bool enabled = true;

    Env() { uplink->clock = clock; }
    std::filesystem::path data() const { return dir / "data"; }

    // The rows of a queue in the file, read once the system has ended.
    std::size_t queued(EntryType queue) const {
        CacheDatabase db;
        EXPECT_TRUE(db.open(data() / "cache.db"));
        return db.read_queue(queue).value().size();
    }
};

using Body = asio::awaitable<void> (*)(runtime::System&, Env*, runtime::Arbiter, runtime::Addr<OfflineCache>);

int run(Env& env, Body body) {
    return runtime::testing::run_system(
        [&env, body](runtime::System& system) {
            auto arbiter = system.new_arbiter("offlinecache");
            auto cache = arbiter.start(OfflineCache(env.data(), env.enabled, env.uplink));
            return body(system, &env, arbiter, cache);
        },
        env.clock);
}

// The requests, each built before its co_await (the compiler's trap that runtime/actor.h describes).
asio::awaitable<runtime::RequestResult<CacheUpdate>> update(runtime::Addr<OfflineCache> cache, std::string key,
                                                            CacheObject object) {
    auto reply = cache.send(CacheUpdate{std::move(key), std::move(object), false});
    co_return co_await std::move(reply);
}

asio::awaitable<void> file(runtime::Addr<OfflineCache> cache, std::string key, CacheObject object) {
    auto filed = co_await update(cache, std::move(key), std::move(object));
    EXPECT_TRUE(filed && *filed);
}

asio::awaitable<runtime::RequestResult<FindCacheEntry>> find(runtime::Addr<OfflineCache> cache, EntryType type,
                                                             std::string key) {
    auto reply = cache.send(FindCacheEntry{CacheIndex(type, std::move(key))});
    co_return co_await std::move(reply);
}

asio::awaitable<runtime::RequestResult<GetAllCacheEntries>> get_all(runtime::Addr<OfflineCache> cache, EntryType type,
                                                                    std::string key = "") {
    auto reply = cache.send(GetAllCacheEntries{CacheIndex(type, std::move(key))});
    co_return co_await std::move(reply);
}

template <class M>
asio::awaitable<runtime::RequestResult<M>> ask(runtime::Addr<OfflineCache> cache) {
    auto reply = cache.send(M{});
    co_return co_await std::move(reply);
}

asio::awaitable<void> queue_outage_work(runtime::Addr<OfflineCache> cache) {
    for (int i = 0; i < 5; ++i)
        co_await file(cache, commons::Uuid::new_v4().to_string(),
                      CacheObject(samples::sample_event("e" + std::to_string(i))));
    for (int i = 0; i < 3; ++i) {
        auto document = samples::sample_document();
        document.document_name = "d" + std::to_string(i);
        co_await file(cache, document.uuid.to_string(), CacheObject(document));
    }
}

// Moves the clock on and lets the cache take what that fired, then waits for a synchronisation that
// starts after it: the one the time started, if any, has ended by the reply.
asio::awaitable<CacheResult<void>> advance_and_sync(Env* env, runtime::Arbiter arbiter,
                                                    runtime::Addr<OfflineCache> cache, runtime::Duration by) {
    env->clock->advance(by);
    co_await settle(arbiter.executor());
    auto synced = co_await ask<SyncCache>(cache);
    EXPECT_TRUE(synced);
    co_return synced ? *synced : CacheResult<void>(commons::Err{OfflineCacheError::channel()});
}

std::vector<std::string> document_names(const RecordingUplink& uplink) {
    std::vector<std::string> names;
    for (const auto& sent : uplink.documents)
        names.push_back(sent.document.document_name);
    return names;
}

TEST(OfflineCacheActor, FilesFindsAndListsThroughItsMailbox) {
    LogCapture log;
    Env env;
    const int code = run(
        env, [](runtime::System&, Env*, runtime::Arbiter, runtime::Addr<OfflineCache> cache) -> asio::awaitable<void> {
            co_await file(cache, "42", CacheObject(samples::sample_account()));
            co_await file(cache, "42/ada", CacheObject(samples::sample_user()));
            auto found = co_await find(cache, EntryType::Account, "42");
            CO_ASSERT_TRUE(found && *found && **found);
            EXPECT_EQ(***found, CacheObject(samples::sample_account()));
            auto user = co_await find(cache, EntryType::User, "42/ada");
            CO_ASSERT_TRUE(user && *user && **user);
            auto all = co_await get_all(cache, EntryType::Account);
            CO_ASSERT_TRUE(all && *all);
            EXPECT_EQ(**all, std::vector<CacheObject>{CacheObject(samples::sample_account())});
            auto refused = co_await get_all(cache, EntryType::Account, "42");
            CO_ASSERT_TRUE(refused && !*refused);
            EXPECT_EQ(refused->error().text(), "Database error");
        });
    EXPECT_EQ(code, 0);
    const auto lines = log.lines_of(kLogTarget);
    for (const std::string& line : std::vector<std::string>{
             "debug|Started offline cache service",
             "debug|Database initialized: \"" + (env.data() / "cache.db").string() + "\"",
             "debug|Find cache entry: CacheIndex { entry_type: 0, lookup_id: \"42\" }",
             "debug|Find cache entry: CacheIndex { entry_type: 1, lookup_id: **** }",
             "debug|Get all cache entries: CacheIndex { entry_type: 0, lookup_id: \"\" }",
             "debug|Stopped offline cache service",
         }) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
}

TEST(OfflineCacheActor, InInjectorModeItStoresNothingAndSendsNothing) {
    LogCapture log;
    Env env;
    env.enabled = false;
    const int code = run(env,
                         [](runtime::System&, Env* env, runtime::Arbiter arbiter,
                            runtime::Addr<OfflineCache> cache) -> asio::awaitable<void> {
                             auto filed = co_await update(cache, "e", CacheObject(samples::sample_event("e")));
                             CO_ASSERT_TRUE(filed && !*filed);
                             EXPECT_EQ(filed->error().text(), "Database error")
                                 << "an offline save that was not written is no save";
                             auto found = co_await find(cache, EntryType::AuditLogEvent, "e");
                             CO_ASSERT_TRUE(found && *found);
                             EXPECT_FALSE(**found);
                             auto all = co_await get_all(cache, EntryType::OutputPort);
                             CO_ASSERT_TRUE(all && *all);
                             EXPECT_TRUE((*all)->empty());
                             auto cleaned = co_await ask<CleanupCache>(cache);
                             EXPECT_TRUE(cleaned && *cleaned);
                             cache.do_send(RemotingStatus::Online);
                             auto synced = co_await advance_and_sync(env, arbiter, cache, 10s);
                             EXPECT_TRUE(synced);
                         });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(env.uplink->batches.empty());
    EXPECT_FALSE(std::filesystem::exists(env.data()));
    for (const auto& line : log.lines_of(kLogTarget)) {
        EXPECT_EQ(line.find("Database initialized"), std::string::npos);
        EXPECT_EQ(line.find("System went online"), std::string::npos);
    }
}

TEST(OfflineCacheActor, PurgesAtStartAndEveryHourOnTheSystemsClock) {
    Env env;
    {
        CacheDatabase db;  // rows of an earlier run, four days old
        ASSERT_TRUE(db.open(env.data() / "cache.db"));
        ASSERT_TRUE(db.upsert("old", CacheObject(samples::sample_output_port()), false));
        ASSERT_TRUE(db.upsert("queued", CacheObject(samples::sample_event("queued")), false));
        auto raw = morvik::offlinecache::sqlite::Connection::open((env.data() / "cache.db").string(), 0ms).value();
        ASSERT_TRUE(raw.execute("UPDATE cache_entry SET timestamp=datetime('now','-4 days')"));
    }
    const int code = run(
        env,
        [](runtime::System&, Env* env, runtime::Arbiter arbiter,
           runtime::Addr<OfflineCache> cache) -> asio::awaitable<void> {
            const auto present = [&](EntryType type, std::string key) -> asio::awaitable<bool> {
                auto found = co_await find(cache, type, std::move(key));
                co_return found&&* found&&** found;
            };
            co_await settle(arbiter.executor());
            EXPECT_FALSE(co_await present(EntryType::OutputPort, "old")) << "purged at start";
            EXPECT_TRUE(co_await present(EntryType::AuditLogEvent, "queued")) << "queues are never purged";

            co_await file(cache, "port", CacheObject(samples::sample_output_port()));
            auto raw = morvik::offlinecache::sqlite::Connection::open((env->data() / "cache.db").string(), 0ms).value();
            EXPECT_TRUE(
                raw.execute("UPDATE cache_entry SET timestamp=datetime('now','-3 days') WHERE lookup_id='port'"));
            env->clock->advance(3599s);
            co_await settle(arbiter.executor());
            EXPECT_TRUE(co_await present(EntryType::OutputPort, "port")) << "in memory until the next run, and on file";
            auto listed = co_await get_all(cache, EntryType::OutputPort);
            CO_ASSERT_TRUE(listed && *listed);
            EXPECT_EQ((*listed)->size(), 1u) << "not purged before the hour";
            env->clock->advance(1s);
            co_await settle(arbiter.executor());
            listed = co_await get_all(cache, EntryType::OutputPort);
            CO_ASSERT_TRUE(listed && *listed);
            EXPECT_TRUE((*listed)->empty()) << "purged on the hour";
        });
    EXPECT_EQ(code, 0);
}

TEST(OfflineCacheActor, SynchronisesTenSecondsAfterEachOnline) {
    LogCapture log;
    Env env;
    const int code =
        run(env,
            [](runtime::System&, Env* env, runtime::Arbiter arbiter,
               runtime::Addr<OfflineCache> cache) -> asio::awaitable<void> {
                co_await queue_outage_work(cache);
                cache.do_send(RemotingStatus::Offline);
                cache.do_send(RemotingStatus::Online);
                env->clock->advance(9s);
                co_await settle(arbiter.executor());
                auto probe = co_await find(cache, EntryType::Account, "none");
                EXPECT_TRUE(probe);
                EXPECT_TRUE(env->uplink->batches.empty()) << "nothing before ten seconds";
                EXPECT_TRUE(env->uplink->documents.empty());
                // The request below waits for the round the timer starts: the reply comes after it.
                env->clock->advance(1s);
                co_await settle(arbiter.executor());
                auto synced = co_await ask<SyncCache>(cache);
                EXPECT_TRUE(synced && *synced);
                EXPECT_EQ(env->uplink->event_names(), (std::vector<std::string>{"e0", "e1", "e2", "e3", "e4"}));
                EXPECT_EQ(document_names(*env->uplink), (std::vector<std::string>{"d0", "d1", "d2"}));
                for (const auto& sent : env->uplink->documents)
                    EXPECT_EQ(sent.document.storage_details,
                              domain::StorageDetails{morvik::offlinecache::offline_storage_uuid()});
            });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(env.queued(EntryType::AuditLogEvent), 0u);
    EXPECT_EQ(env.queued(EntryType::Document), 0u);
    const auto lines = log.lines_of(kLogTarget);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "debug|System went online, syncing cache"), 1);
}

TEST(OfflineCacheActor, OneSynchronisationAtATimeAndARequestMeanwhileIsServedByTheNext) {
    Env env;
    env.uplink->delay = 5s;  // each send waits for the test's clock
    const int code = run(
        env,
        [](runtime::System&, Env* env, runtime::Arbiter arbiter,
           runtime::Addr<OfflineCache> cache) -> asio::awaitable<void> {
            co_await file(cache, "first", CacheObject(samples::sample_event("first")));
            auto first = cache.send(SyncCache{});
            co_await file(cache, "second", CacheObject(samples::sample_event("second")));
            auto second = cache.send(SyncCache{});
            auto third = cache.send(SyncCache{});
            // Rounds run one after the other, each held up by its sends; a few hours of the test's time let
            // them all through.
            for (int step = 0; step < 20; ++step) {
                env->clock->advance(5s);
                co_await settle(arbiter.executor());
            }
            for (auto* pending : {&first, &second, &third}) {
                auto outcome = co_await std::move(*pending);
                EXPECT_TRUE(outcome && *outcome);
            }
            EXPECT_EQ(env->uplink->event_names(), (std::vector<std::string>{"first", "second"})) << "each event once";
        });
    EXPECT_EQ(code, 0);
}

TEST(OfflineCacheActor, SavesDocumentsUnderTheStorageOfItsStorageService) {
    Env env;
    const auto real = *commons::Uuid::parse("9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d");
    env.uplink->storage = std::optional(real);
    const int code = run(
        env,
        [](runtime::System&, Env* env, runtime::Arbiter, runtime::Addr<OfflineCache> cache) -> asio::awaitable<void> {
            co_await file(cache, "doc", CacheObject(samples::sample_document()));
            cache.do_send(SetStorageService{domain::ServiceId(12)});
            auto synced = co_await ask<SyncCache>(cache);
            EXPECT_TRUE(synced && *synced);
            EXPECT_EQ(env->uplink->storage_questions, std::vector<domain::ServiceId>{domain::ServiceId(12)});
        });
    EXPECT_EQ(code, 0);
    ASSERT_EQ(env.uplink->documents.size(), 1u);
    EXPECT_EQ(env.uplink->documents[0].document.storage_details,
              domain::StorageDetails{*commons::Uuid::parse("9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d")});
}

// The outage: online, the server gone while users print (documents and events queued, a synchronisation
// that the server does not take), the service stopped in the middle of a synchronisation, started again on
// the same data, and the server back: everything arrives, each once, and the queues are empty.
TEST(OfflineCacheActor, AfterAnOutageAndARestartEveryQueuedDocumentAndEventArrivesOnce) {
    Env first;
    first.uplink->on_events = [](const auto&) -> morvik::offlinecache::UplinkResult<void> {
        return commons::Err{std::string("ChannelError(OfflineError)")};
    };
    first.uplink->on_document = [](const auto&) -> morvik::offlinecache::UplinkResult<void> {
        return commons::Err{std::string("ChannelError(OfflineError)")};
    };
    int code = run(first,
                   [](runtime::System&, Env* env, runtime::Arbiter arbiter,
                      runtime::Addr<OfflineCache> cache) -> asio::awaitable<void> {
                       cache.do_send(RemotingStatus::Online);
                       EXPECT_TRUE(co_await advance_and_sync(env, arbiter, cache, 10s)) << "empty queues";
                       cache.do_send(RemotingStatus::Offline);
                       co_await queue_outage_work(cache);
                       auto refused = co_await advance_and_sync(env, arbiter, cache, 0s);
                       EXPECT_FALSE(refused) << "the server took nothing";
                       // A synchronisation held up at its first send when the service goes down.
                       env->uplink->delay = 1h;
                       const auto timers = env->clock->waiting();
                       cache.do_send(SyncCache{});
                       while (env->clock->waiting() == timers)
                           co_await settle(arbiter.executor());
                   });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(first.uplink->batches.empty());
    EXPECT_EQ(first.queued(EntryType::AuditLogEvent), 5u);
    EXPECT_EQ(first.queued(EntryType::Document), 3u);

    Env& second = first;  // the same data, the server back
    second.clock = std::make_shared<runtime::ManualClock>();
    second.uplink = std::make_shared<RecordingUplink>();
    second.uplink->clock = second.clock;
    code = run(second,
               [](runtime::System&, Env* env, runtime::Arbiter arbiter,
                  runtime::Addr<OfflineCache> cache) -> asio::awaitable<void> {
                   cache.do_send(RemotingStatus::Online);
                   EXPECT_TRUE(co_await advance_and_sync(env, arbiter, cache, 10s));
               });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(second.uplink->event_names(), (std::vector<std::string>{"e0", "e1", "e2", "e3", "e4"}));
    EXPECT_EQ(document_names(*second.uplink), (std::vector<std::string>{"d0", "d1", "d2"}));
    EXPECT_EQ(second.queued(EntryType::AuditLogEvent), 0u);
    EXPECT_EQ(second.queued(EntryType::Document), 0u);
}

// Looks up the cache and files through it as the other parts of the service do, and sends itself the
// answer: the lookup and the filing run on the system arbiter, apart from the cache's own thread.
TEST(OfflineCacheActor, TheRegisteredCacheTakesFilingsAndTheDocumentStoresKeysInMemoryOnly) {
    Env env;
    const int code = runtime::testing::run_system(
        [&env](runtime::System& system) {
            auto cache = system.new_arbiter("offlinecache").start(OfflineCache(env.data(), true));
            EXPECT_TRUE(system.registry().set(cache));
            return [](runtime::Addr<OfflineCache> registered) -> asio::awaitable<void> {
                auto looked_up = from_registry();
                CO_ASSERT_TRUE(looked_up);
                EXPECT_TRUE(*looked_up == registered);
                key_cache()->file_key("42/17", samples::sample_key());
                file_object("42", CacheObject(samples::sample_account()));
                auto key = co_await find(registered, EntryType::EncryptionKey, "42/17");
                CO_ASSERT_TRUE(key && *key && **key);
                EXPECT_EQ(***key, CacheObject(samples::sample_key()));
                auto keys = co_await get_all(registered, EntryType::EncryptionKey);
                CO_ASSERT_TRUE(keys && *keys);
                EXPECT_TRUE((*keys)->empty()) << "never on disk";
                auto accounts = co_await get_all(registered, EntryType::Account);
                CO_ASSERT_TRUE(accounts && *accounts);
                EXPECT_EQ((*accounts)->size(), 1u);
            }(cache);
        },
        env.clock);
    EXPECT_EQ(code, 0);
}

// In a process whose configuration nothing has fixed yet: installs one with its data location in a new folder
// (and the injector flag given), then files an object through the registry before anyone registered a cache.
// The exit code: 0 when the object was found again and cache.db is in the configured folder (with injector,
// when nothing was found and no file made), 2 when the configuration could not be installed, 1 otherwise.
int look_up_before_the_start_up(bool injector) {
    static std::optional<bool> found;
    TempDir folder("offlinecache-configured");
    auto config =
        std::make_shared<zepmorvik::config::CoreConfiguration>(zepmorvik::config::CoreConfiguration::defaults());
    config->data_location = folder.path();
    config->injector = injector;
    if (!zepmorvik::init::process_context().install_configuration(config)) return 2;
    const int code = runtime::testing::run_system([](runtime::System&) -> asio::awaitable<void> {
        file_object("42", CacheObject(samples::sample_account()));
        auto cache = from_registry();
        CO_ASSERT_TRUE(cache);
        auto looking = find(*cache, EntryType::Account, "42");
        auto answer = co_await std::move(looking);
        CO_ASSERT_TRUE(answer && *answer);
        found = answer->value().has_value();
    });
    const bool filed = std::filesystem::exists(folder / "cache.db");
    if (code != 0 || !found) return 1;
    return *found == !injector && filed == !injector ? 0 : 1;
}

// A look-up before the start-up registered the cache builds it from the process's configuration (its data
// location and injector flag), never from the default data directory. The first read of the configuration
// fixes it for the process, and an earlier test of this program may have read it: each look-up runs in a
// process of its own.
TEST(OfflineCacheActor, ALookUpBeforeTheStartUpUsesTheConfiguredDataLocation) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool injector : {false, true}) {
        EXPECT_EXIT(std::exit(look_up_before_the_start_up(injector)), ::testing::ExitedWithCode(0), "")
            << (injector ? "in injector mode" : "outside injector mode");
    }
}

}  // namespace
}  // namespace morvik::actor::offlinecache
