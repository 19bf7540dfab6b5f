/*
 * Tests the conversion of MidLevelRequest between its wire message and its domain form, in both
 * directions. A table pairs wire requests with the domain values they must equal, and one test
 * runs each pair. The remaining tests cover what such pairs cannot show: kinds kept as raw unions,
 * the exact bytes around the event context, and input that is not written back as received, such
 * as unparsable UUIDs, out-of-range enumeration numbers and dropped fields. The sample records
 * come in pairs, for example wire_document() and document(), so both sides of a case describe the
 * same record.
 */
#include "domain/model/midlevel_request.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commons/testing/records.h"
#include "domain/model/conversion_test_support.h"
#include "domain/model/midlevel_test_support.h"

namespace domain {
namespace {

namespace req = midlevel_request;
using WireType = pb::RMidLevelRequest::RequestType;
using namespace test;  // the sample records

// Used on both sides of the GetServices case: as raw text in the wire message and parsed by uuid()
// in the domain value.
constexpr const char* kServerUuid = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

// A wire request whose union `fill` sets.
constexpr auto wire_request = commons::testing::filler<&pb::RMidLevelRequest::request_type>;

// Leaves the event context empty, so the cases built with it compare the union alone.
// EventContextAtTag10000 covers requests that carry a context.
MidLevelRequest request(MidLevelRequestType type) {
    return MidLevelRequest{.request_type = std::move(type), .event_context = std::nullopt};
}

// One request described twice, independently. A change to either side needs the matching change to
// the other, or the comparison fails in both directions.
struct TypedCase {
    const char* label;
    pb::RMidLevelRequest wire;
    MidLevelRequest domain;
};

// The table covers the typed kinds, with a second entry where an optional field can be present or
// absent. Only input that survives a round trip unchanged belongs here, because the same wire
// value serves as the input for reading and the expected result of writing.
std::vector<TypedCase> typed_cases() {
    std::vector<TypedCase> cases;
    // Takes the bare union member and wraps it through request(), so the entries below need not
    // mention the context.
    const auto add = [&](const char* label, pb::RMidLevelRequest wire, MidLevelRequestType domain) {
        cases.push_back({label, std::move(wire), request(std::move(domain))});
    };

    // Key id 0 is a real value here. It must read as KeyId(0) and not as an absent id, which is
    // what the next case expects when the field is not set.
    add("GetEncryptionKey with a key id", wire_request([](WireType& u) {
            auto& w = u.set_get_encryption_key();
            w.account_id = 42;
            w.key_id = 0;
        }),
        req::GetEncryptionKey{.account_id = AccountId(42), .key_id = KeyId(0)});
    // The negative account id shows that the number is carried over with its sign and is not
    // treated as missing or invalid.
    add("GetEncryptionKey without a key id",
        wire_request([](WireType& u) { u.set_get_encryption_key().account_id = -5; }),
        req::GetEncryptionKey{.account_id = AccountId(-5), .key_id = std::nullopt});
    add("FindAccountByDomainName",
        wire_request([](WireType& u) { u.set_find_account_by_domain_name().domain_name = "acme.example"; }),
        req::FindAccountByDomainName{.domain_name = "acme.example"});
    add("FindAccountById", wire_request([](WireType& u) { u.set_find_account_by_id().account_id = 42; }),
        req::FindAccountById{.account_id = AccountId(42)});
    // Group 11 appears twice on purpose: the list is carried over in order, with duplicates, and
    // is not reduced to a set.
    add("FindUserProfiles with a user", wire_request([](WireType& u) {
            auto& w = u.set_find_user_profiles();
            w.user_id = 7;
            w.group_ids = {11, 12, 11};
            w.location_ids = {4};
        }),
        req::FindUserProfiles{.user_id = UserId(7),
                              .group_ids = {GroupId(11), GroupId(12), GroupId(11)},
                              .location_ids = {LocationId(4)}});
    // Calling the setter is enough to select the kind. With no field filled in, the result must
    // still be a FindUserProfiles holding its defaults, not an empty union.
    add("FindUserProfiles without a user", wire_request([](WireType& u) { u.set_find_user_profiles(); }),
        req::FindUserProfiles{});
    add("GenerateUserDetail", wire_request([](WireType& u) {
            auto& w = u.set_generate_user_detail();
            w.user = wire_user();
            w.detail_type = 6;
            w.is_unique = true;
            w.max_length = 6;
            // The wire holds characters as integer codes, so '0' travels as 48 and '9' as 57,
            // while the domain side holds them as char32_t.
            w.from_char = '0';
            w.to_char = '9';
            w.is_save = true;
        }),
        req::GenerateUserDetail{.request = {.user = user(),
                                            .detail_type = UserDetailType::Pin,
                                            .unique = true,
                                            .max_length = 6,
                                            .from_char = U'0',
                                            .to_char = U'9',
                                            .save = true}});
    add("GetAuthProviders", wire_request([](WireType& u) { u.set_get_auth_providers().account_id = 42; }),
        req::GetAuthProviders{.account_id = AccountId(42)});
    add("FindAuthProviderByDomainName", wire_request([](WireType& u) {
            auto& w = u.set_find_auth_provider_by_domain_name();
            w.account_id = 42;
            w.domain_name = "acme.example";
        }),
        req::FindAuthProviderByDomainName{.account_id = AccountId(42), .domain_name = "acme.example"});
    // This case and the next two carry the same fields and the same document. The kind is what
    // tells adding, updating and saving apart, and the provider ids 3, 4 and 5 differ as well, so
    // a mix-up between the three shows in the comparison.
    add("AddDocument", wire_request([](WireType& u) {
            auto& w = u.set_add_document();
            w.provider_id = 3;
            w.document = wire_document();
        }),
        req::AddDocument{.provider_id = ProviderId(3), .document = document()});
    add("UpdateDocument", wire_request([](WireType& u) {
            auto& w = u.set_update_document();
            w.provider_id = 4;
            w.document = wire_document();
        }),
        req::UpdateDocument{.provider_id = ProviderId(4), .document = document()});
    add("SaveDocument", wire_request([](WireType& u) {
            auto& w = u.set_save_document();
            w.provider_id = 5;
            w.document = wire_document();
        }),
        req::SaveDocument{.provider_id = ProviderId(5), .document = document()});
    add("SetDocumentStatus", wire_request([](WireType& u) {
            auto& w = u.set_set_document_status();
            w.uuid = kDocumentUuid;
            w.status = 1;
        }),
        req::SetDocumentStatus{.uuid = uuid(kDocumentUuid), .status = DocumentStatus::Printed});
    // The domain request has no field for output_port_name; on writing, the name is taken from the
    // port itself. The text here therefore has to equal the name inside wire_output_port(), or the
    // round trip would not give back the same message.
    add("SetDocumentOutputPort", wire_request([](WireType& u) {
            auto& w = u.set_set_document_output_port();
            w.uuid = kDocumentUuid;
            w.output_port_name = "Hall printer";
            w.output_port = wire_output_port();
        }),
        req::SetDocumentOutputPort{.uuid = uuid(kDocumentUuid), .output_port = output_port()});
    add("FindDocumentByUuid", wire_request([](WireType& u) {
            auto& w = u.set_find_document_by_uuid();
            w.uuid = kDocumentUuid;
            w.only_active = true;
        }),
        req::FindDocumentByUuid{.uuid = uuid(kDocumentUuid), .only_active = true});
    // The second tag leaves its type and group unset. These read as Department and group 0, and
    // the same message must result when they are written again.
    add("CreateTagGroup", wire_request([](WireType& u) {
            auto& tags = u.set_create_tag_group().tags;
            tags.resize(2);
            tags[0].tag_name = "Sales";
            tags[0].tag_type = 1;
            tags[0].group_id = 2;
            tags[0].id = 20;
            tags[1].tag_name = "Finance";
            tags[1].id = 21;
        }),
        req::CreateTagGroup{.tags = {{.name = "Sales", .tag_type = TagType::Group, .group_id = 2, .id = 20},
                                     {.name = "Finance", .tag_type = TagType::Department, .group_id = 0, .id = 21}}});
    add("GetServices", wire_request([](WireType& u) { u.set_get_services().server_uuid = kServerUuid; }),
        req::GetServices{.server_uuid = uuid(kServerUuid)});
    add("FindTemplateConfigById",
        wire_request([](WireType& u) { u.set_find_template_config_by_id().template_id = 11; }),
        req::FindTemplateConfigById{.template_id = TemplateConfigId(11)});
    // The names differ between the two sides: the wire's get_triggers is the domain's
    // RetrieveTriggers.
    add("RetrieveTriggers", wire_request([](WireType& u) {
            auto& w = u.set_get_triggers();
            w.account_id = 42;
            w.trigger_type = 1;
        }),
        req::RetrieveTriggers{.account_id = AccountId(42), .trigger_type = TriggerType::Automation});
    add("FindStorageForService", wire_request([](WireType& u) { u.set_find_storage_for_service().service_id = 6; }),
        req::FindStorageForService{.service_id = ServiceId(6)});
    add("FindStorageServiceForDocumentUuid", wire_request([](WireType& u) {
            auto& w = u.set_find_storage_service_for_document_uuid();
            w.provider_id = 3;
            w.document_uuid = kDocumentUuid;
        }),
        req::FindStorageServiceForDocumentUuid{.provider_id = ProviderId(3), .document_uuid = uuid(kDocumentUuid)});
    // As with key ids, port id 0 is passed through as an ordinary id.
    add("FindOutputPortById", wire_request([](WireType& u) { u.set_find_output_port_by_id().port_id = 0; }),
        req::FindOutputPortById{.port_id = OutputPortId(0)});
    // The types 3, 2 and 4 are out of numeric order, so the case also shows that identifiers keep
    // their positions and that each type stays with its own search value.
    add("FindLocations", wire_request([](WireType& u) {
            auto& w = u.set_find_locations();
            w.account_id = 7;
            w.identifiers.resize(3);
            w.identifiers[0].location_type = 3;
            w.identifiers[0].search_value = "192.168.1.77";
            w.identifiers[1].location_type = 2;
            w.identifiers[1].search_value = "192.168.1.0";
            w.identifiers[2].location_type = 4;
            w.identifiers[2].search_value = "acme-guest";
        }),
        req::FindLocations{.account_id = AccountId(7),
                           .identifiers = {{LocationType::Ipv4Range, "192.168.1.77"},
                                           {LocationType::Subnet, "192.168.1.0"},
                                           {LocationType::Ssid, "acme-guest"}}});
    add("FindTriggerById", wire_request([](WireType& u) { u.set_find_trigger_by_id().trigger_id = 13; }),
        req::FindTriggerById{.trigger_id = TriggerId(13)});
    add("SaveTrigger", wire_request([](WireType& u) {
            auto& w = u.set_save_trigger();
            w.account_id = 42;
            w.trigger = wire_trigger();
        }),
        req::SaveTrigger{.account_id = AccountId(42), .trigger = trigger()});
    add("FindMessagingConfigById",
        wire_request([](WireType& u) { u.set_find_messaging_config_by_id().config_id = 12; }),
        req::FindMessagingConfigById{.config_id = MessagingConfigId(12)});
    // A max_records of 0 is a limit that is present, distinct from the absent limit in the next
    // case. The statuses include 0 and 10; 10 is the number just below 11, which
    // EnumerationFallbacks expects to fall back.
    add("SearchDocumentsByField with limits", wire_request([](WireType& u) {
            auto& w = u.set_search_documents_by_field();
            w.account_id = 42;
            w.negate = true;
            w.exact = true;
            w.field = 3;
            w.value = "Hall printer";
            w.status_list = {0, 9, 10};
            w.max_records = 0;
            w.provider_id = 3;
        }),
        req::SearchDocumentsByField{
            .request = {.account_id = AccountId(42),
                        .negate = true,
                        .exact = true,
                        .field = SearchField::OutputPortName,
                        .value = "Hall printer",
                        .status_list = {DocumentStatus::Ready, DocumentStatus::Stored, DocumentStatus::Deleting},
                        .max_records = 0,
                        .provider_id = ProviderId(3)}});
    // Both negate and exact are left out on the two sides, so this case also checks that their
    // defaults agree. The unset limit and provider must read as std::nullopt rather than 0.
    add("SearchDocumentsByField without limits", wire_request([](WireType& u) {
            auto& w = u.set_search_documents_by_field();
            w.account_id = 42;
            w.field = 1;
            w.value = "report";
        }),
        req::SearchDocumentsByField{.request = {.account_id = AccountId(42),
                                                .field = SearchField::DocumentName,
                                                .value = "report",
                                                .status_list = {},
                                                .max_records = std::nullopt,
                                                .provider_id = std::nullopt}});
    return cases;
}

// The table entries are const, so the second check copies the domain value. That copy is a
// temporary, which is what selects the rvalue overload of to_wire().
TEST(MidLevelRequestConversion, TypedKindsMapBothWays) {
    for (const auto& c : typed_cases()) {
        SCOPED_TRACE(c.label);
        expect_converts(c.wire, c.domain);
        // The rvalue conversion writes the same request.
        EXPECT_TRUE(MidLevelRequest(c.domain).to_wire() == c.wire);
    }
}

// A default-constructed request holds std::monostate and encodes to zero bytes. Reading does not
// lead back to that state: the next test expects an empty union to arrive as req::Other, so code
// that looks for a request without a known kind has to consider both.
TEST(MidLevelRequestConversion, UnknownIsWrittenAsAnEmptyUnion) {
    const MidLevelRequest unknown{};
    EXPECT_TRUE(std::holds_alternative<std::monostate>(unknown.request_type));
    EXPECT_TRUE(wire::encode_to_vector(unknown.to_wire()).empty());
}

// Kinds the service does not type, and an empty union, come back as the very bytes received.
TEST(MidLevelRequestConversion, OtherKindsAreWrittenBackUnchanged) {
    pb::RCreateOutputPortRequest create;
    create.domain_name = "acme.example";
    create.port_name = "Hall printer";
    create.address = "10.0.0.5";
    create.port_type = 1;
    create.service_ids = {4, 5};
    create.vendor = "hp";
    create.print_protocol = 1;
    create.output_type = 3;
    create.printer_ipp_url = "ipp://10.0.0.5/ipp/print";
    create.create_matching_input_port = false;

    // The entries range from a message with many fields to DeleteUser, whose payload is empty. In
    // that one the kind is the sole information, so losing it would turn the request into the
    // empty union of the last entry.
    const struct {
        const char* label;
        pb::RMidLevelRequest wire;
    } cases[] = {
        {"CreateOutputPort (803)", wire_request([&](WireType& u) { u.set_create_output_port(create); })},
        {"GetUserProfile (1910)", wire_request([](WireType& u) { u.set_get_user_profile().user_profile_id = 9; })},
        {"DeleteUser (14), an empty payload", wire_request([](WireType& u) { u.set_delete_user(); })},
        {"an empty union", pb::RMidLevelRequest{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The helper returns the request it read, which lets the checks below look at the variant
        // member as well as the bytes.
        const auto read = expect_written_back_unchanged<MidLevelRequest>(c.wire);
        const auto* other = std::get_if<req::Other>(&read.request_type);
        // A fatal assertion, because the next line dereferences the pointer. It leaves the whole
        // test, so the cases after a failing one are not run.
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->value.kind(), c.wire.request_type.kind());
    }
}

// The values are short enough for the encoded context to stay below the 128 bytes asserted in
// EventContextAtTag10000. Longer sample values could break that test without any change to the
// conversion.
EventContext event_context() {
    return EventContext{
        .server_id = "3f2504e0-4f89-11d3-9a0c-0305e82c3301",
        .trace_id = "t",
        .source = "pcclient",
        .request_offset_date_time = OffsetDateTime{1714650207512, 7200},
        .request = UnauthenticatedRequest{"jdoe", "example.org", RequestingUserType::UserName},
    };
}

// The event context travels at tag 10000 (key 82 f1 04), after the request's union, and only when present.
TEST(MidLevelRequestConversion, EventContextAtTag10000) {
    // The wire context comes from EventContext's own to_wire(), so this test checks where the
    // context is placed in the request and not how its fields are encoded.
    const pb::REventContext wire_context = event_context().to_wire();
    const auto context_bytes = wire::encode_to_vector(wire_context);
    // A varint carries seven bits per byte. A length of 127 is the single byte 7f, but 128 is
    // written as 80 01, which the two-digit format used below would not produce.
    ASSERT_LT(context_bytes.size(), 128u);  // its length takes one byte below
    {
        SCOPED_TRACE("a typed kind with a context");
        auto wire = wire_request([](WireType& u) { u.set_find_account_by_id().account_id = 42; });
        wire.event_context = wire_context;
        const MidLevelRequest domain{.request_type = req::FindAccountById{.account_id = AccountId(42)},
                                     .event_context = event_context()};
        expect_converts(wire, domain);
        // Read byte by byte: 1a is field 3 with a length, 02 is that length, 08 is field 1 as a
        // varint and 2a is 42. Then come the key of tag 10000, one length byte and the context
        // itself. The comparison fixes the order of the two parts, which an equality check on
        // decoded messages could not see.
        EXPECT_EQ(hex(wire::encode_to_vector(domain.to_wire())),
                  fmt::format("1a02082a82f104{:02x}{}", context_bytes.size(), hex(context_bytes)));
    }
    {
        SCOPED_TRACE("a request without a context is written without the field");
        const MidLevelRequest domain{.request_type = req::FindAccountById{.account_id = AccountId(42)},
                                     .event_context = std::nullopt};
        // The same union bytes as above with nothing after them. Writing an empty context message
        // instead of omitting the field would add a key and a zero length.
        EXPECT_EQ(hex(wire::encode_to_vector(domain.to_wire())), "1a02082a");
        EXPECT_FALSE(MidLevelRequest::from_wire(from_hex<pb::RMidLevelRequest>("1a02082a")).event_context);
    }
    {
        // The context lies outside the union, so keeping the union raw in req::Other must not stop
        // the context from being read into its domain form.
        SCOPED_TRACE("a kind the service does not type keeps its context");
        auto wire = wire_request([](WireType& u) {
            auto& create = u.set_create_output_port();
            create.domain_name = "acme.example";
            create.port_name = "Hall printer";
            create.vendor = "hp";
        });
        wire.event_context = wire_context;
        const auto read = expect_written_back_unchanged<MidLevelRequest>(wire);
        EXPECT_TRUE(std::holds_alternative<req::Other>(read.request_type));
        EXPECT_TRUE(read.event_context == event_context());
    }
}

// A UUID is held in parsed form, so the received spelling is lost. Upper case and braces are
// accepted and come out in the plain form of kDocumentUuid, while text that cannot be parsed is
// replaced by the nil UUID and does not make the request fail.
TEST(MidLevelRequestConversion, UuidTextsThatDoNotParseReadAsNil) {
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {"not-a-uuid", kNilUuid},
        {"", kNilUuid},
        {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", kDocumentUuid},
        {"{3f2504e0-4f89-11d3-9a0c-0305e82c3301}", kDocumentUuid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Runs one text through reading and writing. The caller sets the text in the field under
        // test and passes a getter for that same field, so the five requests below that carry a
        // UUID share one check.
        const auto check = [&](pb::RMidLevelRequest wire, auto written_text) {
            const pb::RMidLevelRequest back = through_bytes(MidLevelRequest::from_wire(through_bytes(wire)).to_wire());
            EXPECT_EQ(written_text(back.request_type), c.written);
        };
        check(wire_request([&](WireType& u) { u.set_find_document_by_uuid().uuid = c.text; }),
              [](const WireType& u) { return u.find_document_by_uuid()->uuid; });
        check(wire_request([&](WireType& u) { u.set_set_document_status().uuid = c.text; }),
              [](const WireType& u) { return u.set_document_status()->uuid; });
        check(wire_request([&](WireType& u) { u.set_set_document_output_port().uuid = c.text; }),
              [](const WireType& u) { return u.set_document_output_port()->uuid; });
        check(wire_request([&](WireType& u) { u.set_get_services().server_uuid = c.text; }),
              [](const WireType& u) { return u.get_services()->server_uuid; });
        check(wire_request([&](WireType& u) { u.set_find_storage_service_for_document_uuid().document_uuid = c.text; }),
              [](const WireType& u) { return u.find_storage_service_for_document_uuid()->document_uuid; });
    }
}

// Each enumeration has its own fallback and its own number for it on the wire. Reading an unlisted
// number therefore changes the message: a document status of 42 is written back as 5, a trigger
// type of 2 as 255.
TEST(MidLevelRequestConversion, EnumerationFallbacks) {
    {
        SCOPED_TRACE("search field: 1 to 3 kept, any other number UserName, written as 0");
        // 0 is the number UserName itself is written as, so it comes back unchanged. 4 is the
        // first number above the accepted range, and -1 lies below it.
        for (std::int32_t field : {0, 4, 7, -1}) {
            const auto read = SearchDocumentsByFieldRequest::from_wire(through_bytes([&] {
                pb::RSearchDocumentsByFieldRequest w;
                w.field = field;
                return w;
            }()));
            EXPECT_EQ(read.field, SearchField::UserName) << field;
            EXPECT_EQ(read.to_wire().field, 0) << field;
        }
    }
    {
        SCOPED_TRACE("document statuses outside the list read as Received (5)");
        pb::RSearchDocumentsByFieldRequest search;
        // The valid 1 stands between unlisted numbers to show that the fallback applies element by
        // element: nothing is dropped, and positions and list length stay the same. 11 is the
        // first number after Deleting, which is 10.
        search.status_list = {42, 1, -1, 11};
        const auto read = SearchDocumentsByFieldRequest::from_wire(through_bytes(search));
        EXPECT_EQ(read.status_list, (std::vector{DocumentStatus::Received, DocumentStatus::Printed,
                                                 DocumentStatus::Received, DocumentStatus::Received}));
        EXPECT_EQ(read.to_wire().status_list, (std::vector<std::int32_t>{5, 1, 5, 5}));

        // The same fallback has to hold for the single status field of SetDocumentStatus, which is
        // converted apart from the list above.
        const auto status =
            MidLevelRequest::from_wire(wire_request([](WireType& u) { u.set_set_document_status().status = 42; }));
        const auto written = status.to_wire();
        ASSERT_NE(written.request_type.set_document_status(), nullptr);
        EXPECT_EQ(written.request_type.set_document_status()->status, 5);
    }
    {
        SCOPED_TRACE("location types outside 1 to 4 read as Unknown and are written as 0");
        // 0 and 5 are the neighbours of the accepted range 1 to 4.
        for (std::int32_t type : {0, 5, 7, -3}) {
            pb::RLocationIdentifierSearch search;
            search.location_type = type;
            search.search_value = "x";
            const auto read = LocationIdentifierSearch::from_wire(through_bytes(search));
            EXPECT_EQ(read.location_type, LocationType::Unknown) << type;
            EXPECT_EQ(read.to_wire().location_type, 0) << type;
        }
    }
    {
        SCOPED_TRACE("trigger types outside the list read as Unknown and are written as 255");
        // 255 is the number Unknown is written as, so it survives the round trip, while 2, -1 and
        // 256 are all replaced by it.
        for (std::int32_t type : {2, -1, 255, 256}) {
            const auto read = MidLevelRequest::from_wire(through_bytes(wire_request([&](WireType& u) {
                auto& w = u.set_get_triggers();
                w.account_id = 42;
                w.trigger_type = type;
            })));
            const auto* retrieve = std::get_if<req::RetrieveTriggers>(&read.request_type);
            ASSERT_NE(retrieve, nullptr) << type;
            EXPECT_EQ(retrieve->trigger_type, TriggerType::Unknown) << type;
            EXPECT_EQ(read.to_wire().request_type.get_triggers()->trigger_type, 255) << type;
        }
    }
    {
        SCOPED_TRACE("user detail types outside the list read as Unknown and are written as 256");
        // 256 stands for Unknown itself here, one more than the 255 used for trigger types, so the
        // two fallbacks must not be swapped.
        for (std::int32_t type : {14, 256, -1}) {
            pb::RGenerateUserDetailRequest generate;
            generate.detail_type = type;
            const auto read = GenerateUserDetailRequest::from_wire(through_bytes(generate));
            EXPECT_EQ(read.detail_type, UserDetailType::Unknown) << type;
            EXPECT_EQ(read.to_wire().detail_type, 256) << type;
        }
    }
}

// Reading and writing are not symmetric for these fields: reading cuts the code to eight bits,
// writing does not. For example 0x130 keeps 0x30, which is '0', and -1, with all bits set, keeps
// 0xFF.
TEST(MidLevelRequestConversion, GeneratedCharactersKeepTheLowEightBitsOfTheirCodes) {
    const struct {
        std::int32_t wire;
        char32_t read;
    } cases[] = {
        {'A', U'A'},       {0x130, U'0'},  // 0x100 + '0'
        {0xE9, U'\u00e9'}, {-1, U'\u00ff'}, {0, U'\0'},
    };
    for (const auto& c : cases) {
        pb::RGenerateUserDetailRequest generate;
        generate.from_char = c.wire;
        generate.to_char = c.wire;
        const auto read = GenerateUserDetailRequest::from_wire(through_bytes(generate));
        EXPECT_EQ(read.from_char, c.read) << c.wire;
        EXPECT_EQ(read.to_char, c.read) << c.wire;
        // Compared with the character that was read, not with the number received: 0x130 is
        // written back as 0x30 and -1 as 255.
        EXPECT_EQ(read.to_wire().from_char, static_cast<std::int32_t>(c.read)) << c.wire;
        EXPECT_EQ(read.to_wire().to_char, static_cast<std::int32_t>(c.read)) << c.wire;
    }
    // A character the service sets itself is written with its whole code.
    GenerateUserDetailRequest euro;
    // The euro sign needs more than eight bits. Written whole it is 0x20AC, but reading that
    // number back would keep only 0xAC, so such a character does not survive a round trip.
    euro.from_char = U'\u20ac';
    EXPECT_EQ(euro.to_wire().from_char, 0x20AC);
}

// These requests lose information by design of the domain types, so they cannot be entries of
// typed_cases(), where the message written must equal the one received.
TEST(MidLevelRequestConversion, FieldsTheServiceDoesNotKeep) {
    {
        SCOPED_TRACE("FindAccountByDomainName is written back without with_logo");
        const auto wire = wire_request([](WireType& u) {
            auto& w = u.set_find_account_by_domain_name();
            w.domain_name = "acme.example";
            // Set to true so that the absence checked below can only come from the conversion, not
            // from a field that was never filled in.
            w.with_logo = true;
        });
        const pb::RMidLevelRequest written = through_bytes(MidLevelRequest::from_wire(through_bytes(wire)).to_wire());
        ASSERT_NE(written.request_type.find_account_by_domain_name(), nullptr);
        EXPECT_EQ(written.request_type.find_account_by_domain_name()->domain_name, "acme.example");
        EXPECT_FALSE(written.request_type.find_account_by_domain_name()->with_logo.has_value());
    }
    {
        SCOPED_TRACE("SetDocumentOutputPort writes the port's own name in place of the one received");
        const auto wire = wire_request([](WireType& u) {
            auto& w = u.set_set_document_output_port();
            w.uuid = kDocumentUuid;
            // Differs from the name inside wire_output_port(), which is "Hall printer". The check
            // below can then tell which of the two was written.
            w.output_port_name = "Old name";
            w.output_port = wire_output_port();
        });
        const pb::RMidLevelRequest written = through_bytes(MidLevelRequest::from_wire(through_bytes(wire)).to_wire());
        ASSERT_NE(written.request_type.set_document_output_port(), nullptr);
        EXPECT_EQ(written.request_type.set_document_output_port()->output_port_name, "Hall printer");
    }
}

// A missing port is not an error and is not remembered as missing. It reads as a port made of
// defaults, so the request written back differs from the one received in both the port and its
// name.
TEST(MidLevelRequestConversion, SetDocumentOutputPortWithoutAPort) {
    const auto wire = wire_request([](WireType& u) {
        auto& w = u.set_set_document_output_port();
        w.uuid = kDocumentUuid;
        w.output_port_name = "Hall printer";
    });
    const auto read = MidLevelRequest::from_wire(through_bytes(wire));
    const auto* set = std::get_if<req::SetDocumentOutputPort>(&read.request_type);
    ASSERT_NE(set, nullptr);
    // Every field is spelled out instead of comparing with OutputPort{}, so a change to what a
    // missing port reads as shows up here.
    const OutputPort expected{
        .port_name = "",
        .port_type = OutputPortType::Dummy,
        .address = "",
        .details = PrinterDetails{.vendor = PrinterVendor::Quorvane, .is_embedded = false, .ip_reader_address = ""},
        .services = {},
        .configuration = "",
        .node_id = NodeId(0),
        .id = OutputPortId(0),
        .created_date = UnixDateTime{0},
        .ignore_tls_errors = false,
    };
    EXPECT_TRUE(set->output_port == expected);

    // Written again, it carries that default port and its (empty) name.
    const pb::RMidLevelRequest written = through_bytes(read.to_wire());
    // Guards the two dereferences that follow. The received name "Hall printer" is gone by now,
    // because the name is written from the port and the default port has none.
    ASSERT_NE(written.request_type.set_document_output_port(), nullptr);
    EXPECT_EQ(written.request_type.set_document_output_port()->output_port_name, "");
    EXPECT_TRUE(written.request_type.set_document_output_port()->output_port.has_value());
}

}  // namespace
}  // namespace domain
