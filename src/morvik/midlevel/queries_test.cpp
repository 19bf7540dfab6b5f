// The document queries against the stand-in proxy: the request each sends, and what it makes of each kind
// of answer (the expected one, lists of two and of none, the wrong kind, the server's error report, and the
// offline refusal the proxy gives when it has no offline answer). The storage, server, port and trigger
// queries are in storage_queries_test.cpp.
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

// ---- documents ---------------------------------------------------------------------------------------

asio::awaitable<std::string> save(EventContextPtr context) {
    // Like the helpers below, runs one query with fixed arguments and folds its result into text,
    // such as "ok", "ok:second", "ok:none" or the error's debug text, so that one table can
    // compare them all.
    co_return describe(co_await documentutil::save_document(context, named_document("a")));
}
asio::awaitable<std::string> add(EventContextPtr context) {
    // The same UUID is expected in the request by the add case of the table; the two texts have to
    // change together.
    const auto storage_id = *commons::Uuid::parse("11111111-2222-4333-8444-555555555555");
    co_return describe(co_await documentutil::add_document(context, named_document("a"), storage_id));
}
asio::awaitable<std::string> set_status(EventContextPtr context) {
    // A random UUID is enough here, as no case looks at it.
    const auto uuid = commons::Uuid::new_v4();
    co_return describe(co_await documentutil::set_document_status(context, uuid, domain::DocumentStatus::Printed));
}
asio::awaitable<std::string> find_document(EventContextPtr context) {
    const auto uuid = commons::Uuid::new_v4();
    // The true comes back as only_active in the request, which the "last of two" case checks.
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
    // Account 5 and service 12 are checked again in the case where the storage service gives the
    // URI.
    auto uri = co_await documentutil::get_document_uri(context, domain::AccountId(5), uuid, domain::ServiceId(12));
    co_return describe(uri, [](const std::string& text) { return text; });
}

// Each row names the scripted answer, the helper to run and the text expected from it. Where
// given, the fifth entry concerns the log line and the sixth checks the request that was sent. An
// empty script stands for the proxy's offline refusal.
TEST(DocumentQueries, EachQueryAgainstEachKindOfAnswer) {
    const auto offline = std::string("ChannelError(OfflineError)");
    // Builds a Documents answer with one document for each name; an empty list of names gives the
    // answer that found nothing.
    const auto documents = [](std::vector<std::string> names) {
        rs::Documents list;
        for (const auto& name : names) list.documents.push_back(named_document(name));
        return domain::MidLevelResponse(list);
    };
    // Scripts the storage service's side: the done item goes back as the reply to the very
    // delivery that asked. Both lambdas capture the item by value, because the answer is given
    // long after uri_done has returned.
    const auto uri_done = [](domain::DoneItem item) {
        return [item](ProxyScript& s) {
            s.answer_message<domain::WorkItemToService>([item](const domain::RemoteDelivery& asked) -> Answer {
                return AskReply(domain::RemoteDelivery::reply(asked, domain::RemoteMessage(done(item))));
            });
        };
    };
    // The same answer reads differently by query: an error report makes save and add fail with the
    // server's text, while find_document calls it InvalidResponse. A Boolean false makes save and
    // set_status fail with a fixed text.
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
             // The pointer is null when no such request was recorded, so the assertion has to come
             // before it is used.
             const auto* request = asked<mr::AddDocument>(s);
             ASSERT_TRUE(request);
             // The storage details name the given storage, whatever the document had.
             ASSERT_TRUE(request->document.storage_details);
             EXPECT_EQ(request->document.storage_details->primary_storage_id.to_string(),
                       "11111111-2222-4333-8444-555555555555");
             // The query is given no provider, and the request then carries provider id 0.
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
             // Exactly one message may go out, and it is a work item addressed to the service
             // rather than a mid-level request.
             ASSERT_EQ(s.asked.size(), 1u);
             const auto* work = std::get_if<domain::WorkItemToService>(&s.asked[0].delivery.message);
             ASSERT_TRUE(work);
             EXPECT_EQ(work->service_id, domain::ServiceId(12));
             // The work item has to hold an intent, and one of the URI kind, before its account
             // can be compared.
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

// Records a printed copy of a three-page document, two pages of it in colour, and checks the two
// requests this takes: the save of a new record, then the output port set on that record. The page
// counts are multiplied by the copies, and the colour count drops to 0 when the job is grey or the
// device is mono.
TEST(DocumentQueries, APrintedCopyIsSavedAsANewRecordAndGetsItsPort) {
    struct Case {
        std::string name;
        bool grayscale;
        std::string configuration;
        std::int32_t copies;
        std::int32_t total, colour;  // what the copy files
    };
    // Doubled braces come out of fmt::format as single ones, and the bool is written as true or
    // false, so the result is a JSON object whose one varying member is monoDevice.
    const auto config = [](bool mono) {
        return fmt::format(R"({{"protocol":0,"outputType":2,"reverseFinisher":false,"printUrl":"",)"
                           R"("deviceSerial":"SN-1","monoDevice":{}}})",
                           mono);
    };
    // Two copies of 3 pages give 6 in total, and 2 colour pages give 4 unless the device is known
    // to be mono. No copies given counts as one, hence 3 and 2 in the last row. Text that cannot
    // be read as settings leaves the colour count alone.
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
        // A fresh sample for each case, since the lines below change its details.
        auto document = samples::sample_document();
        document.document_details->total_pages = 3;
        document.document_details->color_pages = 2;
        document.document_details->copies = c.copies;
        document.document_details->grayscale = c.grayscale;
        auto printer = port("printer", 7);
        printer.configuration = c.configuration;
        // A new script for each case keeps the request count below to this case alone.
        auto script = std::make_shared<ProxyScript>();
        // An empty list of documents is accepted as a successful save; the port is set only after
        // it.
        script->answer_midlevel<mr::SaveDocument>(domain::MidLevelResponse(rs::Documents{}));
        script->answer_midlevel<mr::SetDocumentOutputPort>(domain::MidLevelResponse(rs::Boolean{true}));
        std::string got;
        // The coroutine writes to got by reference, and got is read after run_with_proxy has
        // returned.
        EXPECT_EQ(testing::run_with_proxy(script,
                                          [&](runtime::Addr<testing::FakeProxy>) -> asio::awaitable<void> {
                                              got = describe(co_await documentutil::record_printed_copy(
                                                  new_event_context(), document, printer));
                                          }),
                  0);
        EXPECT_EQ(got, "ok");
        const auto requests = script->midlevel_requests();
        // Stops the case before the two requests are indexed.
        ASSERT_EQ(requests.size(), 2u);
        // The positions check the order as well: if the port were set before the save, both
        // pointers would be null.
        const auto* saved = std::get_if<mr::SaveDocument>(&requests[0].request_type);
        const auto* ported = std::get_if<mr::SetDocumentOutputPort>(&requests[1].request_type);
        ASSERT_TRUE(saved && ported);
        // The copy has a UUID of its own, so saving it does not replace the record of the original
        // document.
        EXPECT_NE(saved->document.uuid, document.uuid);
        EXPECT_EQ(saved->document.status, domain::DocumentStatus::Printed);
        EXPECT_EQ(saved->document.document_details->total_pages, c.total);
        EXPECT_EQ(saved->document.document_details->color_pages, c.colour);
        // The port belongs to the new record, not to the document that was printed.
        EXPECT_EQ(ported->uuid, saved->document.uuid);
        EXPECT_EQ(ported->output_port, printer);
        // Both requests of the one piece of work carry one trace.
        EXPECT_EQ(requests[0].event_context, requests[1].event_context);
    }
    // A copy the server would not save gets no port.
    auto script = std::make_shared<ProxyScript>();
    // Setting the port is left out of this script on purpose, as that request must not be made.
    script->answer_midlevel<mr::SaveDocument>(error_report("read-only"));
    std::string got;
    EXPECT_EQ(testing::run_with_proxy(script,
                                      [&](runtime::Addr<testing::FakeProxy>) -> asio::awaitable<void> {
                                          got = describe(co_await documentutil::record_printed_copy(
                                              new_event_context(), samples::sample_document(), port("p", 1)));
                                      }),
              0);
    EXPECT_EQ(got, "RequestFailed(\"read-only\")");
    // One request means that the work ended at the refused save.
    EXPECT_EQ(script->midlevel_requests().size(), 1u);
}

}  // namespace
}  // namespace morvik::midlevel
