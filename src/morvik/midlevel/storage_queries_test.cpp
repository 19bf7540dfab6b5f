// The storage, server, port and trigger queries, one table per family against the stand-in proxy: the
// request each sends, and what it makes of each kind of answer (the expected one, lists of two and of none,
// the wrong kind, the server's error report, and the offline refusal the proxy gives when it has no offline
// answer).
#include "morvik/midlevel/queries_test_support.h"

#include <functional>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace morvik::midlevel {
namespace {

using namespace query_tests;

// ---- storage, servers, output ports --------------------------------------------------------------------

asio::awaitable<std::string> storage_of_service(EventContextPtr) {
    // The id 12 is fixed so that the table's check can find it again in the recorded request.
    auto found = co_await storageutil::find_storage_for_service(domain::ServiceId(12));
    co_return describe_optional(found, [](const domain::Storage& s) { return s.name; });
}
asio::awaitable<std::string> service_of_document(EventContextPtr) {
    // A random id will do, because the script answers by request type and no case compares the id.
    const auto uuid = commons::Uuid::new_v4();
    auto found = co_await storageutil::find_storage_service_for_document(uuid);
    co_return describe_optional(found, [](const domain::ServiceId& id) { return std::to_string(id.value); });
}
asio::awaitable<std::string> server_of_service(EventContextPtr) {
    auto found = co_await serverutil::find_server_uuid_for_service(domain::ServiceId(12));
    co_return describe_optional(found, [](const commons::Uuid& uuid) { return uuid.to_string(); });
}
asio::awaitable<std::string> services_of_server(EventContextPtr) {
    // The client's own id stands for the server asked, and the check below compares the request
    // with the same value.
    const auto client = testing::test_client();
    auto found = co_await serverutil::get_services(client);
    co_return describe(found, [](const std::vector<domain::Service>& list) {
        std::string names;
        // The separator after each name makes both order and number visible: two services give
        // "storage;docout;", an empty list gives an empty text.
        for (const auto& s : list) names += s.name + ";";
        return names;
    });
}
asio::awaitable<std::string> output_port(EventContextPtr context) {
    // This query takes the runner's context instead of making its own, so the runner's check of
    // the server id covers the context handed in here.
    auto found = co_await portutil::find_output_port_by_id(std::move(context), domain::OutputPortId(7));
    co_return describe_optional(found, [](const domain::OutputPort& p) { return p.port_name; });
}
asio::awaitable<std::string> storage_work(EventContextPtr context) {
    // The intent's contents play no part in the outcome, as the script answers any work item sent
    // to a service.
    auto item = domain::WorkItem::storage(domain::Intent(domain::GetDocumentUriIntent{domain::AccountId(5), {}}));
    auto handle = storageutil::submit_storage_work(context, domain::ServiceId(12), std::move(item));
    auto joined = co_await std::move(handle).join();
    // Joining gives two layers: whether the task itself finished, then what the query came to. The
    // text for a failed join matches no expected value, so such a case fails visibly.
    if (!joined) co_return std::string("join failed");
    co_return describe(*joined, [](const domain::WorkerDoneWork& w) {
        return std::string(w.done_item.kind() == domain::DoneItem::Kind::Storage ? "storage" : "other");
    });
}

// Scripts one of three replies: an Optional holding `inner`, an empty Optional when there is no
// `inner`, or, with `optional` false, a mid-level response with no Optional around it. In the last
// case `inner` is ignored.
std::function<void(ProxyScript&)> server_answers(std::optional<domain::RemoteMessage> inner, bool optional = true) {
    return [inner, optional](ProxyScript& s) {
        // Both values are captured by copy at each level, since the handler runs long after this
        // helper has returned. The reply is built per request because it needs the delivery it
        // answers.
        s.answer_message<rm::FindServerUuidForService>([inner, optional](const domain::RemoteDelivery& asked) -> Answer {
            domain::RemoteMessage message;
            if (!optional) message = domain::MidLevelResponse(rs::Ids{});
            else if (inner) message = rm::Optional{wire::Box<domain::RemoteMessage>(*inner)};
            else message = rm::Optional{};
            return AskReply(domain::RemoteDelivery::reply(asked, message));
        });
    };
}

// The whole table runs under the storage module's log target. Cases whose InvalidResponse is
// logged elsewhere or not at all therefore say false explicitly, or the runner would expect the
// line here.
TEST(StorageServerAndPortQueries, EachQueryAgainstEachKindOfAnswer) {
    // This is the outcome of cases with empty braces in place of an answer: nothing is scripted,
    // so the proxy refuses the request.
    const auto offline = std::string("ChannelError(OfflineError)");
    const auto server = *commons::Uuid::parse("9a4f2c1e-0000-4000-8000-00000000abcd");
    domain::Service storage_service;
    storage_service.name = "storage";
    domain::Service output_service;
    output_service.name = "docout";
    // What the proxy answers offline for the storage look-ups: the dummy storage, the service -10.
    domain::Storage offline_storage;
    offline_storage.name = "offline storage";
    // Lists of two put the expected element second. With storages "a" and "b" the query must give
    // "ok:b"; taking the first would give "ok:a" and fail.
    const std::vector<Case> cases{
        {"storage: the last of two",
         answers<mr::FindStorageForService>(domain::MidLevelResponse(rs::Storages{{storage("a"), storage("b")}})),
         storage_of_service, "ok:b", std::nullopt,
         [](const ProxyScript& s) {
             // The pointer leads into a per-thread copy kept by the helper and holds until the
             // helper is called again for the same request type.
             const auto* request = asked<mr::FindStorageForService>(s);
             ASSERT_TRUE(request);
             EXPECT_EQ(request->service_id, domain::ServiceId(12));
         }},
        {"storage: none", answers<mr::FindStorageForService>(domain::MidLevelResponse(rs::Storages{})),
         storage_of_service, "ok:none"},
        {"storage: the proxy's offline answer",
         answers<mr::FindStorageForService>(domain::MidLevelResponse(rs::Storages{{offline_storage}})),
         storage_of_service, "ok:offline storage"},
        {"storage: the wrong kind", answers<mr::FindStorageForService>(domain::MidLevelResponse(rs::Ids{})),
         storage_of_service, "InvalidResponse"},
        {"storage service of a document: the last id",
         answers<mr::FindStorageServiceForDocumentUuid>(domain::MidLevelResponse(rs::Ids{{3, -10}})),
         service_of_document, "ok:-10"},
        {"storage service of a document: none",
         answers<mr::FindStorageServiceForDocumentUuid>(domain::MidLevelResponse(rs::Ids{})), service_of_document,
         "ok:none"},
        {"storage service of a document: the wrong kind",
         answers<mr::FindStorageServiceForDocumentUuid>(domain::MidLevelResponse(rs::Storages{})),
         service_of_document, "InvalidResponse"},
        {"server of a service", server_answers(domain::RemoteMessage(rm::Uuid{server})), server_of_service,
         "ok:9a4f2c1e-0000-4000-8000-00000000abcd", std::nullopt,
         [](const ProxyScript& s) {
             // This question is a remote message of its own and not a mid-level request, so the
             // check reads the raw deliveries instead of using the helper.
             ASSERT_EQ(s.asked.size(), 1u);
             const auto* asked = std::get_if<rm::FindServerUuidForService>(&s.asked[0].delivery.message);
             ASSERT_TRUE(asked);
             EXPECT_EQ(asked->service_id, domain::ServiceId(12));
         }},
        {"server of a service: none", server_answers(std::nullopt), server_of_service, "ok:none"},
        {"server of a service: an Optional of the wrong kind", server_answers(domain::RemoteMessage()),
         server_of_service, "InvalidResponse", false},
        {"server of a service: no Optional", server_answers(std::nullopt, false), server_of_service,
         "InvalidResponse", false},
        {"server of a service offline", {}, server_of_service, offline},
        {"services of a server, as listed",
         answers<mr::GetServices>(domain::MidLevelResponse(rs::Services{{storage_service, output_service}})),
         services_of_server, "ok:storage;docout;", std::nullopt,
         [](const ProxyScript& s) {
             ASSERT_EQ(s.asked.size(), 1u);
             // The long wait, with the reconnect when it ends without an answer.
             ASSERT_TRUE(s.asked[0].timeout);
             // The wait is written out as 300 seconds rather than taken from the module's
             // constant, so changing the constant fails this case.
             EXPECT_EQ(s.asked[0].timeout->duration(), std::chrono::seconds(300));
             EXPECT_TRUE(s.asked[0].timeout->reconnect);
             const auto* request = asked<mr::GetServices>(s);
             ASSERT_TRUE(request);
             EXPECT_EQ(request->server_uuid, testing::test_client());
         }},
        // Logged under the server module's target (below).
        {"services: the wrong kind", answers<mr::GetServices>(domain::MidLevelResponse(rs::Boolean{true})),
         services_of_server, "InvalidResponse", false},
        {"services offline", {}, services_of_server, offline},
        {"output port: the last of two",
         answers<mr::FindOutputPortById>(domain::MidLevelResponse(rs::OutputPorts{{port("one", 1), port("two", 2)}})),
         output_port, "ok:two"},
        {"output port: none", answers<mr::FindOutputPortById>(domain::MidLevelResponse(rs::OutputPorts{})),
         output_port, "ok:none"},
        {"output port offline", {}, output_port, offline},
        {"storage work runs as a task of its own",
         [](ProxyScript& s) {
             // The reply wraps an empty intent result as a storage item, which is what makes the
             // item's kind Storage and the outcome "ok:storage".
             s.answer_message<domain::WorkItemToService>([](const domain::RemoteDelivery& asked) -> Answer {
                 return AskReply(domain::RemoteDelivery::reply(
                     asked, domain::RemoteMessage(done(storage_result(domain::IntentResult())))));
             });
         },
         storage_work, "ok:storage"},
    };
    run_cases(cases, storageutil::kLogTarget);
}

// The look-ups of the server and port modules log under their own targets.
TEST(StorageServerAndPortQueries, WrongAnswersAreLoggedUnderTheQuerysTarget) {
    // No case here sets the log flag, so the runner's default applies: the expected text
    // "InvalidResponse" requires the line under the target passed in. Together with the false in
    // the table above, this pins the line to one target.
    const std::vector<Case> server_cases{
        {"services: the wrong kind", answers<mr::GetServices>(domain::MidLevelResponse(rs::Ids{})),
         services_of_server, "InvalidResponse"},
    };
    run_cases(server_cases, serverutil::kLogTarget);
    const std::vector<Case> port_cases{
        {"output port: the wrong kind", answers<mr::FindOutputPortById>(domain::MidLevelResponse(rs::Ids{})),
         output_port, "InvalidResponse"},
    };
    run_cases(port_cases, portutil::kByIdLogTarget);
}

// The registration goes to the remoting actor itself, which refuses it while offline.
TEST(StorageServerAndPortQueries, TheRegistrationIsNotAnsweredOffline) {
    testing::test_client();
    std::string got;
    const int code = runtime::testing::run_system([&](runtime::System&) -> asio::awaitable<void> {
        std::vector<domain::ServiceId> ids{domain::ServiceId(12), domain::ServiceId(15)};
        got = describe(co_await serverutil::register_services(testing::test_client(), std::move(ids)));
    });
    EXPECT_EQ(code, 0);
    // The refusal comes from the inner layer of the reply: the actor took the message and reported
    // that it could not send it.
    EXPECT_EQ(got, "ChannelError(OfflineError)");
}

// The storage service's view of the same queries: their errors as the texts it reports.
TEST(StorageServerAndPortQueries, TheStorageServiceAsksThroughTheSameQueries) {
    // Three kinds of request are scripted and the status change is deliberately absent from them,
    // so one run shows a value, a server refusal and an offline error.
    auto script = std::make_shared<ProxyScript>();
    script->answer_midlevel<mr::FindStorageForService>(domain::MidLevelResponse(rs::Storages{{storage("own")}}));
    script->answer_midlevel<mr::AddDocument>(error_report("disk full"));
    script->answer_message<domain::WorkItemToService>([](const domain::RemoteDelivery& asked) -> Answer {
        // An empty done item is enough, as nobody reads the result of the delete.
        return AskReply(domain::RemoteDelivery::reply(asked, domain::RemoteMessage(done(domain::DoneItem()))));
    });
    const auto document = commons::Uuid::new_v4();
    std::vector<std::string> got;
    const int code = testing::run_with_proxy(script, [&](runtime::Addr<testing::FakeProxy>) -> asio::awaitable<void> {
        auto queries = storage_queries();
        auto found = co_await queries->find_storage_for_service(domain::ServiceId(12));
        // Both an error and an empty result become "?", so the name is read only when a storage is
        // really there.
        got.push_back(found && *found ? (*found)->name : "?");
        auto added = co_await queries->add_document(samples::sample_document(), commons::Uuid::new_v4());
        got.push_back(added ? "ok" : added.error().text);
        auto status = co_await queries->set_document_status(document, domain::DocumentStatus::Stored);
        // The text here is the display form, "Channel is offline", where the tables above see the
        // debug form, "ChannelError(OfflineError)", for the same condition.
        got.push_back(status ? "ok" : status.error().text);
        // Returns before the request has reached the proxy. The loop below lets the queue turn up
        // to 100 times until the fourth delivery shows up; if it never does, the loop ends and the
        // size check fails instead of the test hanging.
        queries->request_temporary_delete(domain::ServiceId(40), document);
        // The delete runs on its own; the stand-in has it once the queue has turned.
        for (int i = 0; i < 100 && script->asked.size() < 4; ++i) co_await runtime::testing::settle(co_await asio::this_coro::executor);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(got, (std::vector<std::string>{"own", "disk full", "Channel is offline"}));
    // The deliveries are the look-up, the added document, the status change and the delete, in
    // that order, so the delete is at index 3. The assertion also guards that access.
    ASSERT_EQ(script->asked.size(), 4u);
    const auto* work = std::get_if<domain::WorkItemToService>(&script->asked[3].delivery.message);
    ASSERT_TRUE(work);
    EXPECT_EQ(work->service_id, domain::ServiceId(40));
    // A work item without an intent gives null, which must be ruled out before the variant is
    // examined.
    const auto* intent = work->work_item.intent() ? std::get_if<domain::DeleteTemporaryDocumentIntent>(work->work_item.intent())
                                                  : nullptr;
    ASSERT_TRUE(intent);
    EXPECT_EQ(intent->document_id, document);
}

// ---- triggers ------------------------------------------------------------------------------------------

TEST(TriggerQueries, FetchesFileTheListAndSwitchingOffSavesTheFoundTrigger) {
    const auto two = samples::sample_triggers().triggers;  // ids 3 and 4, both of account 42
    auto other_account = two;
    // Only the second trigger moves to account 9. A save under account 9 thus proves that the
    // account came from the last found trigger and not from the first one, which stays with 42.
    other_account[1].account_id = domain::AccountId(9);
    // A separate case type is needed because these queries are judged by the offline cache as well
    // as by their outcome. Unlike in Case, the log flag is not derived from the expected text, so
    // a case that expects the line must set it.
    struct TriggerCase {
        std::string name;
        std::function<void(ProxyScript&)> rows;
        bool disable;            // else: fetch the triggers of account 42
        std::string expected;    // the outcome
        std::string cached;      // fetch: what the cache holds for "42" afterwards ("-": nothing)
        bool logs_invalid = false;
        std::function<void(const ProxyScript&)> check{};
    };
    const std::vector<TriggerCase> cases{
        {"fetch: the list as the server ordered it",
         answers<mr::RetrieveTriggers>(domain::MidLevelResponse(rs::Triggers{two})), false, "ok:3,4,", "3,4,", false,
         [](const ProxyScript& s) {
             const auto* request = asked<mr::RetrieveTriggers>(s);
             ASSERT_TRUE(request);
             EXPECT_EQ(request->account_id, domain::AccountId(42));
             EXPECT_EQ(request->trigger_type, domain::TriggerType::Automation);
         }},
        {"fetch: no triggers caches the empty list",
         answers<mr::RetrieveTriggers>(domain::MidLevelResponse(rs::Triggers{})), false, "ok:", ""},
        {"fetch: the wrong kind caches nothing",
         answers<mr::RetrieveTriggers>(domain::MidLevelResponse(rs::Documents{})), false, "InvalidResponse", "-",
         true},
        {"fetch offline without an offline answer caches nothing", {}, false, "ChannelError(OfflineError)", "-"},
        {"switch off: the last found, under its own account",
         [&](ProxyScript& s) {
             // The captured lists are locals of this test, which is safe to rely on because the
             // cases run before it ends.
             s.answer_midlevel<mr::FindTriggerById>(domain::MidLevelResponse(rs::Triggers{other_account}));
             s.answer_midlevel<mr::SaveTrigger>(domain::MidLevelResponse(rs::Triggers{}));
         },
         true, "ok", "-", false,
         [](const ProxyScript& s) {
             // Index 0 must be the look-up and index 1 the save; a swapped order makes the helper
             // return null for the type asked.
             const auto* find = asked<mr::FindTriggerById>(s, 0);
             ASSERT_TRUE(find);
             EXPECT_EQ(find->trigger_id, domain::TriggerId(4));
             const auto* save = asked<mr::SaveTrigger>(s, 1);
             ASSERT_TRUE(save);
             // The query was given just a trigger id, so this account can only stem from the
             // answer to the look-up.
             EXPECT_EQ(save->account_id, domain::AccountId(9));
             EXPECT_EQ(save->trigger.id, domain::TriggerId(4));
             EXPECT_FALSE(save->trigger.active);
         }},
        {"switch off: nothing found saves nothing",
         answers<mr::FindTriggerById>(domain::MidLevelResponse(rs::Triggers{})), true, "ok", "-", false,
         [](const ProxyScript& s) { EXPECT_EQ(s.midlevel_requests().size(), 1u); }},
        {"switch off: the save refused by the server",
         [&](ProxyScript& s) {
             s.answer_midlevel<mr::FindTriggerById>(domain::MidLevelResponse(rs::Triggers{two}));
             // The server's text ends up quoted inside the debug form, giving
             // RequestFailed("locked").
             s.answer_midlevel<mr::SaveTrigger>(error_report("locked"));
         },
         true, "RequestFailed(\"locked\")", "-"},
        {"switch off: the wrong kind", answers<mr::FindTriggerById>(domain::MidLevelResponse(rs::Boolean{true})),
         true, "InvalidResponse", "-", true},
        {"switch off offline", {}, true, "ChannelError(OfflineError)", "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // Each case gets its own directory, so a list filed by an earlier case cannot turn up in a
        // later one.
        commons::testing::TempDir dir{"triggerutil"};
        auto script = std::make_shared<ProxyScript>();
        if (c.rows) c.rows(*script);
        std::string got;
        std::string cached;
        const int code = testing::run_with_proxy(script, [&](runtime::Addr<testing::FakeProxy>) -> asio::awaitable<void> {
            auto& system = runtime::System::current();
            // The cache has to run inside this system and be registered before the query starts,
            // since the trigger queries are given no handle to it.
            auto cache = system.arbiter().start(actor::offlinecache::OfflineCache(dir / "data", true));
            EXPECT_TRUE(system.registry().set(cache));
            auto context = new_event_context();
            if (c.disable) {
                got = describe(co_await triggerutil::disable_trigger(context, domain::TriggerId(4)));
            } else {
                auto fetched =
                    co_await triggerutil::retrieve_triggers(context, domain::AccountId(42), domain::TriggerType::Automation);
                got = describe(fetched, [](const std::vector<domain::Trigger>& list) {
                    std::string ids;
                    for (const auto& t : list) ids += std::to_string(t.id.value) + ",";
                    return ids;
                });
            }
            // The filing went in before this look-up, in mailbox order.
            auto find = cache.send(actor::offlinecache::FindCacheEntry{
                actor::offlinecache::CacheIndex(actor::offlinecache::EntryType::TriggerResponse, "42")});
            // The cache takes messages one at a time, so this answer already reflects anything the
            // query sent it earlier.
            auto found = co_await std::move(find);
            // The dash means no entry at all, which differs from the empty text left by an entry
            // with an empty list.
            cached = "-";
            // Three layers are tested from the outside in: whether the actor answered, whether the
            // look-up succeeded, and whether an entry exists. Only then may the entry be
            // dereferenced.
            if (found && *found && **found) {
                const auto* list = std::get_if<actor::offlinecache::TriggerResponse>(&***found);
                // The coroutine form is required, because the plain assertion leaves with a return
                // statement, which a coroutine may not contain.
                CO_ASSERT_TRUE(list);
                // Clearing drops the dash, so a cached list without triggers compares equal to "",
                // while ids 3 and 4 give "3,4,".
                cached.clear();
                for (const auto& t : list->triggers) cached += std::to_string(t.id.value) + ",";
            }
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(cached, c.cached);
        const auto lines = log.lines_of(triggerutil::kLogTarget);
        // The comparison works both ways: a missing line fails a case that expects it, and an
        // unexpected one fails all the others.
        EXPECT_EQ(std::find(lines.begin(), lines.end(),
                            std::string("error|Invalid response!")) != lines.end(),
                  c.logs_invalid);
        // Runs after the system has stopped, when the list of recorded requests is complete.
        if (c.check) c.check(*script);
    }
}

}  // namespace
}  // namespace morvik::midlevel
