/*
 * Checks that an Intent read from its wire message holds the expected alternative and values, and
 * that writing it gives the expected message back. Handled kinds run through one table that pairs
 * a wire message with its domain value. Kinds kept as Other start from encoded bytes instead,
 * because for them the promise is an exact copy. The last two tests cover readings that do not
 * come back as they arrived: a print output without a port, malformed ids, statuses outside the
 * list, and fields that are dropped.
 */
#include "domain/model/intents.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/records.h"
#include "domain/model/conversion_test_support.h"
#include "domain/model/midlevel_test_support.h"

namespace domain {
namespace {

using test::expect_converts;
using test::expect_written_back_unchanged;
using test::hex;
using test::through_bytes;
using test::unhex;

using test::document;
using test::kDocumentUuid;
using test::kNilUuid;
using test::output_port;
using test::uuid;
using test::wire_document;
using test::wire_output_port;

// Given in lower case with hyphens, the form UUIDs are written back in, because the cases using it
// compare the wire text in both directions. The test of UUID texts further down covers the other
// spellings.
constexpr const char* kServerId = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

// Wire twin of account() below; the two must be changed together. Fields left unset here are the
// ones account() spells out as empty, zero or absent.
pb::RAccount wire_account() {
    pb::RAccount account;
    account.id = 42;
    account.name = "Acme";
    account.account_type = 2;
    return account;
}

// The expected reading of wire_account(): account type 2 is Customer, the node id missing on the
// wire reads as NodeId(0), and the missing uuid stays nullopt rather than becoming the nil UUID.
Account account() {
    return Account{.id = AccountId(42),
                   .name = "Acme",
                   .account_type = AccountType::Customer,
                   .domain_names = {},
                   .configuration = "",
                   .node_id = NodeId(0),
                   .uuid = std::nullopt};
}

// Serves both sides of the print case: the wire side is this value's to_wire(), the domain side
// the value itself. The case therefore shows that the options survive writing and reading, but not
// which wire numbers stand for them.
PrintOutputOptions print_options() {
    PrintOutputOptions options;
    options.copies = 2;
    options.duplex_type = DuplexType::Long;
    options.stapling = Stapling::StapleTopleft;
    options.job_tracking_id = "job-17";
    return options;
}

// Makes a whole RIntent from a callable that fills its union, so that a case states only the
// member it selects and the fields it needs.
constexpr auto wire_intent = commons::testing::filler<&pb::RIntent::intent_type>;

using Union = pb::RIntent::IntentType;

// One intent in both forms. The kind is stated on its own instead of being taken from the domain
// value, so that it can be checked against the position of the alternative.
struct TypedCase {
    const char* what;
    pb::RIntent wire;
    Intent domain;
    Intent::Kind kind;
};

// Each handled kind has at least one case, and a new alternative of Intent needs one here too. The
// domain member is given as a plain intent struct: the constructors Intent inherits from
// std::variant pick the alternative by the struct's type, and kind() follows from that choice.
std::vector<TypedCase> typed_cases() {
    std::vector<TypedCase> cases;

    cases.push_back({"authentication with account and provider", wire_intent([](Union& u) {
                         auto& w = u.set_auth_user();
                         w.account_id = 42;
                         w.credentials.creds_type = 0;
                         w.credentials.user_id = "anna";
                         w.credentials.secret = "s3cret";
                         // The provider id lies inside the credentials on the wire but beside them
                         // in AuthUserIntent, so the expected value below has it as a member of
                         // the intent.
                         w.credentials.provider_id = 3;
                         w.account = wire_account();
                     }),
                     AuthUserIntent{.account_id = AccountId(42),
                                    .credentials = LoginCredentials::Password{"anna", "s3cret"},
                                    .account = account(),
                                    .provider_id = ProviderId(3)},
                     Intent::Kind::AuthUser});
    // Credentials type 1 reads as CardId, where type 0 above read as Password. The user id "0042"
    // stays text, leading zeros included, and the unset account and provider id read as nullopt.
    cases.push_back({"authentication by card without account or provider", wire_intent([](Union& u) {
                         auto& w = u.set_auth_user();
                         w.account_id = 42;
                         w.credentials.creds_type = 1;
                         w.credentials.user_id = "0042";
                     }),
                     AuthUserIntent{.account_id = AccountId(42),
                                    .credentials = LoginCredentials::CardId{std::nullopt, "0042"},
                                    .account = std::nullopt,
                                    .provider_id = std::nullopt},
                     Intent::Kind::AuthUser});
    cases.push_back({"print output waiting for the result", wire_intent([](Union& u) {
                         auto& w = u.set_print_output();
                         w.account_id = 42;
                         w.document = wire_document();
                         w.output_port = wire_output_port();
                         w.print_output_options = print_options().to_wire();
                         w.with_result = true;
                     }),
                     PrintOutputIntent{.account_id = AccountId(42),
                                       .document = document(),
                                       .output_port = output_port(),
                                       .options = print_options(),
                                       .with_result = true},
                     Intent::Kind::PrintOutput});
    // Missing options read as default PrintOutputOptions, while a missing with_result stays
    // nullopt and is not turned into false. The port is still given: an absent one would be
    // written back as the default port, so such a message has a test of its own below.
    cases.push_back({"print output without options or result", wire_intent([](Union& u) {
                         auto& w = u.set_print_output();
                         w.account_id = 42;
                         w.document = wire_document();
                         w.output_port = wire_output_port();
                     }),
                     PrintOutputIntent{.account_id = AccountId(42),
                                       .document = document(),
                                       .output_port = output_port(),
                                       .options = {},
                                       .with_result = std::nullopt},
                     Intent::Kind::PrintOutput});
    cases.push_back({"retrieve document", wire_intent([](Union& u) {
                         auto& w = u.set_retrieve_document();
                         w.account_id = 42;
                         w.provider_id = 3;
                         w.document_id = kDocumentUuid;
                         w.only_active = true;
                     }),
                     RetrieveDocumentIntent{.account_id = AccountId(42),
                                            .provider_id = ProviderId(3),
                                            .document_id = uuid(kDocumentUuid),
                                            .only_active = true},
                     Intent::Kind::RetrieveDocument});
    cases.push_back({"add document from a source", wire_intent([](Union& u) {
                         auto& w = u.set_add_document();
                         w.account_id = 42;
                         w.document = wire_document();
                         w.source_document_uri = "file:///spool/1";
                     }),
                     AddDocumentIntent{
                         .account_id = AccountId(42), .document = document(), .source_document_uri = "file:///spool/1"},
                     Intent::Kind::AddDocument});
    // Without a source the URI must stay nullopt, so that "no source" remains distinct from a
    // source with a blank URI.
    cases.push_back(
        {"add document without a source", wire_intent([](Union& u) {
             auto& w = u.set_add_document();
             w.account_id = 42;
             w.document = wire_document();
         }),
         AddDocumentIntent{.account_id = AccountId(42), .document = document(), .source_document_uri = std::nullopt},
         Intent::Kind::AddDocument});
    cases.push_back(
        {"update document", wire_intent([](Union& u) {
             auto& w = u.set_update_document();
             w.account_id = 42;
             w.document = wire_document();
             w.document_uri = "store://1";
         }),
         UpdateDocumentIntent{.account_id = AccountId(42), .document = document(), .document_uri = "store://1"},
         Intent::Kind::UpdateDocument});
    cases.push_back({"add document from a server", wire_intent([](Union& u) {
                         auto& w = u.set_add_document_from_server();
                         w.server_id = kServerId;
                         w.account_id = 42;
                         w.document = wire_document();
                         w.document_uri = "https://secondary/doc/1";
                     }),
                     AddDocumentFromServerIntent{.server_id = uuid(kServerId),
                                                 .account_id = AccountId(42),
                                                 .document = document(),
                                                 .document_uri = "https://secondary/doc/1"},
                     Intent::Kind::AddDocumentFromServer});
    // This intent has the same members as the one in the case before, so the fields alone could
    // not show which was read; the alternative's type and the expected kind do.
    cases.push_back({"update document from a server", wire_intent([](Union& u) {
                         auto& w = u.set_update_document_from_server();
                         w.server_id = kServerId;
                         w.account_id = 43;
                         w.document = wire_document();
                         w.document_uri = "https://secondary/doc/2";
                     }),
                     UpdateDocumentFromServerIntent{.server_id = uuid(kServerId),
                                                    .account_id = AccountId(43),
                                                    .document = document(),
                                                    .document_uri = "https://secondary/doc/2"},
                     Intent::Kind::UpdateDocumentFromServer});
    cases.push_back({"get document URI", wire_intent([](Union& u) {
                         auto& w = u.set_get_document_uri();
                         w.account_id = 42;
                         w.document_id = kDocumentUuid;
                     }),
                     GetDocumentUriIntent{.account_id = AccountId(42), .document_id = uuid(kDocumentUuid)},
                     Intent::Kind::GetDocumentUri});
    cases.push_back(
        {"delete document", wire_intent([](Union& u) {
             auto& w = u.set_delete_document();
             w.account_id = 42;
             w.document = wire_document();
             // Status 2 is Deleted. It differs from Ready, the member's default, so a status lost
             // in reading would show.
             w.status = 2;
         }),
         DeleteDocumentIntent{.account_id = AccountId(42), .document = document(), .status = DocumentStatus::Deleted},
         Intent::Kind::DeleteDocument});
    cases.push_back({"delete temporary document",
                     wire_intent([](Union& u) { u.set_delete_temporary_document().document_id = kDocumentUuid; }),
                     DeleteTemporaryDocumentIntent{.document_id = uuid(kDocumentUuid)},
                     Intent::Kind::DeleteTemporaryDocument});
    cases.push_back(
        {"direct e-mail to two recipients", wire_intent([](Union& u) {
             auto& w = u.set_email_message_send();
             w.account_id = 42;
             w.config_id = 8;
             pb::REmailAddress anna;
             anna.name = "Anna Berg";
             anna.address = "anna@acme.example";
             pb::REmailAddress desk;
             // This recipient gets no name, so the list covers a missing name as well as the order
             // of the entries.
             desk.address = "desk@acme.example";
             w.recipients = {anna, desk};
             auto& direct = w.info.email_info_type.set_direct_email();
             direct.subject = "Your scan";
             direct.body_text = "Attached.";
             direct.body_html = "<p>Attached.</p>";
         }),
         EmailMessageSendIntent{.account_id = AccountId(42),
                                .message_config_id = MessagingConfigId(8),
                                .recipients = {{"Anna Berg", "anna@acme.example"}, {"", "desk@acme.example"}},
                                .email_type = EmailType::Direct{"Your scan", "Attached.", "<p>Attached.</p>"}},
         Intent::Kind::EmailMessageSend});
    // The context is compared as a map, by key and value. No recipients are set, which must read
    // as an empty list and not fail.
    cases.push_back({"template e-mail with its context", wire_intent([](Union& u) {
                         auto& w = u.set_email_message_send();
                         w.account_id = 42;
                         w.config_id = 8;
                         auto& from_template = w.info.email_info_type.set_template_email();
                         from_template.template_id = 5;
                         from_template.context = {{"code", "1234"}, {"user", "anna"}};
                     }),
                     EmailMessageSendIntent{
                         .account_id = AccountId(42),
                         .message_config_id = MessagingConfigId(8),
                         .recipients = {},
                         .email_type = EmailType::Template{TemplateConfigId(5), {{"code", "1234"}, {"user", "anna"}}}},
                     Intent::Kind::EmailMessageSend});
    // Nothing in info is set, so the e-mail union has no member and reads as
    // EmailType::Kind::Unknown. Intent treats the same situation differently: an RIntent without a
    // member reads as Other.
    cases.push_back({"e-mail of no type", wire_intent([](Union& u) {
                         auto& w = u.set_email_message_send();
                         w.account_id = 42;
                         w.config_id = 8;
                     }),
                     EmailMessageSendIntent{.account_id = AccountId(42),
                                            .message_config_id = MessagingConfigId(8),
                                            .recipients = {},
                                            .email_type = EmailType()},
                     Intent::Kind::EmailMessageSend});
    return cases;
}

TEST(IntentConversion, TypedKindsMapBothWays) {
    for (const auto& c : typed_cases()) {
        SCOPED_TRACE(c.what);
        // kind() is only a cast of the variant's index, so this holds as long as Kind and the
        // variant list their entries in the same order. AuthUserIntent is alternative 1 and
        // Kind::AuthUser has the value 1; inserting an entry in just one of the two lists would
        // shift all that follow.
        EXPECT_EQ(c.domain.kind(), c.kind);
        expect_converts(c.wire, c.domain);
    }
    // The e-mail types also keep their own kind.
    EXPECT_EQ(EmailType().kind(), EmailType::Kind::Unknown);
    EXPECT_EQ(EmailType(EmailType::Template{}).kind(), EmailType::Kind::Template);
}

TEST(IntentConversion, OtherKindsComeBackAsTheVeryBytesReceived) {
    pb::RIntent find_users = wire_intent([](Union& u) {
        auto& w = u.set_find_users();
        w.account_id = 42;
        w.provider_id = 3;
        w.search_text = "an*";
        w.max_records = 20;
    });
    pb::RIntent scan = wire_intent([](Union& u) {
        auto& w = u.set_scan_input();
        w.temp_storage_uri = "file:///scan/1";
        w.account_id = 42;
        w.to_email_address = "anna@acme.example";
        w.output_port.emplace().name = "Copier";
    });
    pb::RIntent print_input = wire_intent([](Union& u) {
        auto& w = u.set_print_input();
        w.temp_storage_uri = "file:///spool/7";
        w.user.emplace().name = "anna";
        w.document_uuid = kDocumentUuid;
    });
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // Compared as bytes, since the aim is an exact copy of what was received. The first case has
    // no bytes at all, an intent without a kind, and is expected to be Other like the rest.
    const Case cases[] = {
        {"no kind", {}},
        {"None", unhex("c2 3e 00")},
        {"JavaCompat", unhex("0a 03 ca fe 00")},
        {"FindUsers", wire::encode_to_vector(find_users)},
        {"ScanInput", wire::encode_to_vector(scan)},
        {"PrintInput", wire::encode_to_vector(print_input)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(expect_written_back_unchanged<Intent>(c.bytes).kind(), Intent::Kind::Other);
    }
    // Unknown is built by the service only, and written as an intent of no kind.
    EXPECT_EQ(Intent().kind(), Intent::Kind::Unknown);
    // A union without a member adds nothing to the message, hence a length of 0.
    EXPECT_EQ(wire::encoded_len(Intent().to_wire()), 0u);
}

TEST(IntentConversion, APrintOutputWithoutPortPrintsToTheDefaultPort) {
    const OutputPort fallback = PrintOutputIntent::default_output_port();
    EXPECT_EQ(fallback.port_type, OutputPortType::Dummy);
    EXPECT_EQ(fallback.details.vendor, PrinterVendor::Quorvane);
    // Builds the expected port independently of default_output_port(), by reading a wire port that
    // has nothing but dummy details.
    pb::ROutputPort dummy;
    dummy.details.details_type.set_dummy_details();
    EXPECT_TRUE(fallback == OutputPort::from_wire(dummy)) << "what a port with dummy details reads as";

    const pb::RIntent without_port = wire_intent([](Union& u) {
        auto& w = u.set_print_output();
        w.account_id = 42;
        w.document = wire_document();
    });
    const Intent read = Intent::from_wire(through_bytes(without_port));
    // Must stop the test on failure, because std::get below throws when another alternative is
    // held.
    ASSERT_EQ(read.kind(), Intent::Kind::PrintOutput);
    EXPECT_TRUE(std::get<PrintOutputIntent>(read).output_port == fallback);
    // The port is always written, the default one included.
    const pb::RIntent written = read.to_wire();
    // Also an assertion that ends the test, since the next line dereferences this optional.
    ASSERT_TRUE(written.intent_type.print_output()->output_port.has_value());
    EXPECT_TRUE(*written.intent_type.print_output()->output_port == fallback.to_wire());
}

TEST(IntentConversion, UuidTextsStatusesAndFieldsNotKept) {
    struct UuidCase {
        const char* wire;
        const char* written;
    };
    // Upper case and braces are accepted on reading but not kept: both spellings are written back
    // as the one standard text. Text that is no UUID is lost and comes back as the nil UUID.
    const UuidCase uuids[] = {
        {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", kDocumentUuid},
        {"{3f2504e0-4f89-11d3-9a0c-0305e82c3301}", kDocumentUuid},
        {"not-a-uuid", kNilUuid},
        {"", kNilUuid},
    };
    for (const auto& c : uuids) {
        SCOPED_TRACE(c.wire);
        const Intent retrieve = Intent::from_wire(
            through_bytes(wire_intent([&](Union& u) { u.set_retrieve_document().document_id = c.wire; })));
        EXPECT_EQ(retrieve.to_wire().intent_type.retrieve_document()->document_id, c.written);
        const Intent from_server = Intent::from_wire(
            through_bytes(wire_intent([&](Union& u) { u.set_add_document_from_server().server_id = c.wire; })));
        EXPECT_EQ(from_server.to_wire().intent_type.add_document_from_server()->server_id, c.written);
    }

    struct StatusCase {
        std::int32_t wire;
        DocumentStatus read;
    };
    // 0 and 10 read as statuses of their own, while 11 and -1 fall outside the list and read as
    // Received. Only the reading is checked, as the original number of such a status is not kept.
    const StatusCase statuses[] = {{0, DocumentStatus::Ready},
                                   {10, DocumentStatus::Deleting},
                                   {11, DocumentStatus::Received},
                                   {-1, DocumentStatus::Received}};
    for (const auto& c : statuses) {
        SCOPED_TRACE(c.wire);
        const Intent read =
            Intent::from_wire(through_bytes(wire_intent([&](Union& u) { u.set_delete_document().status = c.wire; })));
        EXPECT_EQ(std::get<DeleteDocumentIntent>(read).status, c.read);
    }

    // The authentication options and the attachments are dropped on reading.
    const pb::RIntent auth = wire_intent([](Union& u) {
        auto& w = u.set_auth_user();
        w.credentials.creds_type = 3;
        w.credentials.user_id = "anna";
        // Has to be set for the check below to mean anything, as absent options would be absent
        // after writing in any case. The same goes for the attachment further down.
        w.auth_opts.emplace().allow_otp = true;
    });
    EXPECT_FALSE(Intent::from_wire(through_bytes(auth)).to_wire().intent_type.auth_user()->auth_opts.has_value());
    const pb::RIntent mail = wire_intent([](Union& u) {
        auto& w = u.set_email_message_send();
        w.attachments.emplace_back().resource_type.set_url_resource().url = "https://acme.example/a.pdf";
    });
    EXPECT_TRUE(Intent::from_wire(through_bytes(mail)).to_wire().intent_type.email_message_send()->attachments.empty());
}

}  // namespace
}  // namespace domain
