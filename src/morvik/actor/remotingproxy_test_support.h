// The remoting proxy tests' set-up: a system with the remoting actor, the offline cache and the proxy, the
// requests the tests send them, and a stand-in remoting actor. The system's start (which builds all three
// actors), the coroutines and the stand-in's start are compiled once, in remotingproxy_test_support.cpp,
// rather than in each test file.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/testing/support.h"
#include "domain/model/entities.h"
#include "domain/model/midlevel_request.h"
#include "domain/model/midlevel_response.h"
#include "domain/model/object_tree.h"
#include "domain/model/remote_message.h"
#include "domain/model/work.h"
#include "morvik/actor/offlinecache.h"
#include "morvik/actor/remoting.h"
#include "morvik/actor/remotingproxy.h"
#include "morvik/offlinecache/test_support.h"
#include "runtime/actor.h"
#include "runtime/actor_start.h"

namespace morvik::actor::remotingproxy::testing {

namespace asio = boost::asio;
namespace samples = morvik::offlinecache::testing;
namespace req = domain::midlevel_request;
namespace res = domain::midlevel_response;
namespace arg = domain::finder_argument;
using commons::testing::LogCapture;
using commons::testing::TempDir;
using domain::RemoteDelivery;
using domain::RemoteMessage;
using offlinecache::CacheIndex;
using offlinecache::CacheObject;
using offlinecache::EntryType;
using offlinecache::OfflineCache;
using zepchannel::ChannelError;
using Kind = ChannelError::Kind;

struct Env {
    TempDir dir{"remotingproxy"};
    bool cache_stopped = false;
    std::filesystem::path data() const { return dir / "data"; }
};

using Body = asio::awaitable<void> (*)(Env*, runtime::Addr<RemotingProxy>, runtime::Addr<OfflineCache>);

// Runs `body` in a system with the remoting actor, the offline cache (one that fails to start when
// env.cache_stopped) and the proxy, all registered; the system's exit code.
int run(Env& env, Body body);

inline const commons::Uuid kCaller = *commons::Uuid::parse("3f2a1b0c-9d8e-4f7a-8b6c-5d4e3f2a1b0c");

// A request as the mid-level layer sends it, with a sender the answer must go back to.
RemoteDelivery request(RemoteMessage message);

asio::awaitable<remoting::Ask::Reply> ask(runtime::Addr<RemotingProxy> proxy, RemoteMessage message);

using TellContent = std::variant<RemoteDelivery, domain::ClientHello, domain::HeartBeat>;

asio::awaitable<remoting::Tell::Reply> tell(runtime::Addr<RemotingProxy> proxy, TellContent content);

asio::awaitable<void> file(runtime::Addr<OfflineCache> cache, std::string key, CacheObject object);

asio::awaitable<std::optional<CacheObject>> find(runtime::Addr<OfflineCache> cache, EntryType type, std::string key);

RemoteMessage mid(domain::MidLevelRequestType type);
RemoteMessage answer(domain::MidLevelResponse response);
RemoteMessage finder(std::string method, std::vector<domain::FinderArgument> arguments);
RemoteMessage found(domain::ObjectTreeFinderResponse response);

// Stands in for the remoting actor while online: answers each request as the test's table says, and keeps
// what reached it.
struct Forwarded {
    std::mutex mutex;
    std::vector<remoting::Ask> asks;
    std::vector<remoting::Tell> tells;
};

struct FakeRemoting {
    std::shared_ptr<Forwarded> seen;
    std::function<remoting::Ask::Reply(const remoting::Ask&)> answer_ask;
    std::function<remoting::Tell::Reply(const remoting::Tell&)> answer_tell;

    remoting::Ask::Reply handle(remoting::Ask msg, runtime::Context<FakeRemoting>&);
    remoting::Tell::Reply handle(remoting::Tell msg, runtime::Context<FakeRemoting>&);
};

inline const commons::Uuid kQueued = *commons::Uuid::parse("aaaaaaaa-0000-4000-8000-000000000001");
inline const commons::Uuid kSaved = *commons::Uuid::parse("aaaaaaaa-0000-4000-8000-000000000002");
inline const commons::Uuid kAdded = *commons::Uuid::parse("aaaaaaaa-0000-4000-8000-000000000003");
inline const commons::Uuid kUnknown = *commons::Uuid::parse("aaaaaaaa-0000-4000-8000-0000000000ff");

domain::Document printed(domain::Document d);
domain::AuthProvider expected_provider();
domain::Storage expected_storage();

}  // namespace morvik::actor::remotingproxy::testing

VORTA_EXTERN_ACTOR(morvik::actor::remotingproxy::testing::FakeRemoting);
