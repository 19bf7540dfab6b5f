/*
 * Checks how work items, done items and statuses convert between the wire records and the domain
 * types, in both directions. Small builders make the same content as a wire record and as a domain
 * value, and tables pair the two, with a trace naming the row that fails. Content that has a
 * domain counterpart in the table is compared with it, while content kept as received is compared
 * as encoded bytes. Status codes and done items with nothing to report have separate tests,
 * because writing them back can give something other than what was read.
 */
#include "domain/model/work.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/records.h"
#include "domain/model/conversion_test_support.h"

namespace domain {
namespace {

using test::expect_converts;
using test::expect_written_back_unchanged;
using test::hex;
using test::through_bytes;
using test::unhex;

// Shared by the wire and the domain builder below, so both describe the same document. It has to
// stay a well-formed UUID, because delete_temporary() dereferences the parse result without
// checking it.
constexpr const char* kDocumentId = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

pb::RIntent wire_delete_temporary() {
    pb::RIntent intent;
    intent.intent_type.set_delete_temporary_document().document_id = kDocumentId;
    return intent;
}

Intent delete_temporary() {
    return DeleteTemporaryDocumentIntent{*commons::Uuid::parse(kDocumentId)};
}

// An intent the service does not type, inside a typed item.
pb::RIntent wire_move_storage() {
    pb::RIntent intent;
    intent.intent_type.set_move_storage().to_uri = "store://archive";
    return intent;
}

// Wraps a bare item in the message that carries it, so the item tables also cover the conversion
// of the enclosing record and its service id.
pb::RWorkItemToService to_service(std::int32_t service_id, pb::RWorkItem item) {
    pb::RWorkItemToService wire;
    wire.service_id = service_id;
    wire.work_item = std::move(item);
    return wire;
}

// Takes a lambda that fills the union and gives back the whole record around it, which lets a
// table row build its wire item in one expression.
constexpr auto wire_item = commons::testing::filler<&pb::RWorkItem::item_type>;

using ItemUnion = pb::RWorkItem::ItemType;

TEST(WorkItemConversion, TypedKindsCarryTheirIntentBothWays) {
    struct Case {
        const char* what;
        pb::RWorkItem wire;
        WorkItem domain;
        WorkItem::Kind kind;
    };
    // The first four rows carry the same intent, so a conversion that mixed up two members would
    // show as a wrong kind and not be hidden by differing content. The last row sets the storage
    // member but leaves its intent unset: the item is still Storage, holding an intent built from
    // an empty union.
    const Case cases[] = {
        {"authentication", wire_item([](ItemUnion& u) { u.set_auth_item().intent = wire_delete_temporary(); }),
         WorkItem::authentication(delete_temporary()), WorkItem::Kind::Authentication},
        {"storage", wire_item([](ItemUnion& u) { u.set_storage_item().intent = wire_delete_temporary(); }),
         WorkItem::storage(delete_temporary()), WorkItem::Kind::Storage},
        {"document output",
         wire_item([](ItemUnion& u) { u.set_document_output_item().intent = wire_delete_temporary(); }),
         WorkItem::document_output(delete_temporary()), WorkItem::Kind::DocumentOutput},
        {"message", wire_item([](ItemUnion& u) { u.set_message_item().intent = wire_delete_temporary(); }),
         WorkItem::message(delete_temporary()), WorkItem::Kind::Message},
        {"storage with an intent of no kind", wire_item([](ItemUnion& u) { u.set_storage_item(); }),
         WorkItem::storage(Intent(pb::RIntent::IntentType())), WorkItem::Kind::Storage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.domain.kind(), c.kind);
        // A typed item gives a non-null intent even when that intent has no kind, so a null
        // pointer says something about the item and not about what the intent holds.
        ASSERT_NE(c.domain.intent(), nullptr);
        expect_converts(to_service(11, c.wire), WorkItemToService{ServiceId(11), c.domain});
    }
    // The members tell apart items that carry the same intent.
    EXPECT_FALSE(WorkItem::storage(delete_temporary()) == WorkItem::message(delete_temporary()));
}

TEST(WorkItemConversion, OtherKindsComeBackAsTheVeryBytesReceived) {
    struct Case {
        const char* what;
        pb::RWorkItem wire;
    };
    // The last row differs from the others: its item is of a typed kind and it is the intent
    // inside that has no type here. Its bytes must survive as well.
    const Case cases[] = {
        {"no kind", {}},
        {"terminal client", wire_item([](ItemUnion& u) { u.set_terminal_client_item().intent = wire_move_storage(); })},
        {"scan workflow", wire_item([](ItemUnion& u) { u.set_scan_workflow_item().intent = wire_delete_temporary(); })},
        {"conversion", wire_item([](ItemUnion& u) {
             // The reference matters: the setter returns the member inside the union, and filling
             // a copy would leave the conversion item empty.
             auto& intent = u.set_conversion_item().intent;
             intent.account_id = 42;
             intent.document.document_name = "slides.pptx";
         })},
        {"raw", wire_item([](ItemUnion& u) {
             u.set_java_compat({0xac, 0xed, 0x00, 0x05});
         })},
        {"None", wire_item([](ItemUnion& u) { u.set_none(); })},
        {"storage carrying an untyped intent",
         wire_item([](ItemUnion& u) { u.set_storage_item().intent = wire_move_storage(); })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The row is encoded first because the comparison is between bytes received and bytes
        // written. The value read is returned, so the service id can be checked too.
        const auto read =
            expect_written_back_unchanged<WorkItemToService>(wire::encode_to_vector(to_service(11, c.wire)));
        EXPECT_EQ(read.service_id, ServiceId(11));
    }
    // This item carries the very intent that the typed rows above use, yet intent() is null. The
    // kind of the item decides, not the intent, so callers must handle null before using the
    // pointer.
    const WorkItem terminal = WorkItem::from_wire(
        wire_item([](ItemUnion& u) { u.set_terminal_client_item().intent = wire_delete_temporary(); }));
    EXPECT_EQ(terminal.kind(), WorkItem::Kind::Other);
    EXPECT_EQ(terminal.intent(), nullptr);
}

TEST(WorkItemStatusConversion, CodesOneAndTwoAreTheOnlyKnownOnes) {
    struct Case {
        std::optional<std::int32_t> wire;  // absent: the field is not sent
        WorkItemStatusCode read;
        std::int32_t written;
    };
    // Reading folds codes together, so writing back is not an exact copy: 3 reads as Unknown and
    // is written as 256, and so are 0 and -1. An absent code reads as StatusOk and is then written
    // out as 1.
    const Case cases[] = {
        {std::nullopt, WorkItemStatusCode::StatusOk, 1}, {1, WorkItemStatusCode::StatusOk, 1},
        {2, WorkItemStatusCode::StatusError, 2},         {0, WorkItemStatusCode::Unknown, 256},
        {3, WorkItemStatusCode::Unknown, 256},           {256, WorkItemStatusCode::Unknown, 256},
        {-1, WorkItemStatusCode::Unknown, 256},
    };
    for (const auto& c : cases) {
        // -1000 stands for the absent code in the trace; it is none of the codes in the table, so
        // the failing row stays recognizable.
        SCOPED_TRACE(c.wire.value_or(-1000));
        // Key 08 and the code as a varint, or nothing.
        std::vector<std::uint8_t> bytes;
        // The absent code needs an empty buffer made by hand. Encoding a default record would not
        // do, since the encoder writes the status code even at its default of 1.
        if (c.wire) {
            pb::RWorkItemStatus sent;
            sent.status_code = *c.wire;
            bytes = wire::encode_to_vector(sent);
        }
        auto received = wire::decode<pb::RWorkItemStatus>(bytes);
        // Stops the test here if decoding failed, before the result is dereferenced below.
        ASSERT_TRUE(received);
        const WorkItemStatus read = WorkItemStatus::from_wire(*received);
        EXPECT_EQ(read.status_code, c.read);
        EXPECT_EQ(read.to_wire().status_code, c.written);
    }

    pb::RWorkItemStatus with_message;
    with_message.status_code = 2;
    with_message.msg = "Printer offline";
    expect_converts(with_message, WorkItemStatus{WorkItemStatusCode::StatusError, "Printer offline"});
    // The code is left at its default, which is StatusOk. The message is present but empty and
    // must stay so: an optional holding "" does not equal one without a value.
    pb::RWorkItemStatus empty_message;
    empty_message.msg = "";
    expect_converts(empty_message, WorkItemStatus{WorkItemStatusCode::StatusOk, ""});
}

constexpr auto wire_done = commons::testing::filler<&pb::RWorkDoneItem::item_type>;

using DoneUnion = pb::RWorkDoneItem::ItemType;

// Code 2 is StatusError, so with the text "Printer offline" this is the wire form of the `error`
// value in the next test.
pb::RWorkItemStatus wire_error(const char* message) {
    pb::RWorkItemStatus status;
    status.status_code = 2;
    status.msg = message;
    return status;
}

pb::RIntentResult wire_deleted() {
    pb::RIntentResult result;
    result.intent_type.set_delete_temporary_document().result = true;
    return result;
}

TEST(DoneItemConversion, TypedKindsCarryAStatusOrAResultBothWays) {
    const DoneResult error = WorkItemStatus{WorkItemStatusCode::StatusError, "Printer offline"};
    const DoneResult deleted = IntentResult(DeleteTemporaryDocumentIntentResult{true});
    struct Case {
        const char* what;
        pb::RWorkDoneItem wire;
        DoneItem domain;
        DoneItem::Kind kind;
    };
    // Left carries a status and Right a result. The last two rows choose a side without filling
    // it, and that still counts as a report: an empty Left is a default status, thus StatusOk
    // without a message, and an empty Right is a result of no kind. Leaving `either` itself unset
    // is a different case, tested below.
    const Case cases[] = {
        {"authentication failed",
         wire_done([](DoneUnion& u) { u.set_auth_item().either.set_left(wire_error("Printer offline")); }),
         DoneItem::authentication(error), DoneItem::Kind::Authentication},
        {"storage result", wire_done([](DoneUnion& u) { u.set_storage_item().either.set_right(wire_deleted()); }),
         DoneItem::storage(deleted), DoneItem::Kind::Storage},
        {"document output failed",
         wire_done([](DoneUnion& u) { u.set_document_output_item().either.set_left(wire_error("Printer offline")); }),
         DoneItem::document_output(error), DoneItem::Kind::DocumentOutput},
        {"message result", wire_done([](DoneUnion& u) { u.set_message_item().either.set_right(wire_deleted()); }),
         DoneItem::message(deleted), DoneItem::Kind::Message},
        {"status Ok without message", wire_done([](DoneUnion& u) { u.set_storage_item().either.set_left(); }),
         DoneItem::storage(WorkItemStatus{}), DoneItem::Kind::Storage},
        {"result of no kind", wire_done([](DoneUnion& u) { u.set_storage_item().either.set_right(); }),
         DoneItem::storage(IntentResult(pb::RIntentResult::IntentType())), DoneItem::Kind::Storage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.domain.kind(), c.kind);
        ASSERT_NE(c.domain.result(), nullptr);
        expect_converts(c.wire, c.domain);
    }
    // Both sides hold the same status, so the difference comes from the active member alone;
    // equality must not look just at the payload.
    EXPECT_FALSE(DoneItem::storage(error) == DoneItem::message(error));
    EXPECT_EQ(error.kind(), DoneResult::Kind::WorkItemStatus);
    EXPECT_EQ(deleted.kind(), DoneResult::Kind::IntentResult);
}

TEST(DoneItemConversion, ATypedItemThatReportsNothingIsUnknown) {
    // The unary plus turns each captureless lambda into a plain function pointer. Without it the
    // four lambdas would have four distinct types, and the braced list could not be deduced as one
    // element type.
    for (auto fill :
         {+[](DoneUnion& u) { u.set_auth_item(); }, +[](DoneUnion& u) { u.set_storage_item(); },
          +[](DoneUnion& u) { u.set_document_output_item(); }, +[](DoneUnion& u) { u.set_message_item(); }}) {
        const DoneItem read = DoneItem::from_wire(through_bytes(wire_done(fill)));
        EXPECT_EQ(read.kind(), DoneItem::Kind::Unknown);
        EXPECT_EQ(read.result(), nullptr);
        // Written as a done item of no kind.
        EXPECT_EQ(read.to_wire().item_type.kind(), DoneUnion::Kind::Unset);
        // The kind of the item is lost here: a storage item with an empty `either` goes out as
        // zero bytes. Reading those bytes again gives Other and not Unknown, as the end of the
        // next test shows, so Unknown does not survive a round trip.
        EXPECT_EQ(wire::encoded_len(read.to_wire()), 0u);
    }
}

TEST(DoneItemConversion, OtherKindsComeBackAsTheVeryBytesReceived) {
    pb::RIntentResult untyped;
    untyped.intent_type.set_message_send().account_id = 42;
    // Rows hold encoded bytes instead of records, so a row can also be spelled out by hand, as the
    // raw one is.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"no kind", {}},
        {"raw", unhex("0a 02 ac ed")},
        {"default item", wire::encode_to_vector(
                             wire_done([](DoneUnion& u) { u.set_default_item().either.set_left(wire_error("x")); }))},
        {"terminal client", wire::encode_to_vector(wire_done(
                                [](DoneUnion& u) { u.set_terminal_client_item().either.set_right(wire_deleted()); }))},
        {"conversion", wire::encode_to_vector(wire_done([](DoneUnion& u) { u.set_conversion_item(); }))},
        {"scan workflow",
         wire::encode_to_vector(wire_done([](DoneUnion& u) { u.set_scan_workflow_item().either.set_left(); }))},
        {"message carrying an untyped result",
         wire::encode_to_vector(wire_done([&](DoneUnion& u) { u.set_message_item().either.set_right(untyped); }))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_written_back_unchanged<DoneItem>(c.bytes);
    }
    // A record without a member is kept as received and is therefore Other. Unknown comes from a
    // default-constructed DoneItem or from a typed item whose `either` is empty.
    EXPECT_EQ(DoneItem::from_wire({}).kind(), DoneItem::Kind::Other);
    EXPECT_EQ(DoneItem::from_wire({}).result(), nullptr);
}

// Wire form of `address` in the test below; the host is text here and a parsed UUID there, so the
// two must be changed together.
pb::RDeliveryInfo wire_delivery_info() {
    pb::RDeliveryInfo info;
    info.host = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    info.actor_path = "akka://ZEP/user/worker-3";
    info.is_response = true;
    return info;
}

TEST(WorkerDoneWorkConversion, TheDoneItemTravelsWithItsAddress) {
    const DeliveryInfo address{commons::Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), "akka://ZEP/user/worker-3",
                               true};
    {
        SCOPED_TRACE("a storage result");
        pb::RWorkerDoneWork wire;
        wire.work_done_item = wire_done([](DoneUnion& u) { u.set_storage_item().either.set_right(wire_deleted()); });
        wire.delivery_info = wire_delivery_info();
        expect_converts(
            wire, WorkerDoneWork{DoneItem::storage(IntentResult(DeleteTemporaryDocumentIntentResult{true})), address});
    }
    {
        SCOPED_TRACE("nothing to report and no address");
        // The expected item is built from an empty union on purpose of equality: DoneItem() would
        // be Unknown, a different alternative, and would not compare equal to the Other that is
        // read.
        expect_converts(pb::RWorkerDoneWork{}, WorkerDoneWork{DoneItem(pb::RWorkDoneItem::ItemType()), DeliveryInfo{}});
    }
    {
        SCOPED_TRACE("a done item the service does not type");
        pb::RWorkerDoneWork wire;
        wire.work_done_item = wire_done([](DoneUnion& u) { u.set_conversion_item().either.set_left(wire_error("x")); });
        wire.delivery_info = wire_delivery_info();
        // The conversion item has no typed counterpart to compare with, so the whole message is
        // checked as bytes, address included. The kind is Other although the item carries a status
        // that would be readable in a typed one.
        const auto read = expect_written_back_unchanged<WorkerDoneWork>(wire::encode_to_vector(wire));
        EXPECT_EQ(read.done_item.kind(), DoneItem::Kind::Other);
    }
}

}  // namespace
}  // namespace domain
