// The dispatcher between the real remoting actor and the real service master: the test holds the far ends of
// the channel (it hands the remoting actor the server's envelopes and reads what the actor writes), the
// service master runs on routes of the test's own.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clientapp/core/config.h"
#include "commons/testing/support.h"
#include "morvik/actor/dispatcher.h"
#include "morvik/actor/remoting.h"
#include "morvik/actor/servicemaster.h"
#include "runtime/system.h"
#include "runtime/testing/support.h"
#include "zepchannel/frame.h"

namespace morvik::actor {
namespace {

namespace asio = boost::asio;
namespace message = domain::remote_message;
using namespace std::chrono_literals;
using commons::testing::LogCapture;
using domain::RemoteMessage;
using zepmorvik::config::CoreConfiguration;
using Kind = zepipc::model::IpcMessage::Kind;

// The requests below go from kServer to kClient, so each answer must name kServer as its target
// host.
const commons::Uuid kClient = commons::Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301").value();
const commons::Uuid kServer = commons::Uuid::parse("5e3f1c2a-7b4d-4e8f-9a01-23456789abcd").value();

// The name follows from the id: 12 becomes "service 12".
domain::Service service(std::int32_t id, domain::ServiceType type) {
    domain::Service s;
    s.name = "service " + std::to_string(id);
    s.id = domain::ServiceId(id);
    s.service_type = type;
    return s;
}

// What the service master's routes saw.
struct Seen {
    // The routes, the push callback and the test's coroutine run on different arbiters, so access
    // during the run takes this lock.
    std::mutex mutex;
    std::vector<std::int32_t> registered;
    // The client id the registration was made with; it must be the one the client_uuid route gave.
    std::optional<commons::Uuid> registered_by;
    // Ids passed to set_storage_service, the route that tells the cache which storage service to
    // use.
    std::vector<std::int32_t> cache_told;
    // Ids of the services that storage work was carried out for, in order.
    std::vector<std::int32_t> storage_ids;
    std::vector<Kind> pushed;
};

struct Env {
    std::shared_ptr<CoreConfiguration> config = std::make_shared<CoreConfiguration>();
    LogCapture log;
    Seen seen;
    // The far end of what the actor writes. Empty until the test has made the queues, so
    // next_written may be called only after that.
    std::optional<runtime::ChannelReceiver<zepchannel::OutgoingFrame>> outgoing;
    // Nothing is sent on it, as the test hands its envelopes to the actor directly. It is held
    // here so that the sender lives as long as the Env.
    std::optional<runtime::ChannelSender<zepchannel::IncomingEnvelope>> incoming;

    Env() { config->primary_address = "127.0.0.1"; }

    remoting::Settings remoting_settings() const {
        auto s = remoting::Settings::service();
        // Captures a copy of the shared pointer rather than this, so the settings do not depend on
        // the Env's address.
        s.configuration = [c = config] { return c; };
        s.client_uuid = [](const CoreConfiguration&) { return kClient; };
        // Long enough that the hello timing plays no part in the test.
        s.timings.hello = 10h;
        return s;
    }
    servicemaster::Routes routes();
    bool logged(const std::string& line) const {
        // Compares whole lines of the form level|target|text, so a partial match does not count.
        const auto lines = log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

// The routes and the helpers below capture nothing and reach the running test's Env through this
// pointer. The test sets it before the actor system starts, and the Env outlives the system.
Env* env;

servicemaster::Routes Env::routes() {
    servicemaster::Routes r;
    r.client_uuid = [] { return kClient; };
    r.get_services = [](commons::Uuid) -> servicemaster::Routes::Outcome<std::vector<domain::Service>> {
        // One service for each case: 12 takes the storage role, 15 the document output, and 3 is
        // of a type the service master registers but only warns about when provisioning.
        co_return std::vector<domain::Service>{service(12, domain::ServiceType::Storage),
                                               service(15, domain::ServiceType::DocumentOutput),
                                               service(3, domain::ServiceType::Conversion)};
    };
    r.register_services = [](std::vector<domain::ServiceId> ids,
                             commons::Uuid by) -> servicemaster::Routes::Outcome<void> {
        // Held to the end of the coroutine, which is fine as there is no co_await in between.
        std::lock_guard lock(env->seen.mutex);
        for (auto id : ids) env->seen.registered.push_back(id.value);
        env->seen.registered_by = by;
        co_return commons::Result<void, std::string>{};
    };
    r.set_storage_service = [](domain::ServiceId id) -> asio::awaitable<void> {
        std::lock_guard lock(env->seen.mutex);
        env->seen.cache_told.push_back(id.value);
        co_return;
    };
    r.storage = [](domain::ServiceId id, domain::Intent) -> asio::awaitable<servicemaster::WorkDone> {
        {
            std::lock_guard lock(env->seen.mutex);
            env->seen.storage_ids.push_back(id.value);
        }
        // What the server is answered with is the done item alone.
        co_return servicemaster::WorkDone{domain::DoneItem::storage(domain::DoneResult(
                                              domain::WorkItemStatus{domain::WorkItemStatusCode::StatusOk, "stored"})),
                                          commons::Transient::NoSpace};
    };
    return r;
}

asio::awaitable<void> until(std::function<bool()> condition) {
    // Polls with short naps instead of blocking, so the thread stays free for other tasks. The
    // condition is tested before the first nap, and a true one returns at once.
    for (int i = 0; i < 6000 && !condition(); ++i) {
        auto nap = runtime::sleep_for(5ms, runtime::steady_clock());
        co_await std::move(nap);
    }
    // Running out of tries is recorded as a failure but does not end the caller, which goes on to
    // its own checks.
    EXPECT_TRUE(condition()) << "condition not reached in a minute";
}

asio::awaitable<std::optional<domain::Envelope>> next_written() {
    auto frame = co_await env->outgoing->receive();
    if (!frame) co_return std::nullopt;
    // Reports the frame as written, which the connection's writer would do in a real channel.
    frame->mark_written();
    // The envelope starts after the length prefix. One that does not decode makes value() fail the
    // test.
    co_return zepchannel::decode_envelope(std::span(frame->bytes).subspan(zepchannel::kPrefixLength)).value();
}

// The reply is addressed to the sender's path, so giving each request a path of its own lets the
// test match answers to requests whatever order they come in.
domain::Envelope server_request(RemoteMessage m, const std::string& sender) {
    domain::RemoteDelivery d = domain::RemoteDelivery::create(std::move(m), kClient);
    d.target_actor_path = "akka://ZEP/user/client";
    d.sender_host = kServer;
    d.sender_actor_path = sender;
    return domain::Envelope::with_delivery(std::move(d));
}

RemoteMessage work(domain::WorkItem item) {
    return RemoteMessage(domain::WorkItemToService{domain::ServiceId(12), std::move(item)});
}

TEST(Dispatcher, RegistersOnlineAnswersTheServersRequestsAndProvisionsTheStandInsOffline) {
    Env e;
    env = &e;
    // Static because the lambda below captures nothing; cleared so that a repeated run starts
    // empty.
    static std::map<std::string, RemoteMessage> answers;
    answers.clear();
    const int code = runtime::testing::run_system([](runtime::System& system) -> asio::awaitable<void> {
        auto remoting = system.new_arbiter("remoting").start(remoting::RemotingActor(env->remoting_settings()));
        // The dispatcher finds both actors through the registry, so both have to be set there
        // before the first event reaches it.
        EXPECT_TRUE(system.registry().set(remoting));
        auto master = system.new_arbiter("servicemaster").start(servicemaster::ServiceMaster(env->routes()));
        EXPECT_TRUE(system.registry().set(master));
        // Without starters and with the channel switched off, the dispatcher neither subscribes
        // nor connects; the test subscribes it by hand below, ahead of Connected, so that it sees
        // the Online status.
        auto dispatcher = system.new_arbiter("dispatcher").start(dispatcher::Dispatcher({}, {}, false, [](Kind k) {
            std::lock_guard lock(env->seen.mutex);
            env->seen.pushed.push_back(k);
        }));
        remoting::Subscribe subscribe{dispatcher.recipient<remoting::RemotingEvent>(), remoting::SubscriptionKind::All};
        auto subscribing = remoting.send(std::move(subscribe));
        EXPECT_TRUE(co_await std::move(subscribing));

        auto queues = zepchannel::make_queues();
        env->outgoing.emplace(std::move(queues.outgoing));
        env->incoming.emplace(std::move(queues.incoming_sender));
        // The actor gets the receiving end of the incoming queue and the writer of the outgoing
        // one; the test has kept the opposite ends.
        remoting::Connected connected{std::move(queues.incoming), std::move(queues.writer)};
        auto handing = remoting.send(std::move(connected));
        EXPECT_TRUE(co_await std::move(handing));
        // Taken off the queue here so that the loop below reads nothing but answers.
        auto hello = co_await next_written();  // the client hello
        auto accepting = remoting.send(remoting::HelloOk{});
        EXPECT_TRUE(co_await std::move(accepting));
        // Waits until storage service 12 is in place, since the work items below are addressed to
        // it.
        auto registered = until([] {
            std::lock_guard lock(env->seen.mutex);
            return env->seen.cache_told.size() == 1;
        });
        co_await std::move(registered);

        // The server's requests; the unanswered ones go first, so that their answers, had they any, would
        // come before the last one's.
        domain::Intent add = domain::AddDocumentIntent{};
        // Seven requests, of which five are answered. The first two are work items the service
        // master does not support, so nothing goes back for them.
        const std::vector<std::pair<std::string, RemoteMessage>> requests = {
            {"akka://ZEP/temp/add-to-output", work(domain::WorkItem::document_output(add))},
            {"akka://ZEP/temp/mail", work(domain::WorkItem::message(domain::EmailMessageSendIntent{}))},
            {"akka://ZEP/temp/info", RemoteMessage(domain::RetrieveServerInfo{kServer})},
            {"akka://ZEP/temp/prefs", RemoteMessage(message::RetrieveCachePrefs{})},
            {"akka://ZEP/temp/store", work(domain::WorkItem::storage(domain::DeleteTemporaryDocumentIntent{}))},
            {"akka://ZEP/temp/midlevel", RemoteMessage(domain::MidLevelRequest{})},
            {"akka://ZEP/temp/chunk", RemoteMessage(domain::ChunkRequest{"t", 0, "/nonexistent/vorta/file"})},
        };
        for (const auto& [sender, m] : requests) {
            auto sending = remoting.send(server_request(m, sender));
            EXPECT_TRUE(co_await std::move(sending));
        }
        // Counts distinct target paths. Answers to the first two requests would take up places
        // here, and a path the checks below look for would then be missing.
        while (answers.size() < 5) {
            auto written = co_await next_written();
            CO_ASSERT_TRUE(written.has_value());
            const auto& d = std::get<domain::RemoteDelivery>(written->content_type);
            EXPECT_TRUE(d.is_response);
            EXPECT_EQ(d.target_host, kServer);
            answers.emplace(d.target_actor_path, d.message);
        }

        // Offline: the stand-ins take the storage role, the cache keeps the server's.
        auto closing = remoting.send(remoting::ChannelClosed{});
        EXPECT_TRUE(co_await std::move(closing));
        // With the next attempt 10 hours away, the actor stays offline for the rest of the test.
        auto offline = remoting.send(remoting::Reconnect::after(10h));
        EXPECT_TRUE(co_await std::move(offline));
        auto provisioned = until([] {
            return env->logged("debug|morvik::actor::servicemaster|Provisioning service -20: DocumentOutput");
        });
        co_await std::move(provisioned);
        // No service has the id 99. The item still reaches -10, which shows that storage work goes
        // to whoever holds the role and not by the id in the request.
        servicemaster::WorkItemToService item{domain::ServiceId(99),
                                              domain::WorkItem::storage(domain::DeleteTemporaryDocumentIntent{})};
        auto working = master.send(std::move(item));
        auto done = co_await std::move(working);
        EXPECT_TRUE(done && done->has_value());
    });
    EXPECT_EQ(code, 0);

    // The system has ended by now, so Seen is read without its lock. Service 3 is registered with
    // the others although it cannot be provisioned.
    EXPECT_EQ(e.seen.registered, (std::vector<std::int32_t>{12, 15, 3}));
    EXPECT_EQ(e.seen.registered_by, kClient);
    EXPECT_EQ(e.seen.cache_told, std::vector<std::int32_t>{12}) << "the offline stand-in is not told to the cache";
    // 12 comes from the server's item while online, -10 from the item for 99 while offline.
    EXPECT_EQ(e.seen.storage_ids, (std::vector<std::int32_t>{12, -10}));
    EXPECT_EQ(e.seen.pushed, (std::vector<Kind>{Kind::ServerOnline, Kind::ServerOffline}));

    // Checked before the lookups, because operator[] on the map adds an entry for a path that is
    // missing.
    EXPECT_EQ(answers.size(), 5u) << "no answer to the unsupported work items";
    EXPECT_EQ(answers["akka://ZEP/temp/info"],
              RemoteMessage(domain::ServerInfoResponse{domain::ServerInfo::this_client()}));
    domain::Prefs prefs;
    prefs.path = ".";
    prefs.config = "enabled=no\ncache-data-for=2d";
    EXPECT_EQ(answers["akka://ZEP/temp/prefs"],
              RemoteMessage(message::Optional{wire::Box<RemoteMessage>(RemoteMessage(prefs))}));
    domain::DeliveryInfo info;
    info.is_response = true;
    EXPECT_EQ(answers["akka://ZEP/temp/store"],
              RemoteMessage(domain::WorkerDoneWork{
                  domain::DoneItem::storage(
                      domain::DoneResult(domain::WorkItemStatus{domain::WorkItemStatusCode::StatusOk, "stored"})),
                  info}));
    // A mid-level request is one the client sends, not one it serves, so it falls through to the
    // general refusal.
    EXPECT_EQ(answers["akka://ZEP/temp/midlevel"], RemoteMessage(message::UnsupportedRemoteMessage{"Not implemented yet!"}));
    const auto* chunk = std::get_if<domain::ChunkResponse>(&answers["akka://ZEP/temp/chunk"]);
    ASSERT_NE(chunk, nullptr) << "a chunk that cannot be read is answered with an error chunk";
    EXPECT_TRUE(std::holds_alternative<domain::chunk_result::Error>(chunk->result));

    const auto lines = e.log.lines_of(dispatcher::kLogTarget);
    const std::vector<std::string> online = {"debug|New remoting status: Online", "debug|System went online",
                                             "debug|Registering services"};
    // Searches for the three lines as an unbroken run, which also fixes their order; the offline
    // lines are only looked for one by one.
    EXPECT_NE(std::search(lines.begin(), lines.end(), online.begin(), online.end()), lines.end());
    for (const char* line : {"debug|New remoting status: Offline", "debug|System went offline"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    const auto master = e.log.lines_of(servicemaster::kLogTarget);
    for (const char* line : {"debug|Registering services: [12, 15, 3]", "debug|Provisioning service 12: Storage",
                             "warn|Provisioning of service type Conversion is not supported yet",
                             "debug|Provisioning service -10: Storage", "debug|Forwarding storage item"})
        EXPECT_NE(std::find(master.begin(), master.end(), line), master.end()) << line;
    // Once for the document output item and once for the mail.
    EXPECT_EQ(std::count(master.begin(), master.end(), "error|Unsupported work item!"), 2);
}

}  // namespace
}  // namespace morvik::actor
