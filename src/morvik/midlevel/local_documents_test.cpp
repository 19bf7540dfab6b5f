// The local document operations through the real service master, its storage and print routes played by the
// test, and the audit events they tell the stand-in proxy.
#include "morvik/midlevel/local_documents.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "morvik/actor/servicemaster.h"
#include "morvik/midlevel/test_support.h"
#include "morvik/offlinecache/test_support.h"

namespace morvik::midlevel::documentutil {
namespace {
namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace samples = morvik::offlinecache::testing;
namespace servicemaster = actor::servicemaster;
using commons::testing::LogCapture;
using midlevel::testing::ProxyScript;

// Each direction is checked on its own first, then the two are chained: a path with awkward
// characters must come back unchanged after encoding and decoding.
TEST(LocalDocuments, FileUrlsBothWays) {
    struct Case {
        std::string uri;
        std::optional<std::string> path;  // none: refused
    };
    // The row with "FILE" and "LocalHost" shows that scheme and host are compared without regard
    // to case. The plain path keeps its space because it is no URL and nothing in it is decoded.
    const std::vector<Case> to_path{
        {"file:///docs/a%20b", "/docs/a b"},
        {"file://localhost/docs/x.pdf", "/docs/x.pdf"},
        {"FILE://LocalHost/docs/x.pdf", "/docs/x.pdf"},
        {"/plain/absolute path", "/plain/absolute path"},
        // A file on another machine is no path here, rather than the URL taken as a relative path.
        {"file://printhost/docs/x.pdf", std::nullopt},
        {"file://user@printhost:22/docs/x.pdf", std::nullopt},
    };
    for (const auto& c : to_path) {
        SCOPED_TRACE(c.uri);
        const auto path = path_from_file_url(c.uri);
        EXPECT_EQ(path ? std::optional<std::string>(path->string()) : std::nullopt, c.path);
    }
    EXPECT_EQ(file_url_from_path("/var/tmp/quarterly report.pdf"), "file:///var/tmp/quarterly%20report.pdf");
    // The percent sign has to be encoded as well: '%' becomes "%25" and '#' becomes "%23", so
    // "50%#1" turns into "50%25%231". Left alone, '%' would read as the start of an escape when
    // decoded, and '#' would start a fragment.
    EXPECT_EQ(file_url_from_path("/var/tmp/50%#1.pdf"), "file:///var/tmp/50%25%231.pdf");
    EXPECT_EQ(file_url_from_path("relative/a b"), "relative/a b");
    EXPECT_EQ(path_from_file_url(file_url_from_path("/var/tmp/50%#1 x.pdf"))->string(), "/var/tmp/50%#1 x.pdf");
}

using StorageRoute = std::function<domain::DoneItem(const domain::Intent&)>;
using PrintRoute = std::function<domain::DoneItem(const domain::PrintOutputIntent&)>;

// One row of the table. Which of the two routes is filled decides what the service master can do,
// and `expected` is the text the describe functions make of the outcome: "ok:" and the value,
// plain "ok" for delete, or the error.
struct Case {
    std::string name;
    StorageRoute storage;  // none: the service master has no storage route and reports no done item
    PrintRoute print;
    // A function that makes the coroutine rather than the coroutine itself: an awaitable can only
    // be moved, while the rows are copied into the vector, and it must start inside the system
    // that the test sets up for the row.
    std::function<asio::awaitable<std::string>()> run;
    std::string expected;
    // 2 when the operation gives a value or success, 1 when it fails after the event that precedes
    // the work, 0 for retrieve, which reports none.
    std::size_t audit_events;
    std::function<void(const std::vector<domain::Intent>&)> check_intents{};
    std::optional<std::string> log_line{};          // expected among the module's records
    std::optional<commons::Transient> transient{};  // the work failed for this reason, as the master says
};

domain::DoneItem storage_done(domain::IntentResult result) {
    return domain::DoneItem::storage(domain::DoneResult(std::move(result)));
}

// An error with the reason it may pass: "RequestFailed(\"Service work failed\") NoSpace".
std::string describe_error(const MidLevelError& error) {
    const auto transient = error.transient();
    return error.debug_text() + (transient ? " " + std::string(commons::to_string(*transient)) : std::string());
}
// T has to be named by the caller, because it cannot be deduced from a lambda passed as a
// std::function. `what` runs only on success.
template <class T>
std::string describe(const MidLevelResult<T>& result, std::function<std::string(const T&)> what) {
    return result ? "ok:" + what(*result) : describe_error(result.error());
}
std::string describe(const MidLevelResult<void>& result) {
    return result ? "ok" : describe_error(result.error());
}

const auto kStored = *commons::Uuid::parse("7c9e6679-7425-40de-944b-e07fc1f90ae7");

// Account 5 and the sample user, here and in `remove` and `output`, are the values the audit
// checks at the end of the test look for, so they have to change together.
asio::awaitable<std::string> store(std::optional<fs::path> file) {
    auto stored = co_await store_document(samples::sample_document(), std::move(file), domain::AccountId(5),
                                          samples::sample_user());
    co_return describe<commons::Uuid>(stored, [](const commons::Uuid& u) { return u.to_string(); });
}
asio::awaitable<std::string> remove() {
    co_return describe(co_await delete_document(samples::sample_document(), domain::AccountId(5), samples::sample_user()));
}
asio::awaitable<std::string> retrieve() {
    // The id is free to be random, because the scripted storage routes answer without looking at
    // the intent. Provider 3, in contrast, is checked by a row of the table.
    const auto uuid = commons::Uuid::new_v4();
    auto path = co_await retrieve_document(uuid, domain::AccountId(5), domain::ProviderId(3));
    co_return describe<fs::path>(path, [](const fs::path& p) { return p.string(); });
}
asio::awaitable<std::string> output() {
    auto code = co_await output_document(samples::sample_document(), samples::sample_output_port(), domain::AccountId(5),
                                         samples::sample_user());
    co_return describe<std::uint16_t>(code, [](const std::uint16_t& c) { return std::to_string(c); });
}

StorageRoute retrieved(std::string uri) {
    return [uri](const domain::Intent&) {
        return storage_done(domain::IntentResult(domain::RetrieveDocumentIntentResult{samples::sample_document(), uri}));
    };
}
// An absent code stands for a print result that came without one, which the operation reports as
// 0. The document id is echoed from the intent that the route receives.
PrintRoute printed(std::optional<domain::PrintOutputResult> code) {
    return [code](const domain::PrintOutputIntent& intent) {
        domain::PrintOutputIntentResult result;
        result.document_id = intent.document.uuid;
        result.result = code;
        return domain::DoneItem::document_output(domain::DoneResult(domain::IntentResult(result)));
    };
}

// For each row a new system is started with just the routes the row gives, the operation is run in
// it, and then its outcome text, the intents that reached the routes, the audit events and, where
// asked for, a log line are compared.
TEST(LocalDocuments, EachOperationThroughTheServiceMaster) {
    // Right for store, and reused for a delete row, where a result of another intent's type has to
    // end as InvalidResponse.
    const auto added = [](const domain::Intent&) {
        return storage_done(domain::IntentResult(domain::AddDocumentIntentResult{kStored}));
    };
    // One answer with different outcomes: for store it is InvalidResponse, or "Service work
    // failed" once a reason is attached; for retrieve it is "Cannot retrieve document" with or
    // without a reason.
    const auto status = [](const domain::Intent&) {
        return domain::DoneItem::storage(
            domain::DoneResult(domain::WorkItemStatus{domain::WorkItemStatusCode::StatusError, "No storage found!"}));
    };
    const std::vector<Case> cases{
        {"store without a file", added, {}, [] { return store(std::nullopt); }, "ok:" + kStored.to_string(), 2,
         [](const std::vector<domain::Intent>& intents) {
             ASSERT_EQ(intents.size(), 1u);
             const auto* add = std::get_if<domain::AddDocumentIntent>(&intents[0]);
             ASSERT_TRUE(add);
             EXPECT_EQ(add->account_id, domain::AccountId(5));
             EXPECT_FALSE(add->source_document_uri);
         }},
        {"store a file whose name has a space", added, {}, [] { return store(fs::path("/var/tmp/a b.pdf")); },
         "ok:" + kStored.to_string(), 2,
         [](const std::vector<domain::Intent>& intents) {
             ASSERT_EQ(intents.size(), 1u);
             const auto* add = std::get_if<domain::AddDocumentIntent>(&intents[0]);
             ASSERT_TRUE(add);
             EXPECT_EQ(add->source_document_uri, "file:///var/tmp/a%20b.pdf");
         }},
        {"store without a storage service", {}, {}, [] { return store(std::nullopt); },
         "RequestFailed(\"Service work failed\")", 1},
        {"store answered with a status", status, {}, [] { return store(std::nullopt); }, "InvalidResponse", 1},
        // The store's disk was full: the caller learns that a later try may do it.
        {"store that ran out of disk", status, {}, [] { return store(std::nullopt); },
         "RequestFailed(\"Service work failed\") NoSpace", 1, {}, {}, commons::Transient::NoSpace},
        {"delete",
         [](const domain::Intent&) {
             return storage_done(domain::IntentResult(domain::DeleteDocumentIntentResult{kStored}));
         },
         {}, remove, "ok", 2,
         [](const std::vector<domain::Intent>& intents) {
             ASSERT_EQ(intents.size(), 1u);
             const auto* del = std::get_if<domain::DeleteDocumentIntent>(&intents[0]);
             ASSERT_TRUE(del);
             EXPECT_EQ(del->status, domain::DocumentStatus::Deleted);
         }},
        {"delete answered with the result of another intent", added, {}, remove, "InvalidResponse", 1},
        {"retrieve a file URL", retrieved("file:///docs/a%20b"), {}, retrieve, "ok:/docs/a b", 0,
         [](const std::vector<domain::Intent>& intents) {
             ASSERT_EQ(intents.size(), 1u);
             const auto* get = std::get_if<domain::RetrieveDocumentIntent>(&intents[0]);
             ASSERT_TRUE(get);
             EXPECT_EQ(get->provider_id, domain::ProviderId(3));
             EXPECT_TRUE(get->only_active);
         },
         "debug|Retrieved document: /docs/a b"},
        {"retrieve a plain path", retrieved("/docs/plain.pdf"), {}, retrieve, "ok:/docs/plain.pdf", 0},
        {"retrieve a file of another host", retrieved("file://printhost/docs/x.pdf"), {}, retrieve,
         "RequestFailed(\"Cannot retrieve document\")", 0},
        {"retrieve answered with a status", status, {}, retrieve, "RequestFailed(\"Cannot retrieve document\")", 0,
         {},
         "error|Cannot retrieve document from storage: WorkItemStatus { status_code: StatusError, message: "
         "Some(\"No storage found!\") }!"},
        {"retrieve without a storage service", {}, {}, retrieve, "InvalidResponse", 0, {}, "error|Bad response!"},
        {"output printed", {}, printed(domain::PrintOutputResult::Ok), output, "ok:0", 2,
         [](const std::vector<domain::Intent>& intents) {
             ASSERT_EQ(intents.size(), 1u);
             const auto* print = std::get_if<domain::PrintOutputIntent>(&intents[0]);
             ASSERT_TRUE(print);
             EXPECT_EQ(print->with_result, true);
             EXPECT_EQ(print->options, domain::PrintOutputOptions{});
             EXPECT_EQ(print->output_port, samples::sample_output_port());
         }},
        {"output failed on the device", {}, printed(domain::PrintOutputResult::DeviceError), output, "ok:4", 2},
        {"output with a result without code", {}, printed(std::nullopt), output, "ok:0", 2},
        {"output without document output", {}, {}, output, "InvalidResponse", 1},
        {"output answered with a status", {},
         [](const domain::PrintOutputIntent&) {
             // The message of this status must reach the caller in the error, whereas retrieve
             // puts its message in the log and gives a fixed text.
             return domain::DoneItem::document_output(domain::DoneResult(
                 domain::WorkItemStatus{domain::WorkItemStatusCode::StatusError, "Cannot retrieve document!"}));
         },
         output, "RequestFailed(\"Cannot retrieve document!\")", 1},
        // The render ran out of disk: no printer's code, an error that may pass.
        {"output whose render ran out of disk", {}, printed(domain::PrintOutputResult::DeviceError), output,
         "RequestFailed(\"Print failed\") NoSpace", 1, {}, {}, commons::Transient::NoSpace},
        {"retrieve that ran out of disk", status, {}, retrieve, "RequestFailed(\"Cannot retrieve document\") NoSpace",
         0, {}, {}, commons::Transient::NoSpace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each row, as are the script and the intents, so nothing recorded by an earlier
        // row can satisfy or spoil a later one.
        LogCapture log;
        auto script = std::make_shared<ProxyScript>();
        // Shared, because the routes are copied into the service master while the test still reads
        // the list once the run is over.
        auto intents = std::make_shared<std::vector<domain::Intent>>();
        servicemaster::Routes routes;
        // An empty route is left unset rather than wrapped; a wrapper would count as a route and
        // fail when it called the empty function.
        if (c.storage)
            routes.storage = [intents, route = c.storage, transient = c.transient](
                                 domain::ServiceId, domain::Intent intent) -> asio::awaitable<serviceutil::WorkDone> {
                // Recorded before the route answers, so the list holds what the operation sent
                // whatever the answer is.
                intents->push_back(intent);
                co_return serviceutil::WorkDone{route(intent), transient};
            };
        // A reason in the done work outranks the answer that comes with it: DeviceError alone
        // gives "ok:4", but DeviceError with NoSpace gives the error and a single audit event.
        if (c.print)
            routes.print = [intents, route = c.print, transient = c.transient](
                               domain::PrintOutputIntent intent) -> asio::awaitable<serviceutil::WorkDone> {
                intents->push_back(domain::Intent(intent));
                co_return serviceutil::WorkDone{route(intent), transient};
            };
        std::string got;
        const int code =
            midlevel::testing::run_with_proxy(script, [&](runtime::Addr<midlevel::testing::FakeProxy>) -> asio::awaitable<void> {
                auto& system = runtime::System::current();
                // The master has to be registered before the operation runs, for the operation
                // hands its work to the one in the current system.
                EXPECT_TRUE(system.registry().set(system.arbiter().start(servicemaster::ServiceMaster(routes))));
                got = co_await c.run();
            });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(got, c.expected);
        if (c.check_intents) c.check_intents(*intents);
        // The audit events: the intent before the work, its result after, each in the name of the user.
        ASSERT_EQ(script->told.size(), c.audit_events);
        for (std::size_t i = 0; i < script->told.size(); ++i) {
            const auto* batch = std::get_if<domain::remote_message::BatchAuditEvents>(&script->told[i].message);
            ASSERT_TRUE(batch);
            ASSERT_EQ(batch->events.size(), 1u);
            const auto* action = std::get_if<domain::AuditLogIntentActionEvent>(&batch->events[0]);
            ASSERT_TRUE(action);
            // Read by position in the variant: alternative 0 for the first event, 1 for the
            // second. Reordering the alternatives would break this check.
            EXPECT_EQ(action->operation.index(), i == 0 ? 0u : 1u);
            const auto* request = std::get_if<domain::AuthenticatedRequest>(&action->base_data.event_context.request);
            ASSERT_TRUE(request);
            EXPECT_EQ(request->user, samples::sample_user());
            EXPECT_EQ(request->account_id, domain::AccountId(5));
            EXPECT_EQ(action->base_data.event_context.server_id, midlevel::testing::test_client().to_string());
        }
        if (c.log_line) {
            const auto lines = log.lines_of(kLogTarget);
            EXPECT_NE(std::find(lines.begin(), lines.end(), *c.log_line), lines.end()) << *c.log_line;
        }
    }
}

}  // namespace
}  // namespace morvik::midlevel::documentutil
