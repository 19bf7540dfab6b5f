/*
 * Formats domain records with fmt and with debug_string and compares the result with literal text,
 * so a change in field order, member naming, masking or layout shows up as a failed comparison.
 * Short records are compared whole; long ones are searched for the fragment under test or checked
 * at their start or end. The tests go from plain records over optionals and unions to remote
 * messages, and the last one plants a sentinel in secret fields and requires that it stays out of
 * both the one-line and the multi-line form.
 */
#include "domain/model/debug_text.h"

#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commons/uuid.h"
#include "domain/model/accounts.h"
#include "domain/model/audit.h"
#include "domain/model/entities.h"
#include "domain/model/event_context.h"
#include "domain/model/intents.h"
#include "domain/model/midlevel_request.h"
#include "domain/model/midlevel_response.h"
#include "domain/model/object_tree.h"
#include "domain/model/ports.h"
#include "domain/model/print_options.h"
#include "domain/model/remote_message.h"
#include "domain/model/remoting.h"
#include "domain/model/results.h"
#include "domain/model/services.h"
#include "domain/model/triggers.h"
#include "domain/model/work.h"

namespace domain {
namespace {

// The configuration texts further down spell these same characters out inside raw JSON strings.
// Both must change together, otherwise the final search looks for a text that was never put in and
// passes without testing anything.
constexpr std::string_view kSecret = "S3CR3T";

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// One value with two enumerations, a nested record, a quoted string and a bool, so a single text
// covers these kinds of field at once.
TriggerCondition report_condition() {
    return {.subject = TriggerSubject::DocumentName,
            .predicate = TriggerPredicate::Contains,
            .param = {.param_type = TriggerParamType::TextParam, .value = "report"},
            .is_and = true};
}

TEST(DomainDebugText, RecordsPrintTheirFieldsInOrderInBothForms) {
    const TriggerCondition condition = report_condition();
    EXPECT_EQ(fmt::format("{}", condition),
              "TriggerCondition { subject: DocumentName, predicate: Contains, param: TriggerParam { param_type: "
              "TextParam, value: \"report\" }, is_and: true }");
    // In the multi-line form a nested record indents by four more spaces, the last field also gets
    // a trailing comma, and the closing brace returns to the indentation of the line that opened
    // it.
    EXPECT_EQ(fmt::format("{:#}", condition),
              "TriggerCondition {\n"
              "    subject: DocumentName,\n"
              "    predicate: Contains,\n"
              "    param: TriggerParam {\n"
              "        param_type: TextParam,\n"
              "        value: \"report\",\n"
              "    },\n"
              "    is_and: true,\n"
              "}");

    // Fields left unset still print, with their defaults: the empty action list as [], the account
    // as AccountId(0) and the modification date as UnixDateTime(0).
    Trigger trigger;
    trigger.name = "t";
    trigger.trigger_type = TriggerType::Unknown;
    trigger.conditions = {condition};
    trigger.id = TriggerId(7);
    trigger.created_date = UnixDateTime{1700000000000};
    // The expected text embeds the condition formatted on its own. That works only in the one-line
    // form, where a nested record reads the same at any depth; in the multi-line form the
    // indentation would differ.
    EXPECT_EQ(fmt::format("{}", trigger),
              "Trigger { name: \"t\", trigger_type: Unknown, conditions: [" + fmt::format("{}", condition) +
                  "], actions: [], active: false, account_id: AccountId(0), id: TriggerId(7), created_date: "
                  "UnixDateTime(1700000000000), modified_date: UnixDateTime(0) }");

    // The flags reach every nested number.
    const Group group{.name = "g", .dn = "", .priority = 255, .provider_id = ProviderId(-1), .id = GroupId(16)};
    // Plain {:x} adds no 0x prefix, and a negative identifier prints as its 32-bit two's
    // complement: 255 gives ff, -1 gives ffffffff and 16 gives 10.
    EXPECT_EQ(fmt::format("{:x}", group),
              "Group { name: \"g\", dn: \"\", priority: ff, provider_id: ProviderId(ffffffff), id: GroupId(10) }");
    // With the alternate flag the hexadecimal numbers gain their 0x prefix, and an identifier
    // spreads over three lines like any other tuple with one element.
    EXPECT_EQ(debug_string(group, {.alternate = true, .hex = wire::debug::Hex::Upper}),
              "Group {\n    name: \"g\",\n    dn: \"\",\n    priority: 0xFF,\n    provider_id: ProviderId(\n"
              "        0xFFFFFFFF,\n    ),\n    id: GroupId(\n        0x10,\n    ),\n}");
}

TEST(DomainDebugText, OptionalsUuidsAndMaps) {
    Account account;
    account.id = AccountId(42);
    account.name = "Acme";
    EXPECT_EQ(fmt::format("{}", account),
              "Account { id: AccountId(42), name: \"Acme\", account_type: Root, domain_names: [], configuration: "
              "\"\", node_id: NodeId(0), uuid: None }");
    // The second half of the optional case: once set, the same field changes from None to
    // Some(..), with the UUID inside it bare rather than quoted.
    account.uuid = commons::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e").value();
    EXPECT_TRUE(contains(fmt::format("{}", account), "uuid: Some(0f8fad5b-d9cb-469f-a165-70867728950e) }"));

    // The pairs are given as b, a and expected as a, b: the text follows key order, not the order
    // of insertion, so equal maps give equal log text.
    EmailType email = EmailType::Template{.template_id = TemplateConfigId(3), .context = {{"b", "2"}, {"a", "1"}}};
    EXPECT_EQ(fmt::format("{}", email),
              R"(Template { template_id: TemplateConfigId(3), context: {"a": "1", "b": "2"} })");
    // A union that holds no member prints just Unknown, with no parentheses after it.
    EXPECT_EQ(fmt::format("{}", EmailType{}), "Unknown");
}

TEST(DomainDebugText, UnionsPrintTheMemberWithItsPayload) {
    EXPECT_EQ(fmt::format("{}", Intent{}), "Unknown");

    // An intent kept in its wire form prints as Other around the wire message, so the names inside
    // are those of the wire records. Only the start is compared, which keeps the test independent
    // of the remaining wire fields.
    pb::RIntent::IntentType raw;
    raw.set_print_input().temp_storage_uri = "tmp:1";
    const std::string other = fmt::format("{}", Intent{raw});
    EXPECT_TRUE(other.starts_with("Other(RIntent { intent_type: Some(PrintInput(RPrintInputIntent { ")) << other;

    AuthUserIntent auth;
    auth.account_id = AccountId(1);
    auth.credentials = LoginCredentials::Password{"anna", "pw"};
    const WorkItem item = WorkItem::authentication(Intent{auth});
    // Three layers show here: the work item's member, the intent's member, then the record with
    // its fields. The user name stands without quotes because credentials print through their own
    // text, while the password becomes four asterisks.
    EXPECT_EQ(fmt::format("{}", item),
              "Authentication(AuthUser(AuthUserIntent { account_id: AccountId(1), credentials: Password(anna, ****), "
              "account: None, provider_id: None }))");

    // Members whose payload is a record of their own name print its fields as their values.
    MidLevelRequest request;
    // The key id is passed bare but expected as Some(KeyId(2)), since the printed field is
    // optional. The payload's fields appear by position, without names.
    request.request_type = midlevel_request::GetEncryptionKey{AccountId(1), KeyId(2)};
    EXPECT_EQ(fmt::format("{}", request),
              "MidLevelRequest { request_type: GetEncryptionKey(AccountId(1), Some(KeyId(2))), event_context: None }");
    EXPECT_EQ(fmt::format("{}", MidLevelRequest{}), "MidLevelRequest { request_type: Unknown, event_context: None }");

    const EventContext context{
        .server_id = "c",
        .trace_id = "t",
        .source = "pcclient",
        .request_offset_date_time = {.instant = 5, .zone_offset_in_secs = 3600},
        .request = UnauthenticatedRequest{
            .user_id = "anna", .domain = "acme.example", .requesting_user_type = RequestingUserType::Email}};
    // The union member here prints as Unauthenticated followed directly by the fields. The
    // record's own name UnauthenticatedRequest is not repeated inside parentheses, unlike
    // AuthUser(AuthUserIntent { .. }) above.
    EXPECT_EQ(fmt::format("{}", context),
              "EventContext { server_id: \"c\", trace_id: \"t\", source: \"pcclient\", request_offset_date_time: "
              "OffsetDateTime { instant: 5, zone_offset_in_secs: 3600 }, request: Unauthenticated { user_id: "
              "\"anna\", domain: \"acme.example\", requesting_user_type: Email } }");

    EXPECT_EQ(fmt::format("{}", MidLevelResponse{midlevel_response::Ids{{1, 2}}}), "Ids([1, 2])");
    EXPECT_EQ(fmt::format("{}", MidLevelResponse{}), "Unknown");

    WorkItemStatus status;
    status.status_code = WorkItemStatusCode::StatusError;
    // The repeated WorkItemStatus in the expected text is no slip: the first is the member name
    // within DoneResult, the second the name of the record it carries, and Storage is the member
    // of DoneItem around both.
    const DoneItem done = DoneItem::storage(DoneResult{status});
    EXPECT_EQ(fmt::format("{}", done),
              "Storage(WorkItemStatus(WorkItemStatus { status_code: StatusError, message: None }))");
}

TEST(DomainDebugText, CatalogueTexts) {
    const commons::Uuid id = commons::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e").value();
    Document document;
    document.uuid = id;
    document.storage_details = StorageDetails{id};
    const std::string domain_text = fmt::format("{}", document);
    EXPECT_TRUE(domain_text.starts_with("Document { uuid: 0f8fad5b-d9cb-469f-a165-70867728950e, "));
    EXPECT_TRUE(contains(domain_text,
                         "storage_details: Some(StorageDetails { primary_storage_id: "
                         "0f8fad5b-d9cb-469f-a165-70867728950e })"));
    // The same id appears in quotes here because the wire record holds it as a string, whereas the
    // domain record holds a UUID value and prints it bare.
    EXPECT_TRUE(contains(fmt::format("{}", document.to_wire()), "\"0f8fad5b-d9cb-469f-a165-70867728950e\""));

    PrinterDetails printer;
    printer.vendor = PrinterVendor::Quorvane;
    EXPECT_EQ(fmt::format("{}", printer),
              "PrinterDetails { vendor: Quorvane, is_embedded: false, ip_reader_address: \"\" }");
    Server server;
    server.server_type = ServerType::ZepClient;
    EXPECT_TRUE(contains(fmt::format("{}", server), "server_type: ZepClient"));

    // Comparing the complete text of an empty record pins the names and the order of its fields;
    // adding, renaming or moving an option has to be followed here.
    EXPECT_EQ(fmt::format("{}", PrintOutputOptions{}),
              "PrintOutputOptions { copies: None, page_from: None, page_to: None, duplex_type: None, grayscale: None, "
              "retain: None, input_tray: None, output_bin: None, stapling: None, punching: None, collate: None, "
              "borderless: None, output_page_size: None, page_orientation: None, scale: None, job_tracking_id: None }");

    // Characters print quoted, an apostrophe escaped.
    GenerateUserDetailRequest generate;
    generate.from_char = U'a';
    generate.to_char = U'\'';
    EXPECT_TRUE(contains(fmt::format("{}", generate), R"(from_char: 'a', to_char: '\'', save: false })"));

    // A union in the multi-line form: the member's tuple spreads over lines like any other.
    EXPECT_EQ(fmt::format("{:#}", MidLevelResponse{midlevel_response::Ids{{1}}}), "Ids(\n    [\n        1,\n    ],\n)");
    // A member without payload has nothing to spread over lines, so both forms give the same word.
    EXPECT_EQ(fmt::format("{:#}", Intent{}), "Unknown");
}

// Every union names its members: by its nested Kind, or by the member names of the records.
TEST(DomainDebugText, UnionMemberNames) {
    // The heartbeat's id is left unset on purpose and prints as the nil UUID, not as None, because
    // the field is not optional.
    HeartBeat beat;
    beat.timestamp = {.instant = 1, .zone_offset_in_secs = 0};
    Envelope envelope;
    envelope.content_type = beat;
    EXPECT_TRUE(contains(fmt::format("{}", envelope),
                         "content_type: HeartBeat(HeartBeat { uuid: 00000000-0000-0000-0000-000000000000, timestamp: "
                         "OffsetDateTime { instant: 1, zone_offset_in_secs: 0 } }), protocol_version: 1 }"));
    // Assigning an empty value takes the heartbeat out again, so the same envelope now shows the
    // memberless text in place.
    envelope.content_type = {};
    EXPECT_TRUE(contains(fmt::format("{}", envelope), "content_type: Unknown, "));

    PrintOutputIntentResult printed;
    printed.result = PrintOutputResult::DeviceError;
    const std::string result = fmt::format("{}", IntentResult{printed});
    // The member name is PrintOutput although the payload record is called
    // PrintOutputIntentResult; the shorter name is the union's own and is not derived from the
    // type.
    EXPECT_TRUE(result.starts_with("PrintOutput(PrintOutputIntentResult { document_id: ")) << result;
    EXPECT_TRUE(contains(result, "result: Some(DeviceError)")) << result;

    AuditLogIntentActionEvent action;
    // An empty operation prints as Other in this union, whereas the memberless unions elsewhere in
    // these tests print Unknown.
    action.operation = std::monostate{};
    const std::string event = fmt::format("{}", AuditLogEvent{action});
    EXPECT_TRUE(event.starts_with("ActionEvent(AuditLogIntentActionEvent { base_data: AuditLogEventBaseData { "))
        << event;
    EXPECT_TRUE(event.ends_with(", operation: Other })")) << event;
    EXPECT_TRUE(fmt::format("{}", AuditLogEntity{pb::RIdModel{}}).starts_with("Other(RIdModel"));

    EXPECT_EQ(fmt::format("{}", DoneItem{}), "Unknown");
}

TEST(DomainDebugText, RemoteMessages) {
    struct Case {
        RemoteMessage message;
        std::string text;
    };
    // A wire message kept as received. In the cases below it must print inside Other with its wire
    // names, while the same kind of message as a domain member prints as plain RetrieveCachePrefs.
    pb::RRemoteDeliveryMessage raw;
    raw.message_type.set_retrieve_cache_prefs();
    ChunkResponse data{"t1", chunk_result::Data{0, {37, 80, 68, 70}}};
    ChunkResponse error{"t1", chunk_result::Error{ChunkError::IoError}};
    ObjectTreeFinderRequest finder;
    finder.method = "m";
    finder.permissions = {Permission::ViewAccount, Permission::SearchAuthProvider};
    // Int and Long keep their member names in the text, so a log tells the two widths apart; the
    // third argument is left empty to show that a list can contain Unknown.
    finder.arguments = {finder_argument::Int{5}, finder_argument::Long{-1}, FinderArgument{}};
    // The nested Optional case checks that the Box around an inner message leaves no trace in the
    // text: each level adds only Optional(Some(..)). The chunk cases print the short data as a
    // list of decimal byte values.
    const Case cases[] = {
        {RemoteMessage{}, "Unknown"},
        {RemoteMessage{remote_message::Optional{}}, "Optional(None)"},
        {RemoteMessage{remote_message::Optional{wire::Box<RemoteMessage>(RemoteMessage{remote_message::Optional{
             wire::Box<RemoteMessage>(RemoteMessage{remote_message::RetrieveCachePrefs{}})}})}},
         "Optional(Some(Optional(Some(RetrieveCachePrefs))))"},
        {RemoteMessage{remote_message::FindServerUuidForService{ServiceId(4)}},
         "FindServerUuidForService(ServiceId(4))"},
        {RemoteMessage{data}, R"(ChunkResponse(ChunkResponse { id: "t1", result: Data(0, [37, 80, 68, 70]) }))"},
        {RemoteMessage{error}, R"(ChunkResponse(ChunkResponse { id: "t1", result: Error(IoError) }))"},
        {RemoteMessage{remote_message::Other{raw.message_type}},
         "Other(RRemoteDeliveryMessage { message_type: Some(RetrieveCachePrefs(RRetrieveCachePrefs)) })"},
        {RemoteMessage{finder},
         "ObjectTreeFinderRequest(ObjectTreeFinderRequest { method: \"m\", account_id: AccountId(0), user: None, "
         "permissions: [ViewAccount, SearchAuthProvider], arguments: [Int(5), Long(-1), Unknown], location_ids: [] })"},
        {RemoteMessage{ObjectTreeFinderResponse{finder_response::DatabaseError{DatabaseErrorCode::NoNode}}},
         "ObjectTreeFinderResponse(DatabaseError(NoNode))"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fmt::format("{}", c.message), c.text);

    // A chunk of a document never lands in a log.
    data.result = chunk_result::Data{1, wire::Bytes(1 << 20, 0x25)};
    EXPECT_EQ(fmt::format("{}", data), R"(ChunkResponse { id: "t1", result: Data(1, <1048576 bytes>) })");
}

// Each secret printed among plain data, with a sentinel that must never show, in either form.
TEST(DomainDebugText, SecretsNeverPrint) {
    const std::string secret(kSecret);
    User user;
    user.id = UserId(7);
    user.user_name = "anna";
    // Only the two tokens are masked; the lifetime between them stays readable, which shows that
    // masking works per field and not on the whole record.
    user.token = TokenInfo{.access_token = secret, .expires_in = 3600, .refresh_token = secret};
    EXPECT_TRUE(contains(fmt::format("{}", user),
                         "token: Some(TokenInfo { access_token: ****, expires_in: 3600, refresh_token: **** })"));

    EncryptionKey key;
    key.id = KeyId(1);
    key.account_id = AccountId(2);
    key.key = secret;
    EXPECT_EQ(fmt::format("{}", key),
              "EncryptionKey { id: KeyId(1), account_id: AccountId(2), key: ****, date_time: UnixDateTime(0) }");

    struct DetailCase {
        UserDetailType type;
        bool secret;
    };
    // Unknown is listed among the secret kinds: a detail whose kind is not recognised is masked
    // rather than shown. Email, card id and full name are the counterexamples that must stay
    // readable.
    const DetailCase details[] = {
        {UserDetailType::Password, true}, {UserDetailType::PlainPassword, true}, {UserDetailType::Pin, true},
        {UserDetailType::Otp, true},      {UserDetailType::Unknown, true},       {UserDetailType::Email, false},
        {UserDetailType::CardId, false},  {UserDetailType::FullName, false},
    };
    for (const auto& c : details) {
        const UserDetail detail{.detail_type = c.type, .detail_data = secret};
        const std::string text = fmt::format("{}", detail);
        SCOPED_TRACE(text);
        // Both checks are needed. The mask alone could appear while the value leaks elsewhere in
        // the text, and a missing value alone could mean that the field was dropped.
        EXPECT_EQ(contains(text, "detail_data: ****"), c.secret);
        EXPECT_EQ(contains(text, secret), !c.secret);
    }

    AuthProvider provider;
    provider.name = "oidc";
    // The configuration is a JSON text inside a string field, so its quotes come out escaped. Only
    // the value of clientSecret is replaced; the client id beside it must survive.
    provider.configuration = R"({"clientId":"vorta","clientSecret":"S3CR3T","url":"https://x"})";
    const std::string provider_text = fmt::format("{}", provider);
    EXPECT_TRUE(contains(provider_text, R"(configuration: "{\"clientId\":\"vorta\",\"clientSecret\":\"****\")"))
        << provider_text;

    // Every configuration text hides its members named like a secret.
    Storage storage;
    storage.configuration = R"({"path":"/srv","password":"S3CR3T"})";
    MessagingConfig messaging;
    // The password sits one object deeper and is named smtpPassword, so masking has to descend
    // into nested objects and match more than the exact name password.
    messaging.configuration = R"({"smtp":{"user":"u","smtpPassword":"S3CR3T"}})";

    UnauthenticatedRequest api{.user_id = secret, .domain = "", .requesting_user_type = RequestingUserType::ApiKey};
    EventContext by_key;
    // The context takes the request while its type is still ApiKey. Changing the type first would
    // place an ordinary user name in the context, which prints openly and would fail the loop
    // below.
    by_key.request = api;
    api.requesting_user_type = RequestingUserType::UserName;
    // The same id under the UserName type is shown, which proves that the type of the requester
    // decides the masking.
    EXPECT_TRUE(contains(fmt::format("{}", api), "user_id: \"S3CR3T\""));

    AuthUserIntent auth;
    auth.credentials = LoginCredentials::Password{"anna", secret};
    const Intent intent{auth};
    // Runs the same records through both layouts, since each writes fields along its own path of
    // separators and indentation. The last entry puts the user into a list inside a union, to
    // check that masking also holds at depth.
    for (const bool alternate : {false, true}) {
        const wire::debug::Flags flags{.alternate = alternate};
        for (const std::string& text :
             {debug_string(user, flags), debug_string(key, flags), debug_string(provider, flags),
              debug_string(storage, flags), debug_string(messaging, flags), debug_string(by_key, flags),
              debug_string(intent, flags), debug_string(MidLevelResponse{midlevel_response::Users{{user}}}, flags)}) {
            EXPECT_FALSE(contains(text, secret)) << text;
        }
    }
}

}  // namespace
}  // namespace domain
