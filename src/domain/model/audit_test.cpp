/*
 * Tests the conversion of audit events, mostly by reading an event, writing it again and comparing
 * the encoded bytes as hex text. Small builders supply the base data, models and error that the
 * tests share, and again() makes the trip there and back. Where reading drops a field or writing
 * derives one, the expected message is built separately or the fields concerned are checked one by
 * one. The tests cover events kept whole, then add, update and action events, and last a batch
 * that mixes them.
 */
#include "domain/model/audit.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "domain/model/wire_test_support.h"

namespace domain {
namespace {

// The request time and the event's timestamp are different instants, 1714650207512 and
// 1714650208000, so a conversion that mixed them up would change the bytes.
pb::RAuditLogEventBaseData wire_base_data() {
    pb::RAuditLogEventBaseData base;
    base.event_context.server_id = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
    base.event_context.trace_id = "0b8c6f3e-59a1-4f0e-b7a2-6c1d9e8f7a3b";
    base.event_context.source = "pcclient";
    pb::ROffsetDateTime at;
    at.instant = 1714650207512;
    at.zone_offset_in_secs = 7200;
    base.event_context.request_offset_date_time = at;
    // Selects one kind of request, so the union nested in the context is filled and has to survive
    // the trip as well.
    auto& unauth = base.event_context.request.set_un_auth_req();
    unauth.requesting_user.user_id = "jdoe";
    unauth.requesting_user.requesting_user_type = 2;
    unauth.requesting_domain.domain = "example.org";
    base.timestamp.instant = 1714650208000;
    base.timestamp.zone_offset_in_secs = 7200;
    return base;
}

// A user has no typed record as an entity, so it is read as the wire model itself and written with
// the type "Other".
pb::RIdModel user_model() {
    pb::RIdModel model;
    auto& user = model.model_type.set_user();
    user.id = 17;
    user.account_id = 5;
    user.name = "jdoe";
    return model;
}

// The id is free text, which lets a test pass a malformed or an upper-case one; reading parses it
// and writing gives the parsed form.
pb::RIdModel document_model(std::string id) {
    pb::RIdModel model;
    auto& document = model.model_type.set_document();
    document.document_id = std::move(id);
    document.document_name = "report.pdf";
    document.document_type = 1;
    return model;
}

pb::RUseCaseError use_case_error() {
    pb::RUseCaseError error;
    error.err_code = 3;
    error.err_msg = "Document not found";
    return error;
}

// Hex text lets a failed comparison print both encodings in readable form.
std::string bytes_of(const pb::RAuditLogEventType& event) {
    return test::hex(wire::encode_to_vector(event));
}

// The event read from its bytes and written again, as a batch or the offline cache would carry it.
pb::RAuditLogEventType again(const pb::RAuditLogEventType& event) {
    return AuditLogEvent::from_wire(test::through_bytes(event)).to_wire();
}

TEST(AuditEvents, KindsWithoutARecordTravelUnchanged) {
    // The first four carry a result, an error or a custom operation. Add, update and action events
    // lose such fields, while these kinds must bring them back byte for byte.
    std::vector<pb::RAuditLogEventType> events(5);
    auto& deleted = events[0].event.set_delete_event();
    deleted.base_data = wire_base_data();
    deleted.entity_type = "User";
    deleted.to_delete_entity = user_model();
    deleted.result.set_error(use_case_error());
    auto& all = events[1].event.set_del_all_event();
    all.base_data = wire_base_data();
    all.entity_type = "Tag";
    all.result.set_bool_result(false);
    auto& custom = events[2].event.set_cus_entity_event();
    custom.entity_type = "Printer";
    custom.result.set_custom_op().op = "reset";
    auto& op = events[3].event.set_cus_op_event();
    op.custom_op.op = "sync";
    op.custom_op.text = "groups";
    op.error = use_case_error();
    // events[4] holds no event at all.
    for (const auto& event : events) {
        SCOPED_TRACE(static_cast<int>(event.event.kind()));
        // Equal bytes alone would not show which alternative was read, so the alternative is
        // checked first.
        EXPECT_TRUE(std::holds_alternative<pb::RAuditLogEventType>(AuditLogEvent::from_wire(event)));
        EXPECT_EQ(bytes_of(again(event)), bytes_of(event));
    }
}

TEST(AuditEvents, AddEventsKeepTheirEntityAndDropWhatTheServerAdded) {
    pb::RAuditLogEventType wire;
    // A reference into the message, so the changes made through it further down alter what the
    // second read sees.
    auto& add = wire.event.set_add_event();
    add.base_data = wire_base_data();
    // Does not fit the user model set next: "Account" comes in, but "Other" goes out, which shows
    // that the received type is not passed on.
    add.entity_type = "Account";
    add.to_add_entity = user_model();
    add.result.set_id_model(user_model());

    const auto event = AuditLogEvent::from_wire(test::through_bytes(wire));
    const auto* read = std::get_if<AuditLogAddEntityEvent>(&event);
    // Stops the test before the pointer is dereferenced if another alternative was read.
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->base_data.event_context.server_id, "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    // The outer parentheses keep the preprocessor from taking the comma inside the braces as the
    // start of another macro argument.
    EXPECT_EQ(read->base_data.timestamp, (OffsetDateTime{1714650208000, 7200}));
    EXPECT_TRUE(read->entity == AuditLogEntity(user_model()));

    // The entity type follows the entity, and the server's result is not echoed.
    pb::RAuditLogEventType expected;
    auto& written = expected.event.set_add_event();
    written.base_data = wire_base_data();
    written.entity_type = "Other";
    written.to_add_entity = user_model();
    EXPECT_EQ(bytes_of(event.to_wire()), bytes_of(expected));

    // A document is read as one, its malformed id as the nil UUID, and written as a "Document".
    add.entity_type = "Other";
    // Takes the place of the user model, while the result set earlier is still in the message; the
    // last check of this test therefore shows that it is dropped for a document too.
    add.to_add_entity = document_model("not a uuid");
    const auto with_document = AuditLogEvent::from_wire(test::through_bytes(wire));
    const auto& entity = std::get<AuditLogAddEntityEvent>(with_document).entity;
    ASSERT_TRUE(std::holds_alternative<Document>(entity));
    EXPECT_EQ(std::get<Document>(entity).uuid, commons::Uuid::nil());
    EXPECT_EQ(std::get<Document>(entity).document_name, "report.pdf");
    const auto back = with_document.to_wire();
    EXPECT_EQ(back.event.add_event()->entity_type, "Document");
    EXPECT_EQ(back.event.add_event()->to_add_entity.model_type.document()->document_id,
              "00000000-0000-0000-0000-000000000000");
    EXPECT_FALSE(back.event.add_event()->result.has_value());
}

TEST(AuditEvents, UpdateEvents) {
    pb::RAuditLogEventType wire;
    // The message is reused for three cases: no old entity, a document, and an empty model. The
    // type, result and custom operation stay set throughout, so each case starts with fields that
    // writing must not repeat from the input.
    auto& update = wire.event.set_update_event();
    update.base_data = wire_base_data();
    update.entity_type = "Document";
    update.result.set_error(use_case_error());
    update.custom_op = "rename";

    // Without a previous entity: the empty entity type and nothing of what the server added.
    pb::RAuditLogEventType bare;
    bare.event.set_update_event().base_data = wire_base_data();
    EXPECT_TRUE(std::get<AuditLogUpdateEntityEvent>(AuditLogEvent::from_wire(wire)).entity == std::nullopt);
    EXPECT_EQ(bytes_of(again(wire)), bytes_of(bare));

    // Upper case on the way in and lower case in the check below, because the id is written from
    // the parsed UUID.
    update.old_entity = document_model("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    const auto back = again(wire);
    const auto* written = back.event.update_event();
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->entity_type, "Document");
    ASSERT_TRUE(written->old_entity.has_value());
    EXPECT_EQ(written->old_entity->model_type.document()->document_id, "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    EXPECT_FALSE(written->result.has_value());
    EXPECT_FALSE(written->custom_op.has_value());

    update.old_entity = pb::RIdModel{};  // a model holding no kind is an entity too
    // Compare the first case: an absent entity gives an empty type, but an empty model gives
    // "Other".
    EXPECT_EQ(again(wire).event.update_event()->entity_type, "Other");
    EXPECT_TRUE(again(wire).event.update_event()->old_entity == pb::RIdModel{});
}

TEST(AuditEvents, ActionEventsKeepTheirOperationAndNotTheirError) {
    pb::RIntent intent;
    // Values that come back unchanged through the typed records.
    intent.intent_type.set_delete_document().document =
        *document_model("3f2504e0-4f89-11d3-9a0c-0305e82c3301").model_type.document();
    pb::RIntentResult result;
    result.intent_type.set_delete_document().primary_storage_id = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    // These two kinds are read as Kind::Other, yet have to come back with the same bytes as the
    // typed ones do.
    pb::RIntent untyped;
    untyped.intent_type.set_find_users().search_text = "jd*";
    pb::RIntentResult untyped_result;
    untyped_result.intent_type.set_print_cancel().result = 0;

    // In order: a typed intent, a typed result, no operation, an intent of kind Other and a result
    // of kind Other. The checks by index after the loop rely on these positions.
    std::vector<pb::RAuditLogEventType> events(5);
    events[0].event.set_action_event().operation.set_intent(intent);
    events[1].event.set_action_event().operation.set_intent_result(result);
    // Selecting the member is enough to make this an action event; its operation stays unset and
    // is read as std::monostate.
    events[2].event.set_action_event();
    events[3].event.set_action_event().operation.set_intent(untyped);
    events[4].event.set_action_event().operation.set_intent_result(untyped_result);
    for (auto& event : events) {
        auto& action = *event.event.action_event();
        action.base_data = wire_base_data();
        // Has to be encoded before the error is set, because these bytes without an error are what
        // the event with one must be written as.
        const auto expected = bytes_of(event);
        action.error = pb::RSimpleException{};
        action.error->message = "Channel is offline";
        EXPECT_EQ(bytes_of(again(event)), expected);
    }
    // Returns a copy of the operation, since the event it is taken from is a temporary that ends
    // with the return statement.
    const auto operation = [&](std::size_t i) {
        return std::get<AuditLogIntentActionEvent>(AuditLogEvent::from_wire(test::through_bytes(events[i]))).operation;
    };
    EXPECT_EQ(std::get<Intent>(operation(0)).kind(), Intent::Kind::DeleteDocument);
    EXPECT_EQ(std::get<DeleteDocumentIntent>(std::get<Intent>(operation(0))).document.document_name, "report.pdf");
    EXPECT_EQ(std::get<IntentResult>(operation(1)).kind(), IntentResult::Kind::DeleteDocument);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(operation(2)));
    // Kind::Other is still an Intent, unlike the std::monostate above, which stands for no
    // operation.
    EXPECT_EQ(std::get<Intent>(operation(3)).kind(), Intent::Kind::Other);
    EXPECT_EQ(std::get<IntentResult>(operation(4)).kind(), IntentResult::Kind::Other);

    const auto context = EventContext::create(commons::Uuid::nil(), std::monostate{});
    // Reading the clock before and after the call gives bounds for the timestamp. The comparisons
    // allow equality, as all three readings can fall on the same instant.
    const auto before = OffsetDateTime::now().instant;
    const auto made = AuditLogIntentActionEvent::create(context, Intent::from_wire(intent));
    const auto after = OffsetDateTime::now().instant;
    EXPECT_EQ(made.base_data.event_context, context);
    EXPECT_GE(made.base_data.timestamp.instant, before);
    EXPECT_LE(made.base_data.timestamp.instant, after);
    EXPECT_TRUE(made.operation == AuditLogOperation(Intent::from_wire(intent)));
}

TEST(AuditEvents, ABatchKeepsItsOrder) {
    pb::RBatchSyncAuditEventMsg batch;
    // The events are read as three different alternatives, so one out of place shows up in the
    // checks by index.
    batch.events.resize(3);
    batch.events[0].event.set_del_all_event().entity_type = "Tag";
    auto& add = batch.events[1].event.set_add_event();
    add.base_data = wire_base_data();
    // Already the type that writing derives for a user model; any other text would make the bytes
    // of the two batches differ.
    add.entity_type = "Other";
    add.to_add_entity = user_model();
    batch.events[2].event.set_action_event().base_data = wire_base_data();

    const auto events = audit_events_from_wire(test::through_bytes(batch));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<pb::RAuditLogEventType>(events[0]));
    EXPECT_TRUE(std::holds_alternative<AuditLogAddEntityEvent>(events[1]));
    EXPECT_TRUE(std::holds_alternative<AuditLogIntentActionEvent>(events[2]));

    pb::RBatchSyncAuditEventMsg written;
    written.events = audit_events_to_wire(events);
    // Comparing the encoded batches checks the order and the content of all three events at once.
    EXPECT_EQ(test::hex(wire::encode_to_vector(written)), test::hex(wire::encode_to_vector(batch)));
    EXPECT_TRUE(audit_events_from_wire(pb::RBatchSyncAuditEventMsg{}).empty());
}

}  // namespace
}  // namespace domain
