/*
 * Checks the trigger engine at three levels: single actions through execute(), whole chains
 * through TriggerChainRunner, and chains whose requests pass through a journal. A test fills the
 * answers of a FakeServer and the context of a job, runs the coroutine to its end, and compares
 * the resulting context or error, the log lines and the order of the operations asked. A server
 * field left alone answers with its default, a plain success or an empty optional, so a case sets
 * just the answers it depends on. Tests that depend on the age of the cached trigger list move a
 * manual clock by hand.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "domain/json/attribute_map.h"
#include "morvik/triggers/action.h"
#include "morvik/triggers/executor.h"
#include "morvik/triggers/journal.h"
#include "morvik/triggers/test_support.h"
#include "runtime/clock.h"

namespace morvik::triggers {
namespace {

using domain::TriggerPredicate;
using domain::TriggerSubject;
using testing::FakeServer;
using testing::job_context;
using testing::run;
using Kind = TriggerError::Kind;

// The parameter is sent as TextParam for each kind of action; the empty default serves the kinds
// tested without one.
domain::TriggerAction action(domain::TriggerActionType type, std::string value = {}) {
    return domain::TriggerAction{type, {domain::TriggerParamType::TextParam, std::move(value)}};
}

// The fake server gives this template whatever id is asked, so id 3 merely agrees with the "3:4"
// parameters of the e-mail actions.
domain::TemplateConfig email_template(std::string configuration) {
    domain::TemplateConfig config;
    config.id = domain::TemplateConfigId(3);
    config.topic = "Printed";
    config.configuration = std::move(configuration);
    return config;
}

// Two adjacent raw literals that join into one JSON object, which is why the first ends in a
// comma. The placeholders are filled from the job, so the subject for report.pdf becomes "Printed
// report.pdf".
const std::string kTemplateTexts =
    R"({"subject":"Printed {{documentname}}","bodyText":"Hi {{username}}: {{documentname}}",)"
    R"("bodyHtml":"<p>{{documentname}}</p>"})";

// Each action with each way it can end in error, against the server's answers.
TEST(Actions, EndWithTheErrorKindOfWhatFailed) {
    using T = domain::TriggerActionType;
    // One row of the table. An empty `setup` leaves the server and the job as they were built.
    // `calls` is the exact list of requests, so an empty one says that the action must fail before
    // it asks the server anything.
    struct Case {
        std::string name;
        domain::TriggerAction action;
        std::function<void(FakeServer&, TriggerContext&)> setup;
        Kind expected;
        std::vector<std::string> calls;
    };
    const auto no_document = [](FakeServer&, TriggerContext& c) { c.document = nullptr; };
    const auto no_user = [](FakeServer&, TriggerContext& c) { c.user = nullptr; };
    const auto no_account = [](FakeServer&, TriggerContext& c) { c.account_id.reset(); };
    // The context holds a const document, so the details are removed from a copy, and the copy
    // becomes the new handle.
    const auto no_details = [](FakeServer&, TriggerContext& c) {
        auto document = *c.document;
        document.document_details.reset();
        c.document = std::make_shared<const domain::Document>(document);
    };
    // Makes both look-ups of an e-mail succeed. The rows that fail at the configuration start from
    // this and then replace `messaging`.
    const auto email_ready = [](FakeServer& s, TriggerContext&) {
        s.email_template = std::optional(email_template(kTemplateTexts));
        s.messaging = std::optional(testing::messaging_config(4));
    };
    // The expected calls also fix the order of work: an e-mail asks for its template before its
    // configuration, so a failed template look-up leaves one call and a missing configuration two.
    // A request in error and an empty answer mostly differ in kind: for the account they give
    // RequestFailed and MissingData, for the template RequestFailed and OperationFailed. The port
    // look-up gives MissingData for both. Parameters such as "12a" or "3:x" are refused before any
    // request goes out.
    const std::vector<Case> cases = {
        {"output, no associated port", action(T::OutputDocument, "(Associated output port)"),
         [](FakeServer&, TriggerContext& c) { c.output_port = nullptr; }, Kind::MissingData, {}},
        {"output, port id not a number", action(T::OutputDocument, "12a"), {}, Kind::InvalidParameter, {}},
        {"output, port not found", action(T::OutputDocument, "9"), {}, Kind::MissingData, {"find_output_port_by_id"}},
        {"output, port look-up failed", action(T::OutputDocument, "9"),
         [](FakeServer& s, TriggerContext&) { s.output_port = commons::Err{std::string("Channel is offline")}; },
         Kind::MissingData, {"find_output_port_by_id"}},
        {"output, no document", action(T::OutputDocument, "(Associated output port)"), no_document, Kind::MissingData,
         {}},
        {"output, no account", action(T::OutputDocument, "(Associated output port)"), no_account, Kind::MissingData, {}},
        {"output, not ready", action(T::OutputDocument, "(Associated output port)"),
         [](FakeServer& s, TriggerContext&) { s.print_code = 5; }, Kind::PrintFailed, {"print_document"}},
        {"output, print request failed", action(T::OutputDocument, "(Associated output port)"),
         [](FakeServer& s, TriggerContext&) { s.print_code = commons::Err{std::string("Mailbox has closed")}; },
         Kind::PrintFailed, {"print_document"}},
        {"delete, no user", action(T::DeleteDocument), no_user, Kind::MissingData, {}},
        {"delete, failed", action(T::DeleteDocument),
         [](FakeServer& s, TriggerContext&) { s.deleted = commons::Err{std::string("x")}; }, Kind::OperationFailed,
         {"delete_document"}},
        {"convert, no document", action(T::ConvertDocument), no_document, Kind::MissingData, {}},
        {"set attribute, no details", action(T::SetDocumentAttribute, "(Color)"), no_details, Kind::MissingData, {}},
        {"set attribute, no =", action(T::SetDocumentAttribute, "dept"), {}, Kind::InvalidParameter, {}},
        {"set attribute, save failed", action(T::SetDocumentAttribute, "a=b"),
         [](FakeServer& s, TriggerContext&) { s.saved = commons::Err{std::string("x")}; }, Kind::OperationFailed,
         {"save_document"}},
        {"store, no account", action(T::StoreDocument), no_account, Kind::MissingData, {}},
        {"store, no tag group", action(T::StoreDocument),
         [](FakeServer& s, TriggerContext&) { s.tag_group = commons::Err{std::string("x")}; }, Kind::RequestFailed,
         {"create_tag_group"}},
        {"store, failed", action(T::StoreDocument),
         [](FakeServer& s, TriggerContext&) { s.storage = commons::Err{std::string("x")}; }, Kind::OperationFailed,
         {"create_tag_group", "store_document"}},
        {"assign, no details", action(T::AssignDocument, "bob"), no_details, Kind::MissingData, {}},
        {"assign, domain look-up failed", action(T::AssignDocument, "ACME\\bob"),
         [](FakeServer& s, TriggerContext&) { s.provider = commons::Err{std::string("x")}; }, Kind::RequestFailed,
         {"find_provider_for_domain"}},
        {"assign, account look-up failed", action(T::AssignDocument, "bob"),
         [](FakeServer& s, TriggerContext&) { s.account = commons::Err{std::string("x")}; }, Kind::RequestFailed,
         {"find_account_by_id"}},
        {"assign, account not found", action(T::AssignDocument, "bob"), {}, Kind::MissingData, {"find_account_by_id"}},
        {"assign, user look-up failed", action(T::AssignDocument, "bob"),
         [](FakeServer& s, TriggerContext&) {
             // A default account is enough to get past the first look-up, so the error has to come
             // from find_user.
             s.account = std::optional(domain::Account());
             s.user = commons::Err{std::string("x")};
         },
         Kind::RequestFailed, {"find_account_by_id", "find_user"}},
        {"assign, save failed", action(T::AssignDocument, "bob"),
         [](FakeServer& s, TriggerContext&) {
             // Both look-ups succeed here, so the action reaches save_document, whose failure is
             // the one reported.
             s.account = std::optional(domain::Account());
             s.user = std::optional(testing::user_named("bob"));
             s.saved = commons::Err{std::string("x")};
         },
         Kind::OperationFailed, {"find_account_by_id", "find_user", "save_document"}},
        {"otp, no user", action(T::GenerateOtp), no_user, Kind::MissingData, {}},
        {"otp, failed", action(T::GenerateOtp),
         [](FakeServer& s, TriggerContext&) { s.generated = commons::Err{std::string("x")}; }, Kind::RequestFailed,
         {"generate_user_detail"}},
        {"short id, failed", action(T::GenerateShortId),
         [](FakeServer& s, TriggerContext&) { s.generated = commons::Err{std::string("x")}; }, Kind::RequestFailed,
         {"generate_user_detail"}},
        {"email, no account", action(T::SendEmail, "3:4"), no_account, Kind::MissingData, {}},
        {"email, 3:x", action(T::SendEmail, "3:x"), {}, Kind::InvalidParameter, {}},
        {"email, 3", action(T::SendEmail, "3"), {}, Kind::InvalidParameter, {}},
        {"email, 3:4:5", action(T::SendEmail, "3:4:5"), {}, Kind::InvalidParameter, {}},
        {"email, template look-up failed", action(T::SendEmail, "3:4"),
         [](FakeServer& s, TriggerContext&) { s.email_template = commons::Err{std::string("x")}; },
         Kind::RequestFailed, {"find_template_config"}},
        {"email, template not found", action(T::SendEmail, "3:4"), {}, Kind::OperationFailed, {"find_template_config"}},
        {"email, template texts unreadable", action(T::SendEmail, "3:4"),
         [](FakeServer& s, TriggerContext&) {
             // Readable JSON, but without bodyHtml. The template was found, so the fault lies in
             // its texts: InvalidParameter, and the configuration is not asked for.
             s.email_template = std::optional(email_template(R"({"subject":"s","bodyText":"t"})"));
         },
         Kind::InvalidParameter, {"find_template_config"}},
        {"email, configuration look-up failed", action(T::SendEmail, "3:4"),
         [&](FakeServer& s, TriggerContext& c) {
             // Has to come first, because it sets `messaging`, which the next line overwrites.
             email_ready(s, c);
             s.messaging = commons::Err{std::string("x")};
         },
         Kind::RequestFailed, {"find_template_config", "find_messaging_config"}},
        {"email, configuration not found", action(T::SendEmail, "3:4"),
         [&](FakeServer& s, TriggerContext& c) {
             email_ready(s, c);
             // A successful request that found nothing, so the kind is OperationFailed, where the
             // Err of the row above gives RequestFailed.
             s.messaging = std::optional<domain::MessagingConfig>();
         },
         Kind::OperationFailed, {"find_template_config", "find_messaging_config"}},
    };
    for (const auto& c : cases) {
        // A new server and a new job for each row, so that neither recorded calls nor changed
        // records reach the next one.
        auto server = std::make_shared<FakeServer>();
        auto context = job_context();
        // Calling an empty std::function throws, and many rows leave `setup` out.
        if (c.setup) c.setup(*server, context);
        const auto result = run(execute(c.action, context, server));
        // ASSERT, because error() is read next. It leaves the whole test, so the rows after an
        // unexpected success are not run.
        ASSERT_FALSE(result) << c.name;
        // The failures in this table are plain strings without a reason that may pass, so the kind
        // alone makes up the expected error.
        EXPECT_EQ(result.error(), TriggerError(c.expected)) << c.name;
        EXPECT_EQ(server->calls, c.calls) << c.name;
    }
}

// A request that failed for a reason that may pass (the channel, a full disk) ends its action with that reason, so
// that the job can be kept and tried again; the action's kind is the same as for a failure for good.
TEST(Actions, AFailureThatMayPassEndsTheActionWithItsReason) {
    using T = domain::TriggerActionType;
    using commons::ErrorText;
    using commons::Transient;
    // Builds a new Err at each call. It is not tied to a value type, so the same lambda fills a
    // port, a print code or a look-up.
    const auto channel = [] { return commons::Err{ErrorText("Channel is offline", Transient::Channel)}; };
    // `setup` gets no context here: these rows differ in the server's answer and run on an
    // unchanged job.
    struct Case {
        std::string name;
        domain::TriggerAction action;
        std::function<void(FakeServer&)> setup;
        TriggerError expected;
    };
    // The rows repeat requests of the table above with a reason added. A port look-up over an
    // offline channel is still MissingData, now with Channel; a store on a full disk is still
    // OperationFailed, now with NoSpace.
    const std::vector<Case> cases = {
        {"output, port look-up", action(T::OutputDocument, "9"), [&](FakeServer& s) { s.output_port = channel(); },
         TriggerError(Kind::MissingData, Transient::Channel)},
        {"output, print request", action(T::OutputDocument, "(Associated output port)"),
         [&](FakeServer& s) { s.print_code = channel(); }, TriggerError(Kind::PrintFailed, Transient::Channel)},
        {"output, the render ran out of disk", action(T::OutputDocument, "(Associated output port)"),
         [](FakeServer& s) { s.print_code = commons::Err{ErrorText("Print failed", Transient::NoSpace)}; },
         TriggerError(Kind::PrintFailed, Transient::NoSpace)},
        {"delete", action(T::DeleteDocument), [&](FakeServer& s) { s.deleted = channel(); },
         TriggerError(Kind::OperationFailed, Transient::Channel)},
        {"set attribute, save", action(T::SetDocumentAttribute, "a=b"), [&](FakeServer& s) { s.saved = channel(); },
         TriggerError(Kind::OperationFailed, Transient::Channel)},
        {"store, tag group", action(T::StoreDocument), [&](FakeServer& s) { s.tag_group = channel(); },
         TriggerError(Kind::RequestFailed, Transient::Channel)},
        {"store, the store's disk is full", action(T::StoreDocument),
         [](FakeServer& s) { s.storage = commons::Err{ErrorText("Service work failed", Transient::NoSpace)}; },
         TriggerError(Kind::OperationFailed, Transient::NoSpace)},
        {"assign, domain look-up", action(T::AssignDocument, "ACME\\bob"),
         [&](FakeServer& s) { s.provider = channel(); }, TriggerError(Kind::RequestFailed, Transient::Channel)},
        {"assign, account look-up", action(T::AssignDocument, "bob"), [&](FakeServer& s) { s.account = channel(); },
         TriggerError(Kind::RequestFailed, Transient::Channel)},
        {"otp", action(T::GenerateOtp), [&](FakeServer& s) { s.generated = channel(); },
         TriggerError(Kind::RequestFailed, Transient::Channel)},
        {"email, template look-up", action(T::SendEmail, "3:4"), [&](FakeServer& s) { s.email_template = channel(); },
         TriggerError(Kind::RequestFailed, Transient::Channel)},
    };
    for (const auto& c : cases) {
        auto server = std::make_shared<FakeServer>();
        // Called without a check, so a row of this table must provide a `setup`.
        c.setup(*server);
        const auto result = run(execute(c.action, job_context(), server));
        ASSERT_FALSE(result) << c.name;
        // The debug text in the message shows the kind and the reason in words when a row does not
        // match.
        EXPECT_EQ(result.error(), c.expected) << c.name << ": " << result.error().debug_text();
    }
    // The chain's own look-up too.
    auto server = std::make_shared<FakeServer>();
    // This failure comes before any trigger is known, so the reason has to pass through the runner
    // itself and not through an action.
    server->triggers = channel();
    TriggerChainRunner chain(server);
    const auto failed = run(chain.run(domain::AccountId(5), job_context()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), TriggerError(Kind::RequestFailed, Transient::Channel));
    // The text form is the kind, followed by the reason in brackets.
    EXPECT_EQ(failed.error().debug_text(), "RequestFailed(Channel)");
}

// Three runs from one context: a print whose recording fails, a print refused with code 5, and a
// port named by its id. The first run must still succeed with status Printed: once the print went
// through, a failed record is a warning in the log and not an error of the action.
TEST(Actions, OutputPrintsOnTheAssociatedPortAndRecordsThePrintedCopy) {
    commons::testing::LogCapture logs;
    auto server = std::make_shared<FakeServer>();
    server->record = commons::Err{std::string("Channel is offline")};
    const auto before = job_context();
    const auto result = run(execute(action(domain::TriggerActionType::OutputDocument, "(Associated output port)"),
                                    before, server));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->document->status, domain::DocumentStatus::Printed);
    ASSERT_TRUE(result->previous);
    // Compares handles, so the earlier context must hold the very same document object and not an
    // equal copy.
    EXPECT_EQ(result->previous->document, before.document);
    EXPECT_EQ(server->calls, (std::vector<std::string>{"print_document", "record_printed_document"}));
    // The print request carries the job as it was received; the status Printed must not show up in
    // it.
    EXPECT_EQ(server->documents.at(0), *before.document);
    const auto lines = logs.lines_of(kActionLogTarget);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "warn|Error storing printed document: Channel is offline"),
              lines.end());

    // A new server, since the old one still holds the failing `record` and the calls of the first
    // run.
    server = std::make_shared<FakeServer>();
    server->print_code = 5;
    EXPECT_FALSE(run(execute(action(domain::TriggerActionType::OutputDocument, "(Associated output port)"), before,
                             server)));
    const auto refused = logs.lines_of(kActionLogTarget);
    // The log gives print code 5 by its name, NotReady.
    EXPECT_NE(std::find(refused.begin(), refused.end(), "warn|Print error: NotReady"), refused.end());

    server = std::make_shared<FakeServer>();
    server->output_port = std::optional(testing::job_printer());
    // A leading plus sign is accepted: "+9" asks for port 9, whereas "12a" in the error table is
    // refused.
    EXPECT_TRUE(run(execute(action(domain::TriggerActionType::OutputDocument, "+9"), before, server)));
    EXPECT_EQ(server->ports_asked, std::vector{domain::OutputPortId(9)});
}

TEST(Actions, ChangeTheDocumentAsTheirKindSays) {
    using T = domain::TriggerActionType;
    // `check` gets the document of the result, so a row states just the fields that its action has
    // to change.
    struct Case {
        domain::TriggerAction action;
        std::function<void(const domain::Document&)> check;
    };
    const std::vector<Case> cases = {
        {action(T::DeleteDocument), [](const auto& d) { EXPECT_EQ(d.status, domain::DocumentStatus::Deleted); }},
        {action(T::ConvertDocument), [](const auto& d) { EXPECT_EQ(d.status, domain::DocumentStatus::Ready); }},
        {action(T::SetDocumentAttribute, "(Black and white)"),
         [](const auto& d) { EXPECT_TRUE(d.document_details->grayscale); }},
        {action(T::SetDocumentAttribute, "(Duplex short side)"),
         [](const auto& d) { EXPECT_EQ(d.document_details->duplex_type, domain::DuplexType::Short); }},
        {action(T::SetDocumentAttribute, "owner={{username}}={{documentname}}"),
         [](const auto& d) {
             // The parameter splits at its first "=" and later ones belong to the value: the key
             // is owner and the value {{username}}={{documentname}}, filled as anna=report.pdf.
             // The dept attribute that was there before is kept.
             EXPECT_EQ(d.document_details->metadata, R"({"dept":"42","owner":"anna=report.pdf"})");
         }},
        {action(T::SetDocumentAttribute, "dept=\"7\"\n"),
         [](const auto& d) {
             // Read back through the parser, because the quotes and the line break are escaped in
             // the stored text. The key dept existed with the value 42, so this row also shows
             // that a value is replaced.
             const auto map = domain::json::read_attribute_map(d.document_details->metadata);
             ASSERT_TRUE(map);
             EXPECT_EQ(map->at("dept"), "\"7\"\n");  // data only, written as JSON
         }},
        {action(T::StoreDocument, "(Default storage)"),
         [](const auto& d) {
             EXPECT_EQ(d.status, domain::DocumentStatus::Stored);
             // Id 31 is the one the loop below gives to the server's tag group, so finding it here
             // shows that the answer was put into the document.
             EXPECT_EQ(d.document_details->tag_group->id, 31);
             EXPECT_TRUE(d.storage_details.has_value());
         }},
    };
    for (const auto& c : cases) {
        auto server = std::make_shared<FakeServer>();
        // Set for each row, though the store action is the one that asks for it.
        server->tag_group = domain::TagGroup{"g", {}, 31};
        const auto result = run(execute(c.action, job_context(), server));
        ASSERT_TRUE(result) << c.action.param.value;
        // An action that changed the job has to leave the context from before it in `previous`.
        ASSERT_TRUE(result->previous);
        c.check(*result->document);
    }
    // Offline the server creates no tag group: the job is kept all the same, without one.
    auto offline = std::make_shared<FakeServer>();
    // An empty optional is a successful answer without a group. It must not be confused with the
    // Err of the error table, which ends the store with RequestFailed.
    offline->tag_group = std::optional<domain::TagGroup>();
    const auto kept = run(execute(action(T::StoreDocument, "(Default storage)"), job_context(), offline));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->document->status, domain::DocumentStatus::Stored);
    EXPECT_FALSE(kept->document->document_details->tag_group.has_value());
    EXPECT_TRUE(kept->document->storage_details.has_value());
    // The missing group does not stop the action: store_document is still asked afterwards.
    EXPECT_EQ(offline->calls, (std::vector<std::string>{"create_tag_group", "store_document"}));
}

// The four texts are an empty one, an array, an object whose value is a number, and an object cut
// short. The action must not fail on them: it succeeds, and the metadata afterwards holds the new
// attribute alone.
TEST(Actions, SetAttributeOnUnreadableMetadataStartsAFreshObject) {
    for (const std::string metadata : {"", "[1]", R"({"a":1})", "{"}) {
        auto context = job_context();
        // A copy that may be changed, as the job's own document is const.
        auto document = *context.document;
        document.document_details->metadata = metadata;
        context.document = std::make_shared<const domain::Document>(document);
        auto server = std::make_shared<FakeServer>();
        const auto result = run(execute(action(domain::TriggerActionType::SetDocumentAttribute, "a=b"), context, server));
        ASSERT_TRUE(result) << metadata;
        EXPECT_EQ(result->document->document_details->metadata, R"({"a":"b"})") << metadata;
    }
}

// The user gets two departments on top of the two groups of job_user. The tags expected are the
// first department and then the groups in the user's order: Finance, sales, print-admins. "Second"
// gives no tag.
TEST(Actions, StoreTagsTheDepartmentAndTheGroupsAndKeepsTheDataFile) {
    auto context = job_context();
    auto user = *context.user;
    user.details.push_back({domain::UserDetailType::Department, "Finance"});
    user.details.push_back({domain::UserDetailType::Department, "Second"});
    context.user = std::make_shared<const domain::User>(user);
    auto server = std::make_shared<FakeServer>();
    // The parameter is empty here and the store still succeeds, as it does with "(Default
    // storage)".
    ASSERT_TRUE(run(execute(action(domain::TriggerActionType::StoreDocument), context, server)));
    const std::vector<domain::Tag> expected = {{"Finance", domain::TagType::Department, 0, 0},
                                               {"sales", domain::TagType::Group, 0, 0},
                                               {"print-admins", domain::TagType::Group, 0, 0}};
    EXPECT_EQ(server->tags.at(0), expected);
    // The path is taken from the context's document_path and must reach the server unchanged.
    EXPECT_EQ(server->stored_files.at(0), std::filesystem::path("/var/data/temp/job"));
}

TEST(Actions, AssignFindsTheTargetUserByEachForm) {
    // `domains` and `users` are the exact requests expected. An empty `users` says that no target
    // was found, in which case the job has to come out as it went in.
    struct Case {
        std::string param;
        std::optional<domain::ProviderId> domain_provider;  // what the domain look-up answers
        std::vector<std::string> domains;                   // the domains asked
        std::vector<std::pair<std::string, domain::ProviderId>> users;  // the users asked
    };
    // A number after "#" is the provider, so jdoe#7 asks at provider 7. With "#abc" or a second
    // "#" the name still ends at the first "#", and provider 2 of the job is used. A domain before
    // "\" or after "@" is turned into a provider by a look-up: ACME gives 4, so bob is asked for
    // at 4. When the look-up finds none, as for nowhere, no user is asked for.
    const std::vector<Case> cases = {
        {"jdoe#abc", {}, {}, {{"jdoe", domain::ProviderId(2)}}},
        {"jdoe#7", {}, {}, {{"jdoe", domain::ProviderId(7)}}},
        {"a#b#c", {}, {}, {{"a", domain::ProviderId(2)}}},
        {"ACME\\bob", domain::ProviderId(4), {"ACME"}, {{"bob", domain::ProviderId(4)}}},
        {"bob@acme.example", domain::ProviderId(4), {"acme.example"}, {{"bob", domain::ProviderId(4)}}},
        {"bob@nowhere", {}, {"nowhere"}, {}},
        {"(Alias)", {}, {}, {{"boss", domain::ProviderId(3)}}},
        {"{{username}}-copy", {}, {}, {{"anna-copy", domain::ProviderId(2)}}},
        {"dept{{dept}}", {}, {}, {{"dept42", domain::ProviderId(2)}}},
    };
    for (const auto& c : cases) {
        auto context = job_context();
        auto user = *context.user;
        // "(Alias)" is replaced by this detail, which is then read like a parameter itself: boss#3
        // asks for boss at provider 3.
        user.details.push_back({domain::UserDetailType::Alias, "boss#3"});
        context.user = std::make_shared<const domain::User>(user);
        // The captured value has a line break inside. The expected name dept42 shows that it is
        // taken out when the value is filled in.
        context.attributes["{{dept}}"] = "4\r\n2";
        auto server = std::make_shared<FakeServer>();
        server->provider = c.domain_provider;
        server->account = std::optional(domain::Account());
        // Named differently from the users asked for, so the checks below can tell the returned
        // record from the requested name.
        server->user = std::optional(testing::user_named("target"));
        const auto result = run(execute(action(domain::TriggerActionType::AssignDocument, c.param), context, server));
        ASSERT_TRUE(result) << c.param;
        EXPECT_EQ(server->domains_asked, c.domains) << c.param;
        EXPECT_EQ(server->users_asked, c.users) << c.param;
        if (c.users.empty()) {
            // Handles are compared here, so an equal copy of the user would not do.
            EXPECT_EQ(result->user, context.user) << c.param;  // no target: unchanged
            EXPECT_FALSE(result->previous) << c.param;
        } else {
            EXPECT_EQ(result->user->user_name, "target") << c.param;
            EXPECT_EQ(result->document->document_details->user_name, "target") << c.param;
            // user_named sets no provider, so this value must come from the request and not from
            // the returned record.
            EXPECT_EQ(result->document->document_details->provider_id, c.users[0].second) << c.param;
        }
    }
}

// The account is found, and find_user then gives its default, an empty optional. An unknown user
// is therefore a success without a change, while an account that is not found ends the same action
// with MissingData.
TEST(Actions, AssignToAnUnknownUserChangesNothing) {
    auto server = std::make_shared<FakeServer>();
    server->account = std::optional(domain::Account());
    const auto before = job_context();
    const auto result = run(execute(action(domain::TriggerActionType::AssignDocument, "ghost"), before, server));
    ASSERT_TRUE(result);
    EXPECT_TRUE(same_context(*result, before));
    EXPECT_EQ(server->calls, (std::vector<std::string>{"find_account_by_id", "find_user"}));
}

// Runs once for the one-time password and once for the short id. The request is compared as a
// whole: the short id expects 6 where the password expects 8, and both expect the range from '0'
// to '9'.
TEST(Actions, GenerateAsksForTheBoundsOfItsKindAndTakesTheReturnedUser) {
    for (const bool short_id : {false, true}) {
        auto server = std::make_shared<FakeServer>();
        auto generated = testing::job_user();
        // A detail that the job's user does not have. Without it, a result that kept the old user
        // would compare equal and the test would prove nothing.
        generated.details.push_back({domain::UserDetailType::Otp, "999"});
        server->generated = std::optional(generated);
        const auto type = short_id ? domain::TriggerActionType::GenerateShortId : domain::TriggerActionType::GenerateOtp;
        const auto result = run(execute(action(type), job_context(), server));
        ASSERT_TRUE(result);
        EXPECT_EQ(*result->user, generated);
        const GeneratedDetail expected{short_id ? domain::UserDetailType::ShortId : domain::UserDetailType::Otp,
                                       short_id, short_id ? 6 : 8, U'0', U'9'};
        EXPECT_EQ(server->details_asked, std::vector{expected});
    }
}

// Follows one mail from the template to the request that sends it. The send is set to fail: the
// action must still succeed and leave the context alone, with the error in the log as its one
// trace.
TEST(Actions, EmailGoesToTheUsersAddressWithTheTextsFilledAndEscaped) {
    commons::testing::LogCapture logs;
    auto server = std::make_shared<FakeServer>();
    server->email_template = std::optional(email_template(kTemplateTexts));
    auto config = testing::messaging_config(4);
    config.config_name = "smtp";
    domain::Service service_66;
    // This id has to come back as the service passed to send_email, which shows that the service
    // is taken from the messaging configuration.
    service_66.id = domain::ServiceId(66);
    config.services.push_back(service_66);
    server->messaging = std::optional(config);
    server->email_sent = commons::Err{std::string("Message service not found")};
    auto context = job_context();
    auto document = *context.document;
    // A document name with markup and with a line break before "Bcc:". A line break in a subject
    // could begin another mail header, so the texts expected below have it removed. The markup is
    // escaped in the HTML body alone; the subject and the plain text keep it as it is.
    document.document_name = "<script>x</script>\r\nBcc: all@acme";
    context.document = std::make_shared<const domain::Document>(document);

    const auto result = run(execute(action(domain::TriggerActionType::SendEmail, "3:4"), context, server));
    ASSERT_TRUE(result);
    EXPECT_TRUE(same_context(*result, context));
    // ASSERT, since the first entry is accessed below.
    ASSERT_EQ(server->emails.size(), 1u);
    const auto& [service, intent] = server->emails[0];
    EXPECT_EQ(service, domain::ServiceId(66));
    EXPECT_EQ(intent.account_id, domain::AccountId(5));
    EXPECT_EQ(intent.message_config_id, domain::MessagingConfigId(4));
    // The recipient is made from the user: the user name, and the value of the Email detail.
    EXPECT_EQ(intent.recipients, (std::vector<domain::EmailAddress>{{"anna", "anna@acme.example"}}));
    // get_if gives null when the variant holds another kind of mail, so the pointer is checked
    // before the texts are read.
    const auto* direct = std::get_if<domain::EmailType::Direct>(&intent.email_type);
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->subject, "Printed <script>x</script>Bcc: all@acme");
    EXPECT_EQ(direct->body_text, "Hi anna: <script>x</script>Bcc: all@acme");
    EXPECT_EQ(direct->body_html, "<p>&lt;script&gt;x&lt;/script&gt;Bcc: all@acme</p>");
    const auto lines = logs.lines_of(kActionLogTarget);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "warn|Send email result: Err(Message service not found)"),
              lines.end());
}

// Four ways to do nothing and still succeed. Unlike an action that changed the job, these leave
// `previous` empty, and none of them asks the server anything; for the e-mail this means that the
// address is checked before the template is looked up.
TEST(Actions, EmailWithoutAnAddressAndTheNoOpKindsLeaveTheContext) {
    using T = domain::TriggerActionType;
    auto no_email = job_context();
    auto user = *no_email.user;
    // The first detail of job_user is the e-mail address; the others stay.
    user.details.erase(user.details.begin());
    no_email.user = std::make_shared<const domain::User>(user);
    // The last row casts the number 200 to the action type. It is expected to pass like the move
    // and copy kinds and not to end in an error.
    for (const auto& [type, context] : std::vector<std::pair<T, TriggerContext>>{
             {T::SendEmail, no_email}, {T::MoveDocument, job_context()}, {T::CopyDocument, job_context()},
             {static_cast<T>(200), job_context()}}) {
        auto server = std::make_shared<FakeServer>();
        // "3:4" is a well-formed e-mail parameter, so the e-mail row stops at the missing address
        // and not at the parameter.
        const auto result = run(execute(action(type, "3:4"), context, server));
        ASSERT_TRUE(result) << int(type);
        EXPECT_TRUE(same_context(*result, context)) << int(type);
        EXPECT_FALSE(result->previous) << int(type);
        EXPECT_TRUE(server->calls.empty()) << int(type);
    }
}

// Belongs to account 5, like the job. The name is built from the id, so trigger 2 appears in the
// log as "trigger 2".
domain::Trigger trigger(std::int32_t id, std::vector<domain::TriggerCondition> conditions,
                        std::vector<domain::TriggerAction> actions, bool active = true) {
    domain::Trigger t;
    t.name = "trigger " + std::to_string(id);
    t.id = domain::TriggerId(id);
    t.active = active;
    t.account_id = domain::AccountId(5);
    t.conditions = std::move(conditions);
    t.actions = std::move(actions);
    return t;
}

// `is_and` sets how the condition joins the others: those with true must hold together, while of
// those with false one is enough.
domain::TriggerCondition when(TriggerSubject subject, TriggerPredicate predicate, std::string value, bool is_and) {
    return domain::TriggerCondition{subject, predicate, {domain::TriggerParamType::TextParam, std::move(value)}, is_and};
}

// Prints on the port already in the context, so no port look-up appears among the calls.
const auto kPrint = action(domain::TriggerActionType::OutputDocument, "(Associated output port)");
// Matches the Received status of job_document. After kPrint the status is Printed and the
// condition no longer holds, which is what lets a chain of the two come to an end.
const auto kReceived = when(TriggerSubject::DocumentStatus, TriggerPredicate::Is, "5", true);

// A chain looks at its triggers again after the job has changed. Here the first pass prints and
// sets Printed; the trigger then no longer matches, so exactly one print_document is expected.
TEST(Chain, ANewJobPrintsOnceAndTheChainSettles) {
    commons::testing::LogCapture logs;
    auto server = std::make_shared<FakeServer>();
    server->triggers = std::vector{trigger(1, {kReceived}, {kPrint})};
    TriggerChainRunner chain(server, std::make_shared<runtime::ManualClock>());
    const auto result = run(chain.run(domain::AccountId(5), job_context()));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->document->status, domain::DocumentStatus::Printed);
    // Counted instead of comparing the whole list, as `calls` also holds the fetch of the triggers
    // and the record of the print.
    EXPECT_EQ(std::count(server->calls.begin(), server->calls.end(), "print_document"), 1);
    const auto lines = logs.lines_of(kExecutorLogTarget);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "debug|Executing trigger chain for account 5: 1 triggers"),
              lines.end());
}

TEST(Chain, MatchesAllAndConditionsAndOneOrCondition) {
    using S = TriggerSubject;
    using P = TriggerPredicate;
    // The job's user is anna, a member of sales, so the two "yes" conditions hold and the two "no"
    // conditions do not. The second half of each name is the `is_and` flag.
    const auto yes_and = when(S::UserName, P::Is, "anna", true);
    const auto no_and = when(S::UserName, P::Is, "bob", true);
    const auto yes_or = when(S::UserGroup, P::Is, "sales", false);
    const auto no_or = when(S::UserGroup, P::Is, "hr", false);
    // A trigger matches when its and-conditions hold together and, if it has or-conditions, at
    // least one of those holds. {yes_and, no_or, no_or} fails for want of an or, and {no_and,
    // yes_or} fails because an or does not make up for a failed and. {yes_and, yes_and} needs no
    // or at all.
    const std::vector<std::pair<std::vector<domain::TriggerCondition>, bool>> cases = {
        {{yes_and, yes_or, no_or}, true}, {{yes_and, no_or, no_or}, false}, {{no_and, yes_or}, false},
        {{no_or, yes_or}, true},          {{no_or}, false},                 {{yes_and, yes_and}, true},
        {{yes_and, no_and}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto server = std::make_shared<FakeServer>();
        // ConvertDocument sets the status to Ready, so the status of the result tells whether the
        // trigger matched.
        server->triggers = std::vector{trigger(1, cases[i].first, {action(domain::TriggerActionType::ConvertDocument)})};
        TriggerChainRunner chain(server, std::make_shared<runtime::ManualClock>());
        const auto result = run(chain.run(domain::AccountId(5), job_context()));
        ASSERT_TRUE(result) << i;
        EXPECT_EQ(result->document->status == domain::DocumentStatus::Ready, cases[i].second) << i;
    }
}

TEST(Chain, SkipsInactiveAndEmptyTriggersAndStopsAtTheFirstError) {
    commons::testing::LogCapture logs;
    auto server = std::make_shared<FakeServer>();
    server->print_code = 4;
    // Trigger 1 is inactive, 2 has no conditions and 3 has no actions, so none of them may print.
    // Trigger 4 matches but its action does nothing, and the chain goes on to 5. There the print
    // is refused with code 4, which ends the chain before DeleteDocument: one print_document and
    // no delete_document among the calls.
    server->triggers = std::vector{
        trigger(1, {kReceived}, {kPrint}, false),
        trigger(2, {}, {kPrint}),
        trigger(3, {kReceived}, {}),
        trigger(4, {kReceived}, {action(domain::TriggerActionType::MoveDocument)}),
        trigger(5, {kReceived}, {kPrint, action(domain::TriggerActionType::DeleteDocument)}),
    };
    TriggerChainRunner chain(server, std::make_shared<runtime::ManualClock>());
    const auto result = run(chain.run(domain::AccountId(5), job_context()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), TriggerError(Kind::PrintFailed));
    EXPECT_EQ(server->calls, (std::vector<std::string>{"retrieve_triggers", "print_document"}));
    const auto lines = logs.lines_of(kExecutorLogTarget);
    // The doubled word belongs there: the message begins with "Trigger", and the name that follows
    // is itself "trigger 2".
    EXPECT_NE(std::find(lines.begin(), lines.end(), "warn|Trigger trigger 2 has no conditions, won't run"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "warn|Trigger trigger 3 has no actions, won't run"), lines.end());
}

TEST(Chain, ACaptureReachesTheActionsOfItsTrigger) {
    auto server = std::make_shared<FakeServer>();
    // The first condition matches the job's dept attribute and captures its value, so {{dept}}
    // becomes 42 and the second action writes cost=42. The second condition holds until the first
    // action sets routed=yes; from then on the trigger no longer matches and the chain can end.
    server->triggers = std::vector{
        trigger(1, {when(TriggerSubject::DocumentAttribute, TriggerPredicate::Is, "dept={{dept}}", true),
                    when(TriggerSubject::DocumentAttribute, TriggerPredicate::IsNot, "routed=yes", true)},
                {action(domain::TriggerActionType::SetDocumentAttribute, "routed=yes"),
                 action(domain::TriggerActionType::SetDocumentAttribute, "cost={{dept}}")}),
    };
    TriggerChainRunner chain(server, std::make_shared<runtime::ManualClock>());
    const auto result = run(chain.run(domain::AccountId(5), job_context()));
    ASSERT_TRUE(result);
    // The keys come out in alphabetical order and not in the order they were set: cost was added
    // last.
    EXPECT_EQ(result->document->document_details->metadata, R"({"cost":"42","dept":"42","routed":"yes"})");
    // The capture is still in the context that the chain returns, under its name with the braces.
    EXPECT_EQ(result->attributes.at("{{dept}}"), "42");
}

TEST(Chain, ATriggerThatNeverSettlesStopsAtTwentyAndEmptiesTheCache) {
    commons::testing::LogCapture logs;
    auto server = std::make_shared<FakeServer>();
    // Two triggers that undo each other: the context changes on every run and never settles.
    const auto colour = when(TriggerSubject::DocumentAttribute, TriggerPredicate::Is, "(Color)", true);
    const auto grey = when(TriggerSubject::DocumentAttribute, TriggerPredicate::Is, "(Black and white)", true);
    // Each trigger sets what the other one waits for, so they take turns for as long as the chain
    // lets them.
    server->triggers = std::vector{
        trigger(8, {colour}, {action(domain::TriggerActionType::SetDocumentAttribute, "(Black and white)")}),
        trigger(9, {grey}, {action(domain::TriggerActionType::SetDocumentAttribute, "(Color)")}),
    };
    auto clock = std::make_shared<runtime::ManualClock>();
    TriggerChainRunner chain(server, clock);
    const auto result = run(chain.run(domain::AccountId(5), job_context()));
    ASSERT_FALSE(result);
    // The error names the trigger at which the limit was met: 9, the second of the pair, after an
    // even number of runs.
    EXPECT_EQ(result.error(), TriggerError::recursion_limit(domain::TriggerId(9)));
    // Each run of either trigger saves the document once, so 20 saves mean 20 runs, and the run
    // that would be the next one is refused.
    EXPECT_EQ(std::count(server->calls.begin(), server->calls.end(), "save_document"), 20);
    const auto lines = logs.lines_of(kExecutorLogTarget);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "error|Max trigger depth reached: 20, possibly no correct exit condition defined"),
              lines.end());
    // The clock has not moved, so the entry is gone because the chain removed it and not because
    // its time ran out. The next job of the account therefore fetches the list anew.
    EXPECT_FALSE(chain.cache().find(domain::AccountId(5)));
}

TEST(Chain, TheTriggerListIsCachedForThirtySecondsAndAFailedFetchIsNot) {
    auto server = std::make_shared<FakeServer>();
    auto clock = std::make_shared<runtime::ManualClock>();
    TriggerChainRunner chain(server, clock);
    // Counts over the whole test, so the numbers below are running totals.
    const auto fetches = [&] { return std::count(server->calls.begin(), server->calls.end(), "retrieve_triggers"); };

    // The failed fetch is the first of the two counted below. The clock stands still between the
    // runs, so the second fetch shows that the failure was not cached.
    server->triggers = commons::Err{std::string("Channel is offline")};
    const auto failed = run(chain.run(domain::AccountId(5), job_context()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), TriggerError(Kind::RequestFailed));
    server->triggers = std::vector<domain::Trigger>{};
    EXPECT_TRUE(run(chain.run(domain::AccountId(5), job_context())));
    EXPECT_EQ(fetches(), 2);

    // The list of account 5 is now 29,999 ms old and must still come from the cache, so the total
    // stays at 2.
    clock->advance(std::chrono::milliseconds(29'999));
    EXPECT_TRUE(run(chain.run(domain::AccountId(5), job_context())));
    EXPECT_EQ(fetches(), 2);
    EXPECT_TRUE(run(chain.run(domain::AccountId(6), job_context())));  // each account its own list
    EXPECT_EQ(fetches(), 3);
    // Now the list is exactly 30,000 ms old and counts as expired. The read one millisecond
    // earlier did not prolong its life, or this run would have been served from the cache.
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(run(chain.run(domain::AccountId(5), job_context())));
    EXPECT_EQ(fetches(), 4);
    // Of the five runs, the one at 29,999 ms is the single hit; a look-up that finds an expired
    // list does not count as one.
    EXPECT_EQ(chain.cache().hits(), 1u);
}

TEST(Chain, ContextsCompareByRecordsNotByCapturesOrSnapshots) {
    const auto a = job_context();
    auto b = a;
    // The captures, the earlier context and the path of the data file may differ without making
    // the contexts differ.
    b.attributes["{{x}}"] = "1";
    b.previous = std::make_shared<const TriggerContext>(a);
    b.document_path = nullptr;
    EXPECT_TRUE(same_context(a, b));
    b.user = std::make_shared<const domain::User>(*a.user);  // a new handle, equal record
    EXPECT_TRUE(same_context(a, b));
    auto other = *a.document;
    // One field inside the details is enough: `copies` is 1 in the job and 2 here.
    other.document_details->copies = 2;
    b.document = std::make_shared<const domain::Document>(other);
    EXPECT_FALSE(same_context(a, b));
    // Back to an exact copy, so that the next difference alone decides the outcome.
    b = a;
    b.account_id.reset();
    EXPECT_FALSE(same_context(a, b));
    b = a;
    // A handle missing on one side is a difference too.
    b.output_port = nullptr;
    EXPECT_FALSE(same_context(a, b));
}

// Every request of a chain goes through the job's journal, which keeps each answer and says which change
// something; a chain run again over a journal that answers all it kept asks the server nothing, and ends as
// the first run did, with the same answers read back from their encoding.
TEST(Journal, AChainRunAgainOverWhatItKeptAsksTheServerNothingAndEndsAlike) {
    // Keeps the entries in a vector in the order they arrive. While `answers` is false, replay
    // finds nothing and the requests go on to the server; the test turns it on for the second run.
    struct MemoryJournal final : RequestJournal {
        struct Entry {
            std::string kind;
            Bytes request, answer;
            bool effect;
        };
        std::vector<Entry> kept;
        bool answers = false;
        // An empty result means that the server has to be asked. The search begins at the oldest
        // entry and does not use it up, so two equal requests would both get the first one's
        // answer.
        std::optional<Bytes> replay(std::string_view kind, std::span<const std::uint8_t> request, bool) override {
            if (!answers) return std::nullopt;
            // An entry fits when the kind and the request bytes are equal. std::equal with both
            // end iterators compares the lengths too, so a request that is just the beginning of a
            // kept one does not match.
            for (const auto& entry : kept)
                if (entry.kind == kind &&
                    std::equal(request.begin(), request.end(), entry.request.begin(), entry.request.end()))
                    return entry.answer;
            return std::nullopt;
        }
        // The arguments come by value, so the coroutine's frame owns them until they are moved
        // into the entry.
        boost::asio::awaitable<void> keep(std::string kind, Bytes request, Bytes answer, bool effect) override {
            kept.push_back({std::move(kind), std::move(request), std::move(answer), effect});
            co_return;
        }
    };
    using T = domain::TriggerActionType;
    // Fills a server with the answers that the whole chain needs. The first and the third run use
    // it; the second deliberately does not.
    const auto chain_of = [](std::shared_ptr<FakeServer> server) {
        // The actions change the status away from Received, so the trigger matches once and each
        // request is expected a single time.
        server->triggers = std::vector{trigger(1, {kReceived},
                                               {action(T::SetDocumentAttribute, "dept=7"), action(T::StoreDocument),
                                                action(T::OutputDocument, "9"), action(T::SendEmail, "3:4")})};
        server->output_port = std::optional(testing::job_printer());
        // Distinct values for the tag group and the storage, so that an answer lost or altered in
        // its encoding would show in the comparison after the replay.
        server->tag_group = std::optional(domain::TagGroup{"anna", {}, 8});
        server->storage = domain::StorageDetails{*commons::Uuid::parse("0b7c6f2e-9d41-4c55-8a3e-5f0e2d7c9b14")};
        server->email_template = std::optional(email_template(kTemplateTexts));
        server->messaging = std::optional(testing::messaging_config(4));
        return server;
    };
    auto journal = std::make_shared<MemoryJournal>();
    auto first_server = chain_of(std::make_shared<FakeServer>());
    TriggerChainRunner first(first_server, std::make_shared<runtime::ManualClock>());
    // The third argument is the same server behind the journal. The chain's requests go through
    // it, the fetch of the trigger list included, which is why retrieve_triggers heads the list
    // below.
    const auto done = run(first.run(domain::AccountId(5), job_context(), journaled_server(first_server, journal)));
    ASSERT_TRUE(done);
    // The kind, with "!" added where the request was marked as changing something, so that one
    // comparison covers both the order and the marks.
    std::vector<std::string> kinds;
    for (const auto& entry : journal->kept)
        kinds.push_back(entry.kind + (entry.effect ? "!" : ""));
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"retrieve_triggers", "save_document!", "create_tag_group!", "store_document!",
                                        "find_output_port_by_id", "print_document!", "record_printed_document!",
                                        "find_template_config", "find_messaging_config", "send_email!"}));
    // As many entries as calls, so no request reached the server without being kept.
    EXPECT_EQ(kinds.size(), first_server->calls.size());

    journal->answers = true;
    auto again = std::make_shared<FakeServer>();  // answers nothing the chain needs: it must not be asked
    // A new runner has no cached trigger list, so the list must come from the journal as well. Its
    // own server would answer with no triggers.
    TriggerChainRunner second(again, std::make_shared<runtime::ManualClock>());
    const auto replayed = run(second.run(domain::AccountId(5), job_context(), journaled_server(again, journal)));
    ASSERT_TRUE(replayed);
    // The message is evaluated on failure alone, when `calls` has a first element; front() is not
    // called on an empty vector.
    EXPECT_TRUE(again->calls.empty()) << again->calls.front();
    EXPECT_TRUE(same_context(*replayed, *done));
    // These two fields were filled from server answers, so they show that the kept bytes decode to
    // what was first received.
    EXPECT_EQ(replayed->document->storage_details, done->document->storage_details);
    EXPECT_EQ(replayed->document->document_details->tag_group, done->document->document_details->tag_group);

    // An error answer is not kept: the request is sent again.
    auto failing = chain_of(std::make_shared<FakeServer>());
    // The print action asks for its port after the save and the store, so the requests before it
    // succeed and are kept, and the chain ends at this one.
    failing->output_port = commons::Err{std::string("Channel is offline")};
    auto fresh = std::make_shared<MemoryJournal>();
    TriggerChainRunner third(failing, std::make_shared<runtime::ManualClock>());
    EXPECT_FALSE(run(third.run(domain::AccountId(5), job_context(), journaled_server(failing, fresh))));
    // The last entry is the request just before the failed look-up, which left none of its own.
    EXPECT_EQ(fresh->kept.back().kind, "store_document");
}

}  // namespace
}  // namespace morvik::triggers
