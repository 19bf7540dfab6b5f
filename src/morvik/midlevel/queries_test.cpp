// The document, storage, server, port and trigger queries, one table per family against the stand-in proxy:
// the request each sends, and what it makes of each kind of answer (the expected one, lists of two and of
// none, the wrong kind, the server's error report, and the offline refusal the proxy gives when it has no
// offline answer).
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "morvik/actor/offlinecache.h"
#include "morvik/midlevel/documentutil.h"
#include "morvik/midlevel/portutil_by_id.h"
#include "morvik/midlevel/serverutil.h"
#include "morvik/midlevel/storage_queries.h"
#include "morvik/midlevel/storageutil.h"
#include "morvik/midlevel/test_support.h"
#include "morvik/midlevel/triggerutil.h"
#include "morvik/offlinecache/test_support.h"

namespace morvik::midlevel {
namespace {
namespace asio = boost::asio;
namespace mr = domain::midlevel_request;
namespace rs = domain::midlevel_response;
namespace rm = domain::remote_message;
namespace samples = morvik::offlinecache::testing;
using commons::testing::LogCapture;
using testing::Answer;
using testing::AskReply;
using testing::ProxyScript;

// What a query came to: "ok", "ok:<what it returned>", or the error's debug text.
std::string describe(const MidLevelResult<void>& result) {
    return result ? "ok" : result.error().debug_text();
}
template <class T, class F>
std::string describe(const MidLevelResult<T>& result, F what) {
    return result ? "ok:" + what(*result) : result.error().debug_text();
}
template <class T, class F>
std::string describe_optional(const MidLevelResult<std::optional<T>>& result, F what) {
    return describe(result, [&](const std::optional<T>& value) { return value ? what(*value) : std::string("none"); });
}

domain::MidLevelResponse error_report(std::string text) {
    rs::Other other;
    other.value.set_error().error = std::move(text);
    return domain::MidLevelResponse(std::move(other));
}

domain::Document named_document(const std::string& name) {
    auto document = samples::sample_document();
    document.document_name = name;
    return document;
}

domain::TagGroup group(const std::string& name) {
    return domain::TagGroup{name, {domain::Tag{"sales", domain::TagType::Department, 0, 0}}, 1};
}

domain::Storage storage(const std::string& name) {
    domain::Storage s;
    s.name = name;
    s.uuid = commons::Uuid::new_v4();
    return s;
}

domain::OutputPort port(const std::string& name, std::int32_t id) {
    auto p = samples::sample_output_port(name);
    p.id = domain::OutputPortId(id);
    return p;
}

domain::WorkerDoneWork done(domain::DoneItem item) {
    return domain::WorkerDoneWork{std::move(item), {}};
}

domain::DoneItem storage_result(domain::IntentResult result) {
    return domain::DoneItem::storage(domain::DoneResult(std::move(result)));
}

struct Case {
    std::string name;
    std::function<void(ProxyScript&)> rows;
    std::function<asio::awaitable<std::string>(EventContextPtr)> run;
    std::string expected;
    // Whether "Invalid response!" is logged under the family's target; by default exactly for InvalidResponse.
    std::optional<bool> logs_invalid{};
    // Checks of what was asked.
    std::function<void(const ProxyScript&)> check{};
};

void run_cases(const std::vector<Case>& cases, std::string_view target) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        auto script = std::make_shared<ProxyScript>();
        if (c.rows) c.rows(*script);
        std::string got;
        const int code = testing::run_with_proxy(script, [&](runtime::Addr<testing::FakeProxy>) -> asio::awaitable<void> {
            got = co_await c.run(new_event_context());
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(got, c.expected);
        const auto lines = log.lines_of(target);
        const bool logged = std::find(lines.begin(), lines.end(), std::string("error|Invalid response!")) !=
                            lines.end();
        EXPECT_EQ(logged, c.logs_invalid.value_or(c.expected == "InvalidResponse"));
        // Every request carries a context of this client.
        for (const auto& request : script->midlevel_requests()) {
            ASSERT_TRUE(request.event_context);
            EXPECT_EQ(request.event_context->server_id, testing::test_client().to_string());
        }
        if (c.check) c.check(*script);
    }
}

template <class Request>
std::function<void(ProxyScript&)> answers(domain::MidLevelResponse response) {
    return [response](ProxyScript& s) { s.answer_midlevel<Request>(response); };
}

template <class Request>
const Request* asked(const ProxyScript& script, std::size_t at = 0) {
    const auto requests = script.midlevel_requests();
    static thread_local std::vector<domain::MidLevelRequest> kept;
    kept = requests;
    if (at >= kept.size()) return nullptr;
    return std::get_if<Request>(&kept[at].request_type);
}

// ---- documents ---------------------------------------------------------------------------------------

asio::awaitable<std::string> save(EventContextPtr context) {
    co_return describe(co_await documentutil::save_document(context, named_document("a")));
}
asio::awaitable<std::string> add(EventContextPtr context) {
    const auto storage_id = *commons::Uuid::parse("11111111-2222-4333-8444-555555555555");
    co_return describe(co_await documentutil::add_document(context, named_document("a"), storage_id));
}
asio::awaitable<std::string> set_status(EventContextPtr context) {
    const auto uuid = commons::Uuid::new_v4();
    co_return describe(co_await documentutil::set_document_status(context, uuid, domain::DocumentStatus::Printed));
}
asio::awaitable<std::string> find_document(EventContextPtr context) {
    const auto uuid = commons::Uuid::new_v4();
    auto found = co_await documentutil::find_document_by_uuid(context, uuid, true);
    co_return describe_optional(found, [](const domain::Document& d) { return d.document_name; });
}
asio::awaitable<std::string> tag_group(EventContextPtr context) {
    std::vector<domain::Tag> tags{domain::Tag{"sales", domain::TagType::Department, 0, 0}};
    auto created = co_await documentutil::create_tag_group(context, std::move(tags));
    co_return describe_optional(created, [](const domain::TagGroup& g) { return g.name; });
}
asio::awaitable<std::string> document_uri(EventContextPtr context) {
    const auto uuid = commons::Uuid::new_v4();
    auto uri = co_await documentutil::get_document_uri(context, domain::AccountId(5), uuid, domain::ServiceId(12));
    co_return describe(uri, [](const std::string& text) { return text; });
}

TEST(DocumentQueries, EachQueryAgainstEachKindOfAnswer) {
    const auto offline = std::string("ChannelError(OfflineError)");
    const auto documents = [](std::vector<std::string> names) {
        rs::Documents list;
        for (const auto& name : names) list.documents.push_back(named_document(name));
        return domain::MidLevelResponse(list);
    };
    const auto uri_done = [](domain::DoneItem item) {
        return [item](ProxyScript& s) {
            s.answer_message<domain::WorkItemToService>([item](const domain::RemoteDelivery& asked) -> Answer {
                return AskReply(domain::RemoteDelivery::reply(asked, domain::RemoteMessage(done(item))));
            });
        };
    };
    const std::vector<Case> cases{
        {"save answered with the document", answers<mr::SaveDocument>(documents({"a"})), save, "ok"},
        {"save answered with the server's error report", answers<mr::SaveDocument>(error_report("disk full")), save,
         "RequestFailed(\"disk full\")"},
        {"save answered false", answers<mr::SaveDocument>(domain::MidLevelResponse(rs::Boolean{false})), save,
         "RequestFailed(\"Request was not carried out\")"},
        {"save offline without an offline answer", {}, save, offline},
        {"add answered with the document", answers<mr::AddDocument>(documents({"a"})), add, "ok",
         std::nullopt,
         [](const ProxyScript& s) {
             const auto* request = asked<mr::AddDocument>(s);
             ASSERT_TRUE(request);
             // The storage details name the given storage, whatever the document had.
             ASSERT_TRUE(request->document.storage_details);
             EXPECT_EQ(request->document.storage_details->primary_storage_id.to_string(),
                       "11111111-2222-4333-8444-555555555555");
             EXPECT_EQ(request->provider_id, domain::ProviderId(0));
         }},
        {"add answered with the server's error report", answers<mr::AddDocument>(error_report("no such account")),
         add, "RequestFailed(\"no such account\")"},
        {"status set", answers<mr::SetDocumentStatus>(domain::MidLevelResponse(rs::Boolean{true})), set_status, "ok",
         std::nullopt,
         [](const ProxyScript& s) {
             const auto* request = asked<mr::SetDocumentStatus>(s);
             ASSERT_TRUE(request);
             EXPECT_EQ(request->status, domain::DocumentStatus::Printed);
         }},
        {"status refused", answers<mr::SetDocumentStatus>(domain::MidLevelResponse(rs::Boolean{false})), set_status,
         "RequestFailed(\"Request was not carried out\")"},
        {"find: the last of two", answers<mr::FindDocumentByUuid>(documents({"first", "second"})), find_document,
         "ok:second", std::nullopt,
         [](const ProxyScript& s) {
             const auto* request = asked<mr::FindDocumentByUuid>(s);
             ASSERT_TRUE(request);
             EXPECT_TRUE(request->only_active);
         }},
        {"find: none", answers<mr::FindDocumentByUuid>(documents({})), find_document, "ok:none"},
        {"find: the wrong kind", answers<mr::FindDocumentByUuid>(domain::MidLevelResponse(rs::Triggers{})),
         find_document, "InvalidResponse"},
        {"find: the server's error report", answers<mr::FindDocumentByUuid>(error_report("boom")), find_document,
         "InvalidResponse"},
        {"find offline without an offline answer", {}, find_document, offline},
        {"tag group: the last of two",
         answers<mr::CreateTagGroup>(domain::MidLevelResponse(rs::TagGroups{{group("one"), group("two")}})), tag_group,
         "ok:two"},
        {"tag group: none", answers<mr::CreateTagGroup>(domain::MidLevelResponse(rs::TagGroups{})), tag_group,
         "ok:none"},
        {"tag group: the wrong kind", answers<mr::CreateTagGroup>(domain::MidLevelResponse(rs::Boolean{true})),
         tag_group, "InvalidResponse"},
        {"uri from the storage service",
         uri_done(storage_result(domain::IntentResult(domain::GetDocumentUriIntentResult{"file:///docs/a%20b"}))),
         document_uri, "ok:file:///docs/a%20b", std::nullopt,
         [](const ProxyScript& s) {
             ASSERT_EQ(s.asked.size(), 1u);
             const auto* work = std::get_if<domain::WorkItemToService>(&s.asked[0].delivery.message);
             ASSERT_TRUE(work);
             EXPECT_EQ(work->service_id, domain::ServiceId(12));
             ASSERT_TRUE(work->work_item.intent());
             const auto* intent = std::get_if<domain::GetDocumentUriIntent>(work->work_item.intent());
             ASSERT_TRUE(intent);
             EXPECT_EQ(intent->account_id, domain::AccountId(5));
         }},
        // A wrong done item is no look-up answer: no log line.
        {"uri: the storage service's status",
         uri_done(domain::DoneItem::storage(domain::DoneResult(domain::WorkItemStatus{}))), document_uri,
         "InvalidResponse", false},
        {"uri: a document-output done item",
         uri_done(domain::DoneItem::document_output(
             domain::DoneResult(domain::IntentResult(domain::GetDocumentUriIntentResult{"x"})))),
         document_uri, "InvalidResponse", false},
        {"uri offline", {}, document_uri, offline},
    };
    run_cases(cases, documentutil::kLogTarget);
}

TEST(DocumentQueries, APrintedCopyIsSavedAsANewRecordAndGetsItsPort) {
    struct Case {
        std::string name;
        bool grayscale;
        std::string configuration;
        std::int32_t copies;
        std::int32_t total, colour;  // what the copy files
    };
    const auto config = [](bool mono) {
        return fmt::format(R"({{"protocol":0,"outputType":2,"reverseFinisher":false,"printUrl":"",)"
                           R"("deviceSerial":"SN-1","monoDevice":{}}})",
                           mono);
    };
    const std::vector<Case> cases{
        {"colour on a mono device, two copies", false, config(true), 2, 6, 0},
        {"colour, configuration not JSON, two copies", false, "not json", 2, 6, 4},
        // A configuration that does not read as printer settings says nothing about the device.
        {"colour, configuration incomplete, two copies", false, R"({"monoDevice":true})", 2, 6, 4},
        {"grey job on a colour device, one copy", true, config(false), 1, 3, 0},
        {"colour on a colour device, no copies given", false, config(false), 0, 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = samples::sample_document();
        document.document_details->total_pages = 3;
        document.document_details->color_pages = 2;
        document.document_details->copies = c.copies;
        document.document_details->grayscale = c.grayscale;
        auto printer = port("printer", 7);
        printer.configuration = c.configuration;
        auto script = std::make_shared<ProxyScript>();
        script->answer_midlevel<mr::SaveDocument>(domain::MidLevelResponse(rs::Documents{}));
        script->answer_midlevel<mr::SetDocumentOutputPort>(domain::MidLevelResponse(rs::Boolean{true}));
        std::string got;
        EXPECT_EQ(testing::run_with_proxy(script,
                                          [&](runtime::Addr<testing::FakeProxy>) -> asio::awaitable<void> {
                                              got = describe(co_await documentutil::record_printed_copy(
                                                  new_event_context(), document, printer));
                                          }),
                  0);
        EXPECT_EQ(got, "ok");
        const auto requests = script->midlevel_requests();
        ASSERT_EQ(requests.size(), 2u);
        const auto* saved = std::get_if<mr::SaveDocument>(&requests[0].request_type);
        const auto* ported = std::get_if<mr::SetDocumentOutputPort>(&requests[1].request_type);
        ASSERT_TRUE(saved && ported);
        EXPECT_NE(saved->document.uuid, document.uuid);
        EXPECT_EQ(saved->document.status, domain::DocumentStatus::Printed);
        EXPECT_EQ(saved->document.document_details->total_pages, c.total);
        EXPECT_EQ(saved->document.document_details->color_pages, c.colour);
        EXPECT_EQ(ported->uuid, saved->document.uuid);
        EXPECT_EQ(ported->output_port, printer);
        // Both requests of the one piece of work carry one trace.
        EXPECT_EQ(requests[0].event_context, requests[1].event_context);
    }
    // A copy the server would not save gets no port.
    auto script = std::make_shared<ProxyScript>();
    script->answer_midlevel<mr::SaveDocument>(error_report("read-only"));
    std::string got;
    EXPECT_EQ(testing::run_with_proxy(script,
                                      [&](runtime::Addr<testing::FakeProxy>) -> asio::awaitable<void> {
                                          got = describe(co_await documentutil::record_printed_copy(
                                              new_event_context(), samples::sample_document(), port("p", 1)));
                                      }),
              0);
    EXPECT_EQ(got, "RequestFailed(\"read-only\")");
    EXPECT_EQ(script->midlevel_requests().size(), 1u);
}

// ---- storage, servers, output ports --------------------------------------------------------------------

asio::awaitable<std::string> storage_of_service(EventContextPtr) {
    auto found = co_await storageutil::find_storage_for_service(domain::ServiceId(12));
    co_return describe_optional(found, [](const domain::Storage& s) { return s.name; });
}
asio::awaitable<std::string> service_of_document(EventContextPtr) {
    const auto uuid = commons::Uuid::new_v4();
    auto found = co_await storageutil::find_storage_service_for_document(uuid);
    co_return describe_optional(found, [](const domain::ServiceId& id) { return std::to_string(id.value); });
}
asio::awaitable<std::string> server_of_service(EventContextPtr) {
    auto found = co_await serverutil::find_server_uuid_for_service(domain::ServiceId(12));
    co_return describe_optional(found, [](const commons::Uuid& uuid) { return uuid.to_string(); });
}
asio::awaitable<std::string> services_of_server(EventContextPtr) {
    const auto client = testing::test_client();
    auto found = co_await serverutil::get_services(client);
    co_return describe(found, [](const std::vector<domain::Service>& list) {
        std::string names;
        for (const auto& s : list) names += s.name + ";";
        return names;
    });
}
asio::awaitable<std::string> output_port(EventContextPtr) {
    auto found = co_await portutil::find_output_port_by_id(domain::OutputPortId(7));
    co_return describe_optional(found, [](const domain::OutputPort& p) { return p.port_name; });
}
asio::awaitable<std::string> storage_work(EventContextPtr context) {
    auto item = domain::WorkItem::storage(domain::Intent(domain::GetDocumentUriIntent{domain::AccountId(5), {}}));
    auto handle = storageutil::submit_storage_work(context, domain::ServiceId(12), std::move(item));
    auto joined = co_await std::move(handle).join();
    if (!joined) co_return std::string("join failed");
    co_return describe(*joined, [](const domain::WorkerDoneWork& w) {
        return std::string(w.done_item.kind() == domain::DoneItem::Kind::Storage ? "storage" : "other");
    });
}

std::function<void(ProxyScript&)> server_answers(std::optional<domain::RemoteMessage> inner, bool optional = true) {
    return [inner, optional](ProxyScript& s) {
        s.answer_message<rm::FindServerUuidForService>([inner, optional](const domain::RemoteDelivery& asked) -> Answer {
            domain::RemoteMessage message;
            if (!optional) message = domain::MidLevelResponse(rs::Ids{});
            else if (inner) message = rm::Optional{wire::Box<domain::RemoteMessage>(*inner)};
            else message = rm::Optional{};
            return AskReply(domain::RemoteDelivery::reply(asked, message));
        });
    };
}

TEST(StorageServerAndPortQueries, EachQueryAgainstEachKindOfAnswer) {
    const auto offline = std::string("ChannelError(OfflineError)");
    const auto server = *commons::Uuid::parse("9a4f2c1e-0000-4000-8000-00000000abcd");
    domain::Service storage_service;
    storage_service.name = "storage";
    domain::Service output_service;
    output_service.name = "docout";
    // What the proxy answers offline for the storage look-ups: the dummy storage, the service -10.
    domain::Storage offline_storage;
    offline_storage.name = "offline storage";
    const std::vector<Case> cases{
        {"storage: the last of two",
         answers<mr::FindStorageForService>(domain::MidLevelResponse(rs::Storages{{storage("a"), storage("b")}})),
         storage_of_service, "ok:b", std::nullopt,
         [](const ProxyScript& s) {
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
    EXPECT_EQ(got, "ChannelError(OfflineError)");
}

// The storage service's view of the same queries: their errors as the texts it reports.
TEST(StorageServerAndPortQueries, TheStorageServiceAsksThroughTheSameQueries) {
    auto script = std::make_shared<ProxyScript>();
    script->answer_midlevel<mr::FindStorageForService>(domain::MidLevelResponse(rs::Storages{{storage("own")}}));
    script->answer_midlevel<mr::AddDocument>(error_report("disk full"));
    script->answer_message<domain::WorkItemToService>([](const domain::RemoteDelivery& asked) -> Answer {
        return AskReply(domain::RemoteDelivery::reply(asked, domain::RemoteMessage(done(domain::DoneItem()))));
    });
    const auto document = commons::Uuid::new_v4();
    std::vector<std::string> got;
    const int code = testing::run_with_proxy(script, [&](runtime::Addr<testing::FakeProxy>) -> asio::awaitable<void> {
        auto queries = storage_queries();
        auto found = co_await queries->find_storage_for_service(domain::ServiceId(12));
        got.push_back(found && *found ? (*found)->name : "?");
        auto added = co_await queries->add_document(samples::sample_document(), commons::Uuid::new_v4());
        got.push_back(added ? "ok" : added.error());
        auto status = co_await queries->set_document_status(document, domain::DocumentStatus::Stored);
        got.push_back(status ? "ok" : status.error());
        queries->request_temporary_delete(domain::ServiceId(40), document);
        // The delete runs on its own; the stand-in has it once the queue has turned.
        for (int i = 0; i < 100 && script->asked.size() < 4; ++i) co_await runtime::testing::settle(co_await asio::this_coro::executor);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(got, (std::vector<std::string>{"own", "disk full", "Channel is offline"}));
    ASSERT_EQ(script->asked.size(), 4u);
    const auto* work = std::get_if<domain::WorkItemToService>(&script->asked[3].delivery.message);
    ASSERT_TRUE(work);
    EXPECT_EQ(work->service_id, domain::ServiceId(40));
    const auto* intent = work->work_item.intent() ? std::get_if<domain::DeleteTemporaryDocumentIntent>(work->work_item.intent())
                                                  : nullptr;
    ASSERT_TRUE(intent);
    EXPECT_EQ(intent->document_id, document);
}

// ---- triggers ------------------------------------------------------------------------------------------

TEST(TriggerQueries, FetchesFileTheListAndSwitchingOffSavesTheFoundTrigger) {
    const auto two = samples::sample_triggers().triggers;  // ids 3 and 4, both of account 42
    auto other_account = two;
    other_account[1].account_id = domain::AccountId(9);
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
             s.answer_midlevel<mr::FindTriggerById>(domain::MidLevelResponse(rs::Triggers{other_account}));
             s.answer_midlevel<mr::SaveTrigger>(domain::MidLevelResponse(rs::Triggers{}));
         },
         true, "ok", "-", false,
         [](const ProxyScript& s) {
             const auto* find = asked<mr::FindTriggerById>(s, 0);
             ASSERT_TRUE(find);
             EXPECT_EQ(find->trigger_id, domain::TriggerId(4));
             const auto* save = asked<mr::SaveTrigger>(s, 1);
             ASSERT_TRUE(save);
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
        commons::testing::TempDir dir{"triggerutil"};
        auto script = std::make_shared<ProxyScript>();
        if (c.rows) c.rows(*script);
        std::string got;
        std::string cached;
        const int code = testing::run_with_proxy(script, [&](runtime::Addr<testing::FakeProxy>) -> asio::awaitable<void> {
            auto& system = runtime::System::current();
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
            auto found = co_await std::move(find);
            cached = "-";
            if (found && *found && **found) {
                const auto* list = std::get_if<actor::offlinecache::TriggerResponse>(&***found);
                CO_ASSERT_TRUE(list);
                cached.clear();
                for (const auto& t : list->triggers) cached += std::to_string(t.id.value) + ",";
            }
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(cached, c.cached);
        const auto lines = log.lines_of(triggerutil::kLogTarget);
        EXPECT_EQ(std::find(lines.begin(), lines.end(),
                            std::string("error|Invalid response!")) != lines.end(),
                  c.logs_invalid);
        if (c.check) c.check(*script);
    }
}

}  // namespace
}  // namespace morvik::midlevel
