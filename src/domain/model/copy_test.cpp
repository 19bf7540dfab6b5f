// Copies of the domain records are values of their own: changing a copy, or dropping the record it was
// taken from, leaves the other as it was, down to every text, list, map, nested record and wire value
// kept in an `Other` member. (Release is checked by the sanitizers this suite runs under.)
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "domain/model/accounts.h"
#include "domain/model/audit.h"
#include "domain/model/debug_text.h"
#include "domain/model/document.h"
#include "domain/model/intents.h"
#include "domain/model/midlevel_request.h"
#include "domain/model/remote_message.h"
#include "domain/model/remoting.h"
#include "domain/model/work.h"

namespace domain {
namespace {

// Filled so that each kind of storage has something to change: texts, two details, one group and a
// set token. The values are fixed, because expect_independent calls the maker again and compares
// the result with the earlier one.
User make_user() {
    User user;
    user.id = UserId(7);
    user.user_name = "anna";
    user.details = {UserDetail{UserDetailType::Email, "anna@acme.example"}, UserDetail{UserDetailType::Password, "pw"}};
    user.groups = {Group{"staff", "cn=staff", 1, ProviderId(2), GroupId(3)}};
    user.token = TokenInfo{"access", 3600, "refresh"};
    return user;
}

// The template member carries a map inside the union, here with "pages" at "4", which the test
// later sets to "5" in a copy.
EmailMessageSendIntent make_email() {
    EmailMessageSendIntent intent;
    intent.recipients = {EmailAddress{"Anna", "anna@acme.example"}};
    intent.email_type = EmailType::Template{TemplateConfigId(3), {{"name", "Anna"}, {"pages", "4"}}};
    return intent;
}

// Puts a wire union value straight into the Intent, so that it is kept as its Other member instead
// of one of the domain's own intents.
Intent make_other_intent() {
    pb::RIntent::IntentType raw;
    raw.set_print_input().temp_storage_uri = "tmp:1";
    return Intent{raw};
}

// Joins two cases in one record: a wire value wrapped in Other, and an event context whose
// authenticated request holds the whole user. The printing test takes its context from here too,
// and with it the user's password detail.
MidLevelRequest make_request() {
    pb::RMidLevelRequest::RequestType raw;
    raw.set_find_account_by_domain_name().domain_name = "acme.example";
    MidLevelRequest request;
    request.request_type = midlevel_request::Other{raw};
    EventContext context;
    context.server_id = "client";
    context.request = AuthenticatedRequest{make_user(), AccountId(1)};
    request.event_context = context;
    return request;
}

// Three levels deep: a delivery whose Other member keeps a wire list of two equal messages, each
// with its own prefs. The nil id matters, since a new id on each call would make two deliveries
// unequal and fail the comparison with a fresh one.
RemoteDelivery make_delivery() {
    pb::RRemoteDeliveryMessage inner;
    inner.message_type.set_prefs().config = "{}";
    pb::RRemoteDeliveryMessage message;
    message.message_type.set_list_message().messages = {inner, inner};
    return RemoteDelivery::create(RemoteMessage{remote_message::Other{message.message_type}}, commons::Uuid::nil());
}

// A remote message nested in itself: Optional(Some(Optional(Some(Prefs(..))))).
RemoteMessage make_nested_message() {
    Prefs prefs;
    prefs.config = "{}";
    prefs.path = "/a";
    const RemoteMessage inner{remote_message::Optional{wire::Box<RemoteMessage>(RemoteMessage{prefs})}};
    return RemoteMessage{remote_message::Optional{wire::Box<RemoteMessage>(inner)}};
}

// Returns a reference into the message itself, so that writing through it changes the record
// passed in. Both Optional levels must be filled, as make_nested_message does; a level holding
// another member makes std::get throw.
Prefs& innermost_prefs(RemoteMessage& message) {
    RemoteMessage& inner = *std::get<remote_message::Optional>(message).message;
    return std::get<Prefs>(*std::get<remote_message::Optional>(inner).message);
}

// The tag list sits below two optional records, so a change to a tag reaches it only through both.
Document make_document() {
    Document document;
    document.document_name = "report.pdf";
    DocumentDetails details;
    details.user_name = "anna";
    details.tag_group = TagGroup{"g", {Tag{"t", TagType{}, 1, 2}}, 3};
    document.document_details = details;
    return document;
}

// Changes the copy, then drops the source of a second copy: the original and that copy stay equal to a
// freshly made record.
template <class Make, class Change>
void expect_independent(Make make, Change change) {
    const auto original = make();
    auto copy = original;
    // Stops this helper alone when the plain copy already differs; the calling test goes on with
    // its next change.
    ASSERT_EQ(copy, original);
    change(copy);
    // Guards the check itself: a change that altered nothing would let the next line pass without
    // proving anything.
    EXPECT_NE(copy, original);
    // Compared with a newly made record, not with the copy: storage shared by the two would show
    // the change in both, while the new record still has the old values.
    EXPECT_EQ(original, make());

    // The optional lets the source end its life at a chosen point while the copy taken from it
    // lives on.
    std::optional<decltype(make())> source = make();
    const auto kept = *source;
    // Destroys the source before the copy is read. A copy still pointing into it would then read
    // released memory, which the sanitizers report.
    source.reset();
    EXPECT_EQ(kept, make());
}

// Each line makes its own records and changes one place, from the top level down to the deepest
// member, so a failure points to the level whose copy is not independent.
TEST(DomainCopy, ACopyChangedLeavesTheOriginal) {
    {
        SCOPED_TRACE("texts, lists and nested records of a user");
        expect_independent(make_user, [](User& u) { u.user_name = "bob"; });
        expect_independent(make_user, [](User& u) { u.details[1].detail_data = "changed"; });
        // Lengthens the copy's list from one group to two; the original must still have one.
        expect_independent(make_user, [](User& u) { u.groups.push_back(u.groups[0]); });
        expect_independent(make_user, [](User& u) { u.groups[0].dn.clear(); });
        expect_independent(make_user, [](User& u) { u.token->access_token = "other"; });
        expect_independent(make_user, [](User& u) { u.token.reset(); });
    }
    {
        SCOPED_TRACE("a map inside a union member");
        expect_independent(make_email, [](EmailMessageSendIntent& e) {
            // The key exists already, so this replaces "4" by "5" in the copy's map and adds no
            // entry.
            std::get<EmailType::Template>(e.email_type).context["pages"] = "5";
        });
        expect_independent(make_email, [](EmailMessageSendIntent& e) { e.recipients[0].address = "x"; });
    }
    {
        SCOPED_TRACE("a document's nested optional records");
        expect_independent(make_document, [](Document& d) { d.document_details->tag_group->tags[0].name = "u"; });
        // Drops the whole nested record, where the line before changes a text inside it.
        expect_independent(make_document, [](Document& d) { d.document_details->tag_group.reset(); });
    }
    {
        SCOPED_TRACE("wire values kept in Other members");
        expect_independent(make_other_intent,
                           [](Intent& i) { std::get<Intent::Other>(i).print_input()->temp_storage_uri = "tmp:2"; });
        expect_independent(make_request, [](MidLevelRequest& r) {
            std::get<midlevel_request::Other>(r.request_type).value.find_account_by_domain_name()->domain_name = "x";
        });
        expect_independent(make_request, [](MidLevelRequest& r) {
            std::get<AuthenticatedRequest>(r.event_context->request).user.details.clear();
        });
        expect_independent(make_delivery, [](RemoteDelivery& d) {
            // Changes only the second of the two equal inner messages, two wire levels below the
            // Other member.
            std::get<remote_message::Other>(d.message).value.list_message()->messages[1].message_type.prefs()->config =
                "{\"a\":1}";
        });
        expect_independent(make_delivery, [](RemoteDelivery& d) {
            std::get<remote_message::Other>(d.message).value.list_message()->messages.pop_back();
        });
    }
    {
        SCOPED_TRACE("a remote message boxed in itself");
        expect_independent(make_nested_message, [](RemoteMessage& m) { innermost_prefs(m).path.reset(); });
        expect_independent(make_nested_message, [](RemoteMessage& m) { innermost_prefs(m).config = "{\"a\":1}"; });
        // Empties the outer level, which releases the copy's whole inner chain; the original must
        // keep its own.
        expect_independent(make_nested_message,
                           [](RemoteMessage& m) { std::get<remote_message::Optional>(m).message.reset(); });
    }
    {
        SCOPED_TRACE("a work item's intent");
        // An intent inside a work item, and an e-mail inside the intent: the recipients lie two
        // unions deep.
        const auto make_item = [] { return WorkItem::storage(Intent{make_email()}); };
        expect_independent(make_item, [](WorkItem& w) {
            // Picks the work item's member by position, so the cast names the variant itself.
            // Position 1 must stay the member that storage() fills; moving it in the union breaks
            // this access.
            std::get<EmailMessageSendIntent>(std::get<1>(static_cast<work_detail::WorkItemVariant&>(w)))
                .recipients.clear();
        });
    }
}

// A copy also prints as its original: the secrets copied in full stay masked in both.
TEST(DomainCopy, ACopyPrintsAsItsOriginal) {
    // The context brings the user with the password "pw" into the event, so there is a secret to
    // mask. The entity adds a nested document to the printed text.
    const AuditLogEvent event = AuditLogAddEntityEvent{AuditLogEventBaseData{make_request().event_context.value(), {}},
                                                       AuditLogEntity{make_document()}};
    const AuditLogEvent copy = event;
    EXPECT_EQ(debug_string(copy), debug_string(event));
    // Looks for the secret with its quotes, as a complete text value. The texts were just found
    // equal, so searching one covers both.
    EXPECT_EQ(debug_string(copy).find("\"pw\""), std::string::npos);
}

}  // namespace
}  // namespace domain
