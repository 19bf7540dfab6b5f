// Byte-level examples of the schema: what the service writes for the messages it sends, and the
// decode errors, with the fields they passed through, for malformed input.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "com/kls/trqng/domain/remoting.wire.h"
#include "commons/testing/hex.h"
#include "wire/codec.h"

namespace domain::pb {
namespace {

using commons::testing::from_hex;
using commons::testing::to_hex;

// A record of a type chosen at run time.
using AnyRecord = std::unique_ptr<void, void (*)(void*) noexcept>;

AnyRecord create(const wire::MessageInfo& info) {
    return AnyRecord(info.create(), info.destroy);
}

// Encodes the record, checks the bytes, and checks that they decode back to an equal record.
template <class Record>
void expect_encoding(const Record& record, std::string_view hex) {
    const auto bytes = wire::encode_to_vector(record);
    EXPECT_EQ(to_hex(bytes), hex);
    EXPECT_EQ(wire::encoded_len(record), bytes.size());
    auto back = wire::decode<Record>(bytes);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_TRUE(*back == record);
}

RServerInfo this_client() {
    RServerInfo info;
    info.version_sw = "3.36.0-release";
    info.version_lft = 2;
    info.log_level_rep = "500_DEBUG";
    info.branding = "vorta";
    info.arch = "x86_64";
    info.os = "macos";
    info.product = "vorta-client";
    return info;
}

TEST(WireConformance, ChannelEnvelope) {
    REnvelope envelope;
    envelope.protocol_version = 1;
    envelope.application_name = "VORTA Vizid Client";
    expect_encoding(envelope, "08011212564f5254412056697a696420436c69656e74");

    auto& hello = envelope.content_type.set_client_hello();
    hello.uuid = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
    hello.server_info = this_client();
    expect_encoding(envelope,
                    "08011212564f5254412056697a696420436c69656e743a690a2433663235303465302d346638392d313164332d"
                    "396130632d30333035653832633333303112410a0e332e33362e302d72656c6561736510021a093530305f444542"
                    "55473205766f7274613a067838365f363442056d61636f734a0c766f7274612d636c69656e74");

    // Required fields are written at their defaults; optional ones only when present.
    expect_encoding(REnvelope{}, "08001200");
    RServerHello refused;
    expect_encoding(refused, "0a001000");
}

TEST(WireConformance, DeliveryToThePrimaryServer) {
    RRemoteDelivery delivery;
    delivery.target_host = "00000008-0008-0008-0008-000000000008";
    // The message is written also when its union is unset; so are the empty path and false.
    expect_encoding(delivery,
                    "0a00122430303030303030382d303030382d303030382d303030382d3030303030303030303030381a003000");

    RRemoteDeliveryMessage prefs;
    auto& p = prefs.message_type.set_prefs();
    p.path = ".";
    p.config = "enabled=no\ncache-data-for=2d";
    expect_encoding(prefs, "8201210a012e121c656e61626c65643d6e6f0a63616368652d646174612d666f723d3264");
}

// A record of type Record with `set` applied to it.
template <class Record, class Set>
Record with(Set set) {
    Record record;
    set(record);
    return record;
}

TEST(WireConformance, ChosenMembersAreWrittenAlsoWhenEmpty) {
    expect_encoding(with<RIntent>([](auto& r) { r.intent_type.set_none(); }), "c23e00");
    expect_encoding(with<RIntentResult>([](auto& r) { r.intent_type.set_none(); }), "c23e00");
    expect_encoding(with<RWorkItem>([](auto& r) { r.item_type.set_none(); }), "c23e00");
    expect_encoding(
        with<RConnectorParameters>([](auto& r) { r.connector_parameters_type.set_smtp_connector_parameters(); }),
        "0a00");
    expect_encoding(
        with<RConnectorParameters>([](auto& r) { r.connector_parameters_type.set_one_drive_connector_parameters(); }),
        "1200");
    // The service's own queries of the remote delivery, and the raw and text members at their defaults.
    using M = RRemoteDeliveryMessage;
    expect_encoding(with<M>([](auto& r) { r.message_type.set_retrieve_primary_server_uuid(); }), "4200");
    expect_encoding(with<M>([](auto& r) { r.message_type.set_retrieve_cache_prefs(); }), "7a00");
    expect_encoding(with<M>([](auto& r) { r.message_type.set_cache_service_reconfigure(); }), "aa0100");
    expect_encoding(with<M>([](auto& r) { r.message_type.set_java_compat(); }), "0a00");
    expect_encoding(with<M>([](auto& r) { r.message_type.set_string_message(); }), "7200");
}

TEST(WireConformance, MidLevelRequest) {
    expect_encoding(RMidLevelRequest{}, "");
    RMidLevelRequest request;
    request.request_type.set_find_output_port_by_id().port_id = 0;
    expect_encoding(request, "9232020800");
    // The event context (tag 10000) follows the request kind.
    request.event_context.emplace();
    expect_encoding(request, "923202080082f104060a0012001a00");

    RMidLevelRequest locations;
    auto& find = locations.request_type.set_find_locations();
    find.account_id = 7;
    find.identifiers.emplace_back().location_type = 3;
    find.identifiers.back().search_value = "192.168.1.77";
    find.identifiers.emplace_back().location_type = 2;
    find.identifiers.back().search_value = "192.168.1.0";
    expect_encoding(locations, "a25125080712100803120c3139322e3136382e312e3737120f0802120b3139322e3136382e312e30");
}

TEST(WireConformance, EntityFields) {
    // An output port without details still carries field 5, empty.
    expect_encoding(ROutputPort{}, "0a00120018002a003200380040004800");
    // Both lists that start at 1 write their first value.
    expect_encoding(RWorkItemStatus{}, "0801");
    expect_encoding(RLocationIdentifier{}, "0801");
    // A negative int32 takes ten bytes.
    ROffsetDateTime time;
    time.zone_offset_in_secs = -1;
    expect_encoding(time, "080010ffffffffffffffffff01");
    // A map entry with key 0 and an empty value is its key and the length 0.
    RObjectNode node;
    node.access[0];
    expect_encoding(node, "080010002a00");
}

TEST(WireConformance, PackedAndSingleElementsAppendInOrder) {
    auto role = wire::decode<RAuthRole>(from_hex("1a040015ed0e18d00f"));
    ASSERT_TRUE(role) << role.error().to_string();
    EXPECT_EQ(role->permissions, (std::vector<std::int32_t>{0, 21, 1901, 2000}));
}

void put_varint(std::vector<std::uint8_t>& out, std::uint64_t value) {
    for (; value >= 0x80; value >>= 7)
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
    out.push_back(static_cast<std::uint8_t>(value));
}

// `depth` messages below the top-level one, each holding only the next, through the fields `tags`
// taken in turn from the outermost.
std::vector<std::uint8_t> nested(std::size_t depth, const std::vector<std::uint32_t>& tags) {
    std::vector<std::uint8_t> body;
    for (std::size_t level = depth; level-- > 0;) {
        std::vector<std::uint8_t> outer;
        put_varint(outer, std::uint64_t{tags[level % tags.size()]} << 3 | 2);
        put_varint(outer, body.size());
        outer.insert(outer.end(), body.begin(), body.end());
        body = std::move(outer);
    }
    return body;
}

TEST(WireConformance, MessagesThatContainThemselvesKeepTheNestingBudget) {
    struct Case {
        const char* name;
        const wire::MessageInfo& info;
        std::vector<std::uint32_t> tags;
    };
    const Case cases[] = {
        {"cause", wire::message_info<RThrowable>(), {3}},
        {"suppressed", wire::message_info<RThrowable>(), {4}},
        {"parent", wire::message_info<RObjectNode>(), {3}},
        {"children", wire::message_info<RObjectNode>(), {4}},
        {"OptionalMessage", wire::message_info<RRemoteDeliveryMessage>(), {11, 1}},
        {"ListMessage", wire::message_info<RRemoteDeliveryMessage>(), {13, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 100 levels below the top decode, and our encoding of them reads back as the same record.
        auto deep = create(c.info);
        auto merged = wire::merge(c.info, nested(100, c.tags), deep.get());
        ASSERT_TRUE(merged) << merged.error().to_string();
        auto again = create(c.info);
        ASSERT_TRUE(wire::merge(c.info, wire::encode_to_vector(c.info, deep.get()), again.get()));
        EXPECT_TRUE(c.info.equal(deep.get(), again.get()));

        // The 101st fails, and every level on the way out names its field.
        auto deeper = create(c.info);
        auto failed = wire::merge(c.info, nested(101, c.tags), deeper.get());
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().description(), "recursion limit reached");
        EXPECT_EQ(failed.error().context().size(), 101u);
    }
}

struct DecodeErrorCase {
    const char* name;
    const wire::MessageInfo* info;
    const char* input;
    const char* text;
};

class WireDecodeErrors : public testing::TestWithParam<DecodeErrorCase> {};

TEST_P(WireDecodeErrors, NameEveryFieldOnTheWay) {
    const auto& c = GetParam();
    auto record = create(*c.info);
    auto merged = wire::merge(*c.info, from_hex(c.input), record.get());
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().to_string(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, WireDecodeErrors,
    testing::Values(
        DecodeErrorCase{"ServerInfoVarint", &wire::message_info<RServerHello>(), "1a021080",
                        "failed to decode Protobuf message: RServerInfo.version_lft: RServerHello.server_info: "
                        "invalid varint"},
        // The varint is read past the nested end; only the enclosing field is named for the overrun.
        DecodeErrorCase{"ServerInfoOverrun", &wire::message_info<RServerHello>(), "1a02108001",
                        "failed to decode Protobuf message: RServerHello.server_info: delimited length exceeded"},
        DecodeErrorCase{"TagOfADocument", &wire::message_info<RDocument>(), "2a0762051a031a01ff",
                        "failed to decode Protobuf message: RTag.tag_name: RTagGroup.tags: "
                        "RDocumentDetails.tag_group: RDocument.document_details: "
                        "invalid string value: data is not UTF-8 encoded"},
        DecodeErrorCase{"CachedAuditEvent", &wire::message_info<RAuditLogEventType>(), "0a070a050a031201ff",
                        "failed to decode Protobuf message: REventContext.trace_id: "
                        "RAuditLogEventBaseData.event_context: RAuditLogAddEntityEvent.base_data: "
                        "RAuditLogEventType.event: invalid string value: data is not UTF-8 encoded"},
        DecodeErrorCase{
            "RoleInTheAccessMap", &wire::message_info<RObjectNode>(), "2a0912070a0512031201ff",
            "failed to decode Protobuf message: RAuthRole.name: RRoleAssignment.role: "
            "RAccessControls.controls: RObjectNode.access: invalid string value: data is not UTF-8 encoded"},
        DecodeErrorCase{"DoneItemOfAServiceMessage", &wire::message_info<RGenericServiceMessage>(),
                        "12071a050a031201ff",
                        "failed to decode Protobuf message: RWorkItemStatus.msg: RDefaultDoneItem.either: "
                        "RServiceMessage.message_type: RGenericServiceMessage.message: "
                        "invalid string value: data is not UTF-8 encoded"},
        DecodeErrorCase{"SecretOfTheCredentials", &wire::message_info<RIntent>(), "120512031a01ff",
                        "failed to decode Protobuf message: RUserCredentials.secret: RAuthUserIntent.credentials: "
                        "RIntent.intent_type: invalid string value: data is not UTF-8 encoded"},
        DecodeErrorCase{"TypeOfAScanParameter", &wire::message_info<RScanParameterModel>(), "4201ff",
                        "failed to decode Protobuf message: RScanParameterModel.r#type: "
                        "invalid string value: data is not UTF-8 encoded"},
        // A bad method name in the third frame of a cause.
        DecodeErrorCase{"FrameOfACause", &wire::message_info<RMonitoringProcessingFailure>(),
                        "120b1a092a002a002a031201ff",
                        "failed to decode Protobuf message: RStackTraceElement.method_name: RThrowable.stack_trace: "
                        "RThrowable.cause: RMonitoringProcessingFailure.throwable: "
                        "invalid string value: data is not UTF-8 encoded"},
        DecodeErrorCase{"ListedLogFile", &wire::message_info<RLoggingMsg>(), "320512030a01ff",
                        "failed to decode Protobuf message: RFileInfo.full_name: RGetLogListRes.log_file_list: "
                        "RLoggingMsg.item_type: invalid string value: data is not UTF-8 encoded"},
        DecodeErrorCase{"OptionOfAScanWorkflow", &wire::message_info<RScanWorkflowModel>(), "4a032201ff",
                        "failed to decode Protobuf message: RScanOptionModel.available_values: "
                        "RScanWorkflowModel.scan_options: invalid string value: data is not UTF-8 encoded"},
        DecodeErrorCase{"LocationCriterion", &wire::message_info<RMidLevelRequest>(), "a2510512031201ff",
                        "failed to decode Protobuf message: RLocationIdentifierSearch.search_value: "
                        "RFindLocationsRequest.identifiers: RMidLevelRequest.request_type: "
                        "invalid string value: data is not UTF-8 encoded"},
        // The second trigger of a cached response is malformed; the first one was read.
        DecodeErrorCase{"SecondCachedTrigger", &wire::message_info<RTriggerResponse>(), "0a000a030a01ff",
                        "failed to decode Protobuf message: RTrigger.name: RTriggerResponse.triggers: "
                        "invalid string value: data is not UTF-8 encoded"},
        // An add event whose result, first an error, is then an identifier model that fails.
        DecodeErrorCase{"ResultOfAnAddEvent", &wire::message_info<RAuditLogAddEntityEvent>(), "22002a054a030a01ff",
                        "failed to decode Protobuf message: RDocument.document_id: RIdModel.model_type: "
                        "RAuditLogAddEntityEvent.result: invalid string value: data is not UTF-8 encoded"},
        DecodeErrorCase{"OwnerTypeAsLengthDelimited", &wire::message_info<ROAuth2Token>(), "1a021200",
                        "failed to decode Protobuf message: RTokenOwner.token_owner_type: ROAuth2Token.token_owner: "
                        "invalid wire type: LengthDelimited (expected Varint)"},
        DecodeErrorCase{"RequestKindAsVarint", &wire::message_info<RMidLevelRequest>(), "a86a00",
                        "failed to decode Protobuf message: RMidLevelRequest.request_type: "
                        "invalid wire type: Varint (expected LengthDelimited)"}),
    [](const testing::TestParamInfo<DecodeErrorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace domain::pb
