/*
 * Pins down the conversion between RemoteMessage and its wire union, and the independence of
 * copies. Small builders wrap one union member in a wire message, so that cases can be nested
 * freely; the tests read such a message, compare it with the expected value and write it back.
 * Members with a type of their own are compared with a hand-built value, while the untyped kinds
 * are compared with the message received. Texts that are no UUIDs and unlisted chunk codes have
 * tests of their own, because there the message written differs from the one read.
 */
#include "domain/model/remote_message.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/records.h"
#include "domain/model/conversion_test_support.h"
#include "domain/model/midlevel_test_support.h"

namespace domain {
namespace {

namespace rm = remote_message;
using MessageType = pb::RRemoteDeliveryMessage::MessageType;
using Kind = MessageType::Kind;

// Both constants spell the same UUID and have to change together: the cases put the text on the
// wire side and expect the parsed value on the typed side. The text is in lower case and without
// braces, the form in which a UUID is written back, so that it still matches after a round trip.
const commons::Uuid kServer = *commons::Uuid::parse("9b2d7e4a-1c3f-4e5d-8a6b-0f1e2d3c4b5a");
constexpr const char* kServerText = "9b2d7e4a-1c3f-4e5d-8a6b-0f1e2d3c4b5a";

// A wire message whose union `fill` sets.
constexpr auto wire_message = commons::testing::filler<&pb::RRemoteDeliveryMessage::message_type>;

pb::RRemoteDeliveryMessage wire_uuid(std::string text) {
    return wire_message([&](MessageType& m) { m.set_uuid_message().uuid = std::move(text); });
}

pb::RRemoteDeliveryMessage wire_string(std::string text) {
    return wire_message([&](MessageType& m) { m.set_string_message(std::move(text)); });
}

// The optional member is chosen even for nullopt. The result is then a union of that kind with
// nothing nested in it, which is not the same as a union with no kind.
pb::RRemoteDeliveryMessage wire_optional(std::optional<pb::RRemoteDeliveryMessage> inner) {
    return wire_message([&](MessageType& m) { m.set_optional_message().message = std::move(inner); });
}

pb::RRemoteDeliveryMessage wire_list(std::vector<pb::RRemoteDeliveryMessage> messages) {
    return wire_message([&](MessageType& m) { m.set_list_message().messages = std::move(messages); });
}

// The typed counterpart of wire_optional. The box is assigned just when there is an inner message,
// so nullopt gives an Optional with an empty box and not the Unknown message. The return converts
// through the variant constructors that RemoteMessage inherits.
RemoteMessage optional(std::optional<RemoteMessage> inner) {
    rm::Optional o;
    if (inner) o.message = std::move(*inner);
    return o;
}

// The message as it stands inside an Other member.
RemoteMessage other(const pb::RRemoteDeliveryMessage& wire) {
    return rm::Other{wire.message_type};
}

// Comparing hex text instead of raw bytes makes a failed expectation readable. A message that
// encodes to nothing gives an empty text.
std::string bytes_of(const pb::RRemoteDeliveryMessage& wire) {
    return test::hex(wire::encode_to_vector(wire));
}

// Serves both sides of the BatchAuditEvents case: as the wire event, and as the source from which
// the expected AuditLogEvent is built.
pb::RAuditLogEventType wire_audit_event() {
    pb::RAuditLogEventType event;
    event.event.set_del_all_event().entity_type = "Tag";
    return event;
}

// Each typed member, paired with the wire member it is read from and written as.
TEST(RemoteMessageConversion, TypedMembersMapBothWays) {
    struct Case {
        const char* name;
        pb::RRemoteDeliveryMessage wire;
        RemoteMessage message;
    };

    pb::RServerInfo server_info;
    server_info.version_sw = "5.2.1";
    server_info.product = "zep-server";

    pb::RChunkData data;
    data.num = 4;
    // A zero byte and a byte above 0x7f are among the data, so treating the piece as text that
    // ends at zero, or as ASCII, would show up here.
    data.data = {0x00, 0x25, 0x50, 0xff};

    pb::RObjectTreeFinderRequestMsg finder_request;
    finder_request.method = "findOutputPortsForUser";
    finder_request.account_id = 5;
    // The number 27 has to read as Permission::ViewOutputPort, the value that the typed request
    // below expects.
    finder_request.permissions = {27};
    ObjectTreeFinderRequest typed_finder_request;
    typed_finder_request.method = "findOutputPortsForUser";
    typed_finder_request.account_id = AccountId(5);
    typed_finder_request.permissions = {Permission::ViewOutputPort};

    pb::RWorkItemToService work;
    work.service_id = 3;
    work.work_item.item_type.set_storage_item().intent.intent_type.set_delete_temporary_document().document_id =
        kServerText;
    pb::RWorkerDoneWork done;
    auto& status = done.work_done_item.item_type.set_storage_item().either.set_left();
    // Code 2 is expected below as WorkItemStatusCode::StatusError. The status sits in the left
    // side of the storage item's either, which the typed side holds as a WorkItemStatus.
    status.status_code = 2;
    status.msg = "Document not found";
    // Just the actor path is set, so the expected DeliveryInfo has no first member and false as
    // its last.
    done.delivery_info.actor_path = "akka://ZEP/user/storage";
    // The wire context is made from this typed one with to_wire(). The request case therefore
    // checks that a context is carried along with the request, not how its own fields are spelled
    // on the wire.
    const EventContext context{kServerText, "0b8c6f3e-59a1-4f0e-b7a2-6c1d9e8f7a3b", "pcclient",
                               OffsetDateTime{1714650207512, 7200}, std::monostate{}};
    pb::RMidLevelRequest request;
    request.request_type.set_find_account_by_id().account_id = 5;
    request.event_context = context.to_wire();
    pb::RMidLevelResponse response;
    response.response_type.set_bool_result().result = true;

    // Aggregates on the typed side are filled by position, so a member added to or moved within
    // one of these records changes what the rows mean. Rows that set a member and fill in nothing
    // check that the kind alone selects the typed member.
    const std::vector<Case> cases{
        {"UnsupportedRemoteMessage",
         wire_message([](MessageType& m) { m.set_unsupported_remote_message().violating_message = "RFancy"; }),
         rm::UnsupportedRemoteMessage{"RFancy"}},
        {"Optional without a message", wire_optional(std::nullopt), optional(std::nullopt)},
        {"Optional of an Optional of a Uuid", wire_optional(wire_optional(wire_uuid(kServerText))),
         optional(optional(rm::Uuid{kServer}))},
        {"Optional of a kind kept as received", wire_optional(wire_string("ping")),
         optional(other(wire_string("ping")))},
        {"Uuid", wire_uuid(kServerText), rm::Uuid{kServer}},
        {"Prefs", wire_message([](MessageType& m) {
             auto& prefs = m.set_prefs();
             prefs.path = "/cache";
             prefs.config = "{\"size\":10}";
         }),
         Prefs{"{\"size\":10}", "/cache"}},
        {"Prefs without a path", wire_message([](MessageType& m) { m.set_prefs(); }), Prefs{}},
        {"RetrieveServerInfo",
         wire_message([](MessageType& m) { m.set_retrieve_server_info().target_server_uuid = kServerText; }),
         RetrieveServerInfo{kServer}},
        {"RetrieveCachePrefs", wire_message([](MessageType& m) { m.set_retrieve_cache_prefs(); }),
         rm::RetrieveCachePrefs{}},
        {"ServerInfoResponse",
         wire_message([&](MessageType& m) { m.set_server_info_response().server_info = server_info; }),
         ServerInfoResponse{ServerInfo::from_wire(server_info)}},
        {"ServerInfoResponse without information", wire_message([](MessageType& m) { m.set_server_info_response(); }),
         ServerInfoResponse{}},
        {"WorkItemToService", wire_message([&](MessageType& m) { m.set_work_item_to_service(work); }),
         WorkItemToService{ServiceId(3), WorkItem::storage(DeleteTemporaryDocumentIntent{kServer})}},
        {"WorkerDoneWork", wire_message([&](MessageType& m) { m.set_worker_done_work(done); }),
         WorkerDoneWork{DoneItem::storage(WorkItemStatus{WorkItemStatusCode::StatusError, "Document not found"}),
                        DeliveryInfo{std::nullopt, "akka://ZEP/user/storage", false}}},
        {"MidLevelRequest", wire_message([&](MessageType& m) { m.set_mid_level_request(request); }),
         MidLevelRequest{midlevel_request::FindAccountById{AccountId(5)}, context}},
        {"MidLevelResponse", wire_message([&](MessageType& m) { m.set_mid_level_response(response); }),
         MidLevelResponse(midlevel_response::Boolean{true})},
        {"ObjectTreeFinderRequest",
         wire_message([&](MessageType& m) { m.set_object_tree_finder_request(finder_request); }), typed_finder_request},
        {"ObjectTreeFinderResponse", wire_message([](MessageType& m) {
             m.set_object_tree_finder_response().response_type.set_no_such_method().method = "findPrinters";
         }),
         ObjectTreeFinderResponse(finder_response::NoSuchMethod{"findPrinters"})},
        {"BatchAuditEvents",
         wire_message([](MessageType& m) { m.set_batch_audit_events().events = {wire_audit_event()}; }),
         rm::BatchAuditEvents{{AuditLogEvent(wire_audit_event())}}},
        {"BatchAuditEvents without events", wire_message([](MessageType& m) { m.set_batch_audit_events(); }),
         rm::BatchAuditEvents{}},
        {"ChunkRequest", wire_message([](MessageType& m) {
             auto& chunk = m.set_chunk_request();
             chunk.id = "transfer-1";
             chunk.chunk_num = 3;
             chunk.uri = "file:///var/spool/job.pdf";
         }),
         ChunkRequest{"transfer-1", 3, "file:///var/spool/job.pdf"}},
        {"ChunkResponse with data", wire_message([&](MessageType& m) {
             auto& chunk = m.set_chunk_response();
             chunk.id = "transfer-1";
             chunk.result.set_data(data);
         }),
         ChunkResponse{"transfer-1", chunk_result::Data{4, {0x00, 0x25, 0x50, 0xff}}}},
        {"ChunkResponse with empty data",
         wire_message([](MessageType& m) { m.set_chunk_response().result.set_data().num = 9; }),
         ChunkResponse{"", chunk_result::Data{9, {}}}},
        {"ChunkResponse with an error", wire_message([](MessageType& m) {
             auto& chunk = m.set_chunk_response();
             chunk.id = "transfer-2";
             // Code 1 is the wire number of ChunkError::IoError. Codes outside the list are left
             // to ChunkResponsesWithoutAKnownResult, since they do not come back as they were
             // sent.
             chunk.result.set_error(1);
         }),
         ChunkResponse{"transfer-2", chunk_result::Error{ChunkError::IoError}}},
        {"RegisterServices", wire_message([](MessageType& m) {
             auto& registration = m.set_register_services();
             // The repeated 3 has to survive in its place: the service ids are an ordered list,
             // neither sorted nor stripped of duplicates.
             registration.service_ids = {3, 8, 3};
             registration.sender_host = kServerText;
         }),
         RegisterServices{{ServiceId(3), ServiceId(8), ServiceId(3)}, kServer}},
        {"RegisterServices without a sender", wire_message([](MessageType& m) { m.set_register_services(); }),
         RegisterServices{}},
        {"FindServerUuidForService",
         wire_message([](MessageType& m) { m.set_retrieve_host_name_for_service_id().service_id = 8; }),
         rm::FindServerUuidForService{ServiceId(8)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::expect_converts(c.wire, c.message);
        // The temporary copy selects to_wire() &&, the overload that may move the contents out. It
        // must write the same message as the const overload, and c.message stays intact because
        // the copy is what gets consumed.
        EXPECT_TRUE(RemoteMessage(c.message).to_wire() == c.wire) << "written when dropped";
    }
}

// The two empty forms are different members that look alike on the wire. A union received with no
// kind is Other, a default message is Unknown, and both are written with no kind. A default
// message that is written and read again therefore comes back as Other.
TEST(RemoteMessageConversion, AnEmptyUnionIsOtherAndUnknownIsWrittenEmpty) {
    const auto read = RemoteMessage::from_wire(pb::RRemoteDeliveryMessage{});
    ASSERT_TRUE(std::holds_alternative<rm::Other>(read));
    EXPECT_FALSE(std::get<rm::Other>(read).value.has_value());
    EXPECT_EQ(bytes_of(read.to_wire()), "");

    EXPECT_TRUE(std::holds_alternative<std::monostate>(RemoteMessage{}));
    EXPECT_EQ(RemoteMessage{}.to_wire().message_type.kind(), Kind::Unset);
}

TEST(RemoteMessageConversion, TextsThatAreNoUuids) {
    // A Uuid that does not parse holds the nil UUID and is written as its text.
    const auto bad = RemoteMessage::from_wire(wire_uuid("not a uuid"));
    // The received text is not kept anywhere: "not a uuid" becomes the nil UUID here, and the nil
    // text is what gets written.
    EXPECT_TRUE(bad == RemoteMessage(rm::Uuid{commons::Uuid::nil()}));
    EXPECT_EQ(bad.to_wire().message_type.uuid_message()->uuid, test::kNilUuid);
    // The parser accepts braces and capitals, but the text is written without braces and in lower
    // case. So even a valid UUID can come back spelled differently, which is why this is no
    // round-trip case of the table above.
    EXPECT_EQ(RemoteMessage::from_wire(wire_uuid("{9B2D7E4A-1C3F-4E5D-8A6B-0F1E2D3C4B5A}"))
                  .to_wire()
                  .message_type.uuid_message()
                  ->uuid,
              kServerText);

    const auto server = RemoteMessage::from_wire(
        wire_message([](MessageType& m) { m.set_retrieve_server_info().target_server_uuid = ""; }));
    EXPECT_EQ(server.to_wire().message_type.retrieve_server_info()->target_server_uuid, test::kNilUuid);

    // A registration whose sender does not parse keeps its services and names no sender.
    auto registration = wire_message([](MessageType& m) {
        auto& r = m.set_register_services();
        r.service_ids = {3, 8};
        r.sender_host = "primary";
    });
    const auto read = RemoteMessage::from_wire(registration);
    EXPECT_TRUE(read == RemoteMessage(RegisterServices{{ServiceId(3), ServiceId(8)}, std::nullopt}));
    // Taking the sender out of the input gives the expected output. The field must be left out
    // when written, not filled with the nil text, and the services must be untouched.
    registration.message_type.register_services()->sender_host.reset();
    EXPECT_TRUE(read.to_wire() == registration);
}

// Each row gives the code received, the error it reads as and the code written back. 7 and -1 both
// read as Unknown and are written as 256, so the received number is lost, while 256 itself comes
// back unchanged. With no result at all the message reads as InternalError and is written with an
// explicit 2.
TEST(RemoteMessageConversion, ChunkResponsesWithoutAKnownResult) {
    struct Case {
        std::optional<std::int32_t> code;  // absent: no result at all
        ChunkError read;
        std::int32_t written;
    };
    for (const auto& c : std::vector<Case>{{0, ChunkError::NotFound, 0},
                                           {2, ChunkError::InternalError, 2},
                                           {7, ChunkError::Unknown, 256},
                                           {-1, ChunkError::Unknown, 256},
                                           {256, ChunkError::Unknown, 256},
                                           {std::nullopt, ChunkError::InternalError, 2}}) {
        // The label -1000 stands for the row without a code; no row uses that number as its code.
        SCOPED_TRACE(c.code.value_or(-1000));
        const auto message = RemoteMessage::from_wire(wire_message([&](MessageType& m) {
            auto& chunk = m.set_chunk_response();
            chunk.id = "transfer-3";
            // Skipping the call leaves the result union unset while the response itself is still
            // present with its id.
            if (c.code) chunk.result.set_error(*c.code);
        }));
        EXPECT_TRUE(message == RemoteMessage(ChunkResponse{"transfer-3", chunk_result::Error{c.read}}));
        const auto wire = message.to_wire();
        const auto* written = wire.message_type.chunk_response();
        // The ASSERT forms end the test before a null pointer is dereferenced by the lines after
        // them.
        ASSERT_NE(written, nullptr);
        ASSERT_NE(written->result.error(), nullptr);
        EXPECT_EQ(*written->result.error(), c.written);
    }
}

// Every kind the service does not type comes back as the very bytes received; messages nested in a list are
// not read either.
TEST(RemoteMessageConversion, UntypedKindsTravelAsTheyCame) {
    // The nested list holds a Uuid whose text does not parse and a ChunkRequest, kinds that are
    // typed when they stand alone. Had the nested messages been converted, that text would come
    // back as the nil UUID, so unchanged output shows that they were left alone. Rows that set a
    // member without filling it check that the chosen kind survives even with default contents.
    const std::vector<pb::RRemoteDeliveryMessage> messages{
        wire_message([](MessageType& m) {
            m.set_java_compat(wire::Bytes{0xac, 0xed, 0x00, 0x05});
        }),
        wire_message([](MessageType& m) { m.set_java_compat(); }),
        wire_message([](MessageType& m) { m.set_default_done_item().either.set_left().msg = "done"; }),
        wire_message([](MessageType& m) {
            auto& generic = m.set_generic_service_message();
            generic.service_id = 4;
            generic.message.message_type.set_reload();
        }),
        wire_message([](MessageType& m) { m.set_retrieve_primary_server_uuid(); }),
        wire_message([](MessageType& m) { m.set_retrieve_registered_service_ids().host = kServerText; }),
        wire_list({wire_string("first"), wire_optional(wire_list({wire_uuid("not a uuid"), wire_string("")})),
                   pb::RRemoteDeliveryMessage{}, wire_message([](MessageType& m) { m.set_chunk_request().id = "c"; })}),
        wire_list({}),
        wire_string("ping"),
        wire_string(""),
        wire_message([](MessageType& m) {
            m.set_monitoring_service_msg().item_type.set_java_compat({1, 2});
        }),
        wire_message([](MessageType& m) { m.set_cache_service_reconfigure(); }),
        wire_message([](MessageType& m) { m.set_update_from_prefs_like().prefs_type.set_prefs().config = "{}"; }),
        wire_message([](MessageType& m) { m.set_submit_server_info_change_set(); }),
        wire_message(
            [](MessageType& m) { m.set_retrieve_server_status().server_uuid_list.emplace_back().uuid = "not a uuid"; }),
        wire_message([](MessageType& m) {
            auto& status = m.set_server_status_response().server_list.emplace_back();
            status.server_uuid.uuid = kServerText;
            status.status = true;
        }),
        wire_message([](MessageType& m) { m.set_update_server_request().is_rollback = true; }),
        wire_message([](MessageType& m) {
            auto& update = m.set_update_server_response();
            update.result = 7;
            update.error_description = "disk full";
        }),
        wire_message([](MessageType& m) { m.set_intent_action_event().operation.set_intent(); }),
        wire_message([](MessageType& m) { m.set_config_update_event().config_type = "printer"; }),
        wire_message([](MessageType& m) { m.set_entity_changed_event().entity_operation = -2; }),
        wire_message([](MessageType& m) {
            auto& ask = m.set_oauth2_access_token_request();
            ask.client_registration_id = "mail";
            ask.token_owner.token_owner_type = 100;
        }),
        wire_message([](MessageType& m) { m.set_oauth2_access_token_response(); }),
        wire_message([](MessageType& m) { m.set_undeliverable_remote_message().msg = "no such actor"; }),
    };
    for (const auto& message : messages) {
        // The messages have no names, so the kind's number labels the failure. Kinds that occur
        // twice, such as the string message, share a label.
        SCOPED_TRACE(static_cast<int>(message.message_type.kind()));
        const auto read = test::expect_written_back_unchanged<RemoteMessage>(message);
        // Coming back unchanged is not enough: a typed member could also be written as it was
        // read. This makes sure that the kind is held as received.
        EXPECT_TRUE(std::holds_alternative<rm::Other>(read));
    }
}

// A copy is a value of its own at every level: changing or dropping the source leaves it as it was.
TEST(RemoteMessageCopy, SharesNothingWithItsSource) {
    // The reference value, which nothing below changes: three Optionals around a Uuid. The source
    // lives on the heap so that it can be destroyed while its copies are still in use. Copy
    // construction and copy assignment are separate operations, hence the two copies.
    const RemoteMessage nested = optional(optional(optional(rm::Uuid{kServer})));
    auto source = std::make_unique<RemoteMessage>(nested);
    const RemoteMessage copy = *source;
    RemoteMessage assigned;
    assigned = *source;

    // Each level has an allocation of its own.
    const RemoteMessage* from = source.get();
    const RemoteMessage* to = &copy;
    // One pass for each Optional, after which both pointers stand at the Uuid. A fourth pass would
    // make std::get throw, as the innermost message is no Optional.
    for (int level = 0; level < 3; ++level) {
        const auto& from_box = std::get<rm::Optional>(*from).message;
        const auto& to_box = std::get<rm::Optional>(*to).message;
        ASSERT_TRUE(from_box && to_box);
        EXPECT_NE(&*from_box, &*to_box) << level;
        from = &*from_box;
        to = &*to_box;
    }

    // Each get and dereference peels off one level, so this refers to the Uuid inside the source.
    // The reference dangles once the source is reset and must not be used after that.
    auto& innermost =
        *std::get<rm::Optional>(*std::get<rm::Optional>(*std::get<rm::Optional>(*source).message).message).message;
    innermost = rm::Uuid{commons::Uuid::nil()};
    // Shows that the change reached the source. Without it, the equalities below could hold merely
    // because nothing had been changed.
    EXPECT_FALSE(*source == nested);
    source.reset();
    EXPECT_TRUE(copy == nested);
    EXPECT_TRUE(assigned == nested);
    EXPECT_TRUE(copy.to_wire() == wire_optional(wire_optional(wire_optional(wire_uuid(kServerText)))));

    // An empty box has nothing to allocate, and its copy must be empty as well rather than hold a
    // default message.
    const RemoteMessage empty = optional(std::nullopt);
    const RemoteMessage empty_copy = empty;
    EXPECT_FALSE(std::get<rm::Optional>(empty_copy).message.has_value());
}

TEST(RemoteMessageCopy, OtherIsCopiedInDepth) {
    const auto received = wire_list({wire_string("first"), wire_optional(wire_list({wire_string("deep")}))});
    auto source = std::make_unique<RemoteMessage>(RemoteMessage::from_wire(received));
    const RemoteMessage copy = *source;

    // Element 1 of the outer list is the Optional, whose message is a list with "deep" as its
    // first element. Changing it four messages down would alter the copy too if any level of the
    // received union were shared.
    auto& deep = *std::get<rm::Other>(*source).value.list_message()->messages[1].message_type.optional_message();
    deep.message->message_type.list_message()->messages[0].message_type.set_string_message("changed");
    source.reset();
    // The source is gone by now, so the copy has to produce the bytes of the original message,
    // with "deep" and not "changed", from its own storage.
    EXPECT_EQ(bytes_of(copy.to_wire()), bytes_of(received));
}

}  // namespace
}  // namespace domain
