/*
 * Starts the actors the proxy tests need inside a runtime system and gives the tests short ways to
 * talk to them. The remoting actor, the cache and the proxy are started and registered in that
 * order, and the test's coroutine then gets the addresses of the last two. Asks and tells go
 * through one shared sender, while entries are filed and found at the cache directly. FakeRemoting
 * answers from callbacks the test sets and keeps what it received under a mutex.
 */
#include "morvik/actor/remotingproxy_test_support.h"

#include <mutex>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

#include "runtime/system.h"
#include "runtime/testing/support.h"

namespace morvik::actor::remotingproxy::testing {

// env is captured by reference and its address goes on to body, so it has to live until the system
// has ended.
int run(Env& env, Body body) {
    return runtime::testing::run_system([&env, body](runtime::System& system) {
        EXPECT_TRUE(system.registry().set(system.new_arbiter("remoting").start_with<remoting::RemotingActor>([] {
            return remoting::RemotingActor{};
        })));
        // The throwing factory names its return type because a lambda that only throws would
        // otherwise return void. With cache_stopped the address registered below has no cache
        // instance behind it.
        auto cache = env.cache_stopped
                         ? system.new_arbiter("offlinecache").start_with<OfflineCache>([]() -> OfflineCache {
                               throw std::runtime_error("the offline cache does not start");
                           })
                         : system.new_arbiter("offlinecache").start(OfflineCache(env.data(), true));
        EXPECT_TRUE(system.registry().set(cache));
        auto proxy = system.new_arbiter("remotingproxy").start(RemotingProxy{});
        EXPECT_TRUE(system.registry().set(proxy));
        return body(&env, proxy, cache);
    });
}

RemoteDelivery request(RemoteMessage message) {
    RemoteDelivery d = RemoteDelivery::to_primary(std::move(message));
    d.sender_host = kCaller;
    d.sender_actor_path = "akka://ZEP/caller";
    return d;
}

namespace {

// The proxy's reply to an Ask or a Tell; a proxy that does not answer fails the test.
template <class M>
asio::awaitable<typename M::Reply> send_to(runtime::Addr<RemotingProxy> proxy, M msg) {
    auto sent = proxy.send(std::move(msg));
    auto answer = co_await std::move(sent);
    // ADD_FAILURE does not end the coroutine, so an error reply is returned to let the caller go
    // on with a real value.
    if (!answer) {
        ADD_FAILURE() << "the proxy did not answer";
        co_return commons::Err{ChannelError::send_error()};
    }
    co_return std::move(*answer);
}

}  // namespace

// Not a coroutine itself: the request moves into send_to's parameters, which live in its frame
// until the awaitable has run.
asio::awaitable<remoting::Ask::Reply> ask(runtime::Addr<RemotingProxy> proxy, RemoteMessage message) {
    return send_to(proxy, remoting::Ask{std::nullopt, request(std::move(message))});
}

asio::awaitable<remoting::Tell::Reply> tell(runtime::Addr<RemotingProxy> proxy, TellContent content) {
    return send_to(proxy, remoting::Tell{std::move(content)});
}

asio::awaitable<void> file(runtime::Addr<OfflineCache> cache, std::string key, CacheObject object) {
    auto sent = cache.send(offlinecache::CacheUpdate{std::move(key), std::move(object), false});
    auto filed = co_await std::move(sent);
    EXPECT_TRUE(filed && *filed);
}

asio::awaitable<std::optional<CacheObject>> find(runtime::Addr<OfflineCache> cache, EntryType type, std::string key) {
    auto sent = cache.send(offlinecache::FindCacheEntry{CacheIndex(type, std::move(key))});
    auto found = co_await std::move(sent);
    // The outer level tells whether the cache answered, the inner one whether it has the entry;
    // the double dereference below needs both.
    if (!found || !*found) {
        ADD_FAILURE() << "the cache did not find";
        co_return std::nullopt;
    }
    co_return std::move(**found);
}

// The callback runs before the lock is taken, so it may look into seen itself without a deadlock,
// and before the move, so it reads the message whole.
remoting::Ask::Reply FakeRemoting::handle(remoting::Ask msg, runtime::Context<FakeRemoting>&) {
    auto answer = answer_ask(msg);
    std::lock_guard lock(seen->mutex);
    seen->asks.push_back(std::move(msg));
    return answer;
}

remoting::Tell::Reply FakeRemoting::handle(remoting::Tell msg, runtime::Context<FakeRemoting>&) {
    auto answer = answer_tell(msg);
    std::lock_guard lock(seen->mutex);
    seen->tells.push_back(std::move(msg));
    return answer;
}

RemoteMessage mid(domain::MidLevelRequestType type) {
    return RemoteMessage(domain::MidLevelRequest{std::move(type), {}});
}
RemoteMessage answer(domain::MidLevelResponse response) {
    return RemoteMessage(std::move(response));
}
RemoteMessage finder(std::string method, std::vector<domain::FinderArgument> arguments) {
    domain::ObjectTreeFinderRequest f;
    f.method = std::move(method);
    f.arguments = std::move(arguments);
    return RemoteMessage(std::move(f));
}
RemoteMessage found(domain::ObjectTreeFinderResponse response) {
    return RemoteMessage(std::move(response));
}


domain::Document printed(domain::Document d) {
    d.status = domain::DocumentStatus::Printed;
    return d;
}

// The values are spelled out rather than taken from the code under test, so a change of them there
// has to be repeated here.
domain::AuthProvider expected_provider() {
    domain::AuthProvider p;
    p.name = "local";
    p.provider_type = domain::AuthProviderType::Local;
    p.active = true;
    domain::Service s;
    s.name = "offline authentication service";
    s.service_type = domain::ServiceType::Authentication;
    s.id = domain::ServiceId(-30);
    p.services = {s};
    p.id = domain::ProviderId(-100);
    return p;
}

domain::Storage expected_storage() {
    domain::Storage s;
    s.name = "offline storage";
    s.storage_type = domain::StorageType::File;
    s.uuid = *commons::Uuid::parse("11111111-1111-1111-1111-111111111111");
    return s;
}

}  // namespace morvik::actor::remotingproxy::testing

VORTA_DEFINE_ACTOR(morvik::actor::remotingproxy::testing::FakeRemoting);
