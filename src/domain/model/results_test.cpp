/*
 * Checks the conversion of intent results from three sides. Typed kinds are compared as pairs of a
 * wire message and a domain value, kinds without a struct must return the bytes they came from,
 * and print codes or storage ids that cannot be read must fall back to no result or the nil UUID.
 * The messages are built with wire_result, and most sample values come from the shared test
 * support headers.
 */
#include "domain/model/results.h"

#include <cstdint>
#include <string>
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
using test::kStorageUuid;
using test::output_port;
using test::user;
using test::uuid;
using test::wire_document;
using test::wire_output_port;
using test::wire_user;

// Sets three fields and leaves the others at their defaults. The print output case uses it for the
// wire side as well as the domain side.
PrintOutputOptions print_options() {
    PrintOutputOptions options;
    options.copies = 3;
    options.grayscale = true;
    options.punching = Punching::PunchLeft4;
    return options;
}

// Called with a function that fills the union, it gives back a whole RIntentResult with that union
// as its intent_type.
constexpr auto wire_result = commons::testing::filler<&pb::RIntentResult::intent_type>;

using Union = pb::RIntentResult::IntentType;

// The table has a row for each typed kind. Authentication and print output appear both filled and
// with their optional fields absent, and the deletion of a temporary document appears with true
// and with false, since false must still select its member.
TEST(IntentResultConversion, TypedKindsMapBothWays) {
    struct Case {
        const char* what;
        pb::RIntentResult wire;
        IntentResult domain;
        IntentResult::Kind kind;
    };
    const Case cases[] = {
        {"authenticated user", wire_result([](Union& u) {
             // Setting a member selects it in the union and returns a reference, so the lines
             // below fill it in place.
             auto& w = u.set_auth_user();
             w.account_id = 42;
             // The emplace has to come first: it creates the nested result that the next line
             // reaches through the arrow.
             w.result.emplace().provider_id = 3;
             w.result->user = wire_user();
         }),
         AuthUserIntentResult{.account_id = AccountId(42),
                              .result = AuthResult{.provider_id = ProviderId(3), .user = user()}},
         IntentResult::Kind::AuthUser},
        {"user not authenticated", wire_result([](Union& u) { u.set_auth_user().account_id = 42; }),
         AuthUserIntentResult{.account_id = AccountId(42), .result = std::nullopt}, IntentResult::Kind::AuthUser},
        {"print output with every field", wire_result([](Union& u) {
             auto& w = u.set_print_output();
             w.document_id = kDocumentUuid;
             // The wire options come from the domain options' own to_wire, so this row shows that
             // they are carried along and leaves their field mapping aside.
             w.print_output_options = print_options().to_wire();
             // The wire holds the bare number; 5 is NotReady in PrintOutputResult.
             w.result = 5;
             w.output_port = wire_output_port();
             w.account_id = 42;
         }),
         PrintOutputIntentResult{.document_id = uuid(kDocumentUuid),
                                 .options = print_options(),
                                 .result = PrintOutputResult::NotReady,
                                 .output_port = output_port(),
                                 .account_id = AccountId(42)},
         IntentResult::Kind::PrintOutput},
        {"print output with the document alone",
         wire_result([](Union& u) { u.set_print_output().document_id = kDocumentUuid; }),
         PrintOutputIntentResult{.document_id = uuid(kDocumentUuid),
                                 .options = std::nullopt,
                                 .result = std::nullopt,
                                 .output_port = std::nullopt,
                                 .account_id = std::nullopt},
         IntentResult::Kind::PrintOutput},
        {"retrieved document", wire_result([](Union& u) {
             auto& w = u.set_retrieve_document();
             w.document = wire_document();
             w.uri = "store://1";
         }),
         RetrieveDocumentIntentResult{.document = document(), .uri = "store://1"},
         IntentResult::Kind::RetrieveDocument},
        {"added document", wire_result([](Union& u) { u.set_add_document().primary_storage_id = kStorageUuid; }),
         AddDocumentIntentResult{uuid(kStorageUuid)}, IntentResult::Kind::AddDocument},
        {"updated document", wire_result([](Union& u) { u.set_update_document().primary_storage_id = kStorageUuid; }),
         UpdateDocumentIntentResult{uuid(kStorageUuid)}, IntentResult::Kind::UpdateDocument},
        {"document URI", wire_result([](Union& u) { u.set_get_document_uri().uri = "https://acme.example/d/1"; }),
         GetDocumentUriIntentResult{"https://acme.example/d/1"}, IntentResult::Kind::GetDocumentUri},
        {"deleted document", wire_result([](Union& u) { u.set_delete_document().primary_storage_id = kStorageUuid; }),
         DeleteDocumentIntentResult{uuid(kStorageUuid)}, IntentResult::Kind::DeleteDocument},
        {"temporary document deleted", wire_result([](Union& u) { u.set_delete_temporary_document().result = true; }),
         DeleteTemporaryDocumentIntentResult{true}, IntentResult::Kind::DeleteTemporaryDocument},
        {"temporary document kept", wire_result([](Union& u) { u.set_delete_temporary_document().result = false; }),
         DeleteTemporaryDocumentIntentResult{false}, IntentResult::Kind::DeleteTemporaryDocument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares the kind of the hand-built value, which would reveal an enum order that no
        // longer matches the order of the variant's alternatives.
        EXPECT_EQ(c.domain.kind(), c.kind);
        expect_converts(c.wire, c.domain);
    }
}

// Works on encoded bytes instead of structs, because the promise for these kinds is an exact copy.
TEST(IntentResultConversion, OtherKindsComeBackAsTheVeryBytesReceived) {
    // IntentResult has no alternative for group synchronisation, so this filled message goes
    // through the default branch of from_wire.
    const pb::RIntentResult sync = wire_result([](Union& u) {
        auto& w = u.set_sync_groups();
        w.account_id = 42;
        w.provider_id = 3;
        w.result.status_code = 4;
        w.result.message = "directory unreachable";
    });
    // The zero is assigned on purpose: a field that is present with the value 0 must not vanish as
    // if it were absent.
    const pb::RIntentResult cancel = wire_result([](Union& u) { u.set_print_cancel().result = 0; });
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"no kind", {}},
        {"None", unhex("c2 3e 00")},
        {"JavaCompat", unhex("0a 00")},
        {"SyncGroups", wire::encode_to_vector(sync)},
        {"PrintCancel with a present Ok", wire::encode_to_vector(cancel)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // This holds for the empty input as well: a message without a kind reads as Other, not as
        // Unknown.
        EXPECT_EQ(expect_written_back_unchanged<IntentResult>(c.bytes).kind(), IntentResult::Kind::Other);
    }
    // Unknown is what default construction gives, through the monostate at index 0. It differs in
    // memory from an Other holding an empty union, yet both are written as zero bytes.
    EXPECT_EQ(IntentResult().kind(), IntentResult::Kind::Unknown);
    EXPECT_EQ(wire::encoded_len(IntentResult().to_wire()), 0u);
}

TEST(IntentResultConversion, PrintResultCodesOutsideTheListReadAsNoResult) {
    struct Case {
        std::optional<std::int32_t> wire;
        std::optional<PrintOutputResult> read;
    };
    // Besides listed codes and an absent one, the table tries numbers that a careless narrowing
    // could mistake. The low byte of 256 is 0, which would look like Ok, and -1 would become 65535
    // in the enum's 16-bit type.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {0, PrintOutputResult::Ok},
        {1, PrintOutputResult::IoError},
        {5, PrintOutputResult::NotReady},
        {1000, PrintOutputResult::Unknown},
        {6, std::nullopt},
        {9, std::nullopt},
        {256, std::nullopt},
        {-1, std::nullopt},
    };
    for (const auto& c : cases) {
        // The trace needs a number even for the absent code; -1000 is used by no row of the table.
        SCOPED_TRACE(c.wire.value_or(-1000));
        // The lambda assigns the optional itself, so the row without a code leaves the field
        // absent while the print output member is still selected. The std::get below depends on
        // that member.
        const IntentResult read = IntentResult::from_wire(
            through_bytes(wire_result([&](Union& u) { u.set_print_output().result = c.wire; })));
        EXPECT_EQ(std::get<PrintOutputIntentResult>(read).result, c.read);
        // Written as its value, or not at all.
        const std::optional<std::int32_t> written = read.to_wire().intent_type.print_output()->result;
        // A listed code must return unchanged, 1000 as 1000, while 6 is gone after one read and
        // write.
        EXPECT_EQ(written, c.read ? c.wire : std::nullopt);
    }
}

TEST(IntentResultConversion, StorageIdsThatAreNoUuidReadAsNil) {
    // One of the samples is just the leading group of a UUID, so a partial id must not be filled
    // up or accepted.
    for (const char* text : {"not-a-uuid", "", "6ba7b810"}) {
        SCOPED_TRACE(text);
        const IntentResult read = IntentResult::from_wire(
            through_bytes(wire_result([&](Union& u) { u.set_delete_document().primary_storage_id = text; })));
        // Looks at the written text, which shows that the nil id replaces what was received and
        // that the unreadable text is not kept.
        EXPECT_EQ(read.to_wire().intent_type.delete_document()->primary_storage_id, kNilUuid);
    }
    // Capital hex digits are still a valid UUID and must not fall back to nil. The id is compared
    // after writing, in the spelling that to_wire gives it.
    const IntentResult upper = IntentResult::from_wire(wire_result(
        [](Union& u) { u.set_add_document().primary_storage_id = "6BA7B810-9DAD-11D1-80B4-00C04FD430C8"; }));
    EXPECT_EQ(upper.to_wire().intent_type.add_document()->primary_storage_id, kStorageUuid);
}

}  // namespace
}  // namespace domain
