// The facts of the wire schema that the server relies on, as the generated records carry them: the
// kinds each union holds, the value lists with their names, and the tags, labels and defaults that
// are easiest to get wrong (members in swapped order, superset members, gaps in the numbering).
#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

#include "com/kls/trqng/domain/remoting.wire.h"
#include "wire/record.h"

namespace domain::pb {
namespace {

// Compares by content, not by pointer, and returns a pointer into the metadata or nullptr for an
// unknown name. Callers assert on the result before they use it, so a misspelt name fails with its
// message and union named.
const wire::OneofInfo* oneof_of(const wire::MessageInfo& m, std::string_view name) {
    for (const auto& o : m.oneofs)
        if (name == o.name) return &o;
    return nullptr;
}

// A field or union member by its name.
const wire::FieldInfo* field_of(const wire::MessageInfo& m, std::string_view name) {
    // Plain fields are searched first, so one would win over a union member of the same name.
    for (const auto& f : m.fields)
        if (name == f.name) return &f;
    for (const auto& o : m.oneofs)
        for (const auto& f : o.members)
            if (name == f.name) return &f;
    return nullptr;
}

// Looks at plain fields and union members together, because they share one tag space within a
// message. A false result therefore means that the number is free in the whole message.
bool has_tag(const wire::MessageInfo& m, std::uint32_t tag) {
    for (const auto& f : m.fields)
        if (f.tag == tag) return true;
    for (const auto& o : m.oneofs)
        if (o.member(tag) != nullptr) return true;
    return false;
}

// Pins the size of the larger unions, so that a member lost or added when the records are
// generated fails here. The count takes in the members of the union alone: event_context of
// RMidLevelRequest is a plain field and is not part of the 134.
TEST(WireSchema, UnionsHoldEveryKind) {
    struct Case {
        const wire::MessageInfo& message;
        const char* oneof;
        std::size_t members;
    };
    const Case cases[] = {
        {wire::message_info<RMidLevelRequest>(), "request_type", 134},
        {wire::message_info<RMidLevelResponse>(), "response_type", 42},
        {wire::message_info<RRemoteDeliveryMessage>(), "message_type", 39},
        {wire::message_info<RIntent>(), "intent_type", 38},
        {wire::message_info<RIdModel>(), "model_type", 34},
        {wire::message_info<RIntentResult>(), "intent_type", 31},
        {wire::message_info<RObjectTreeFinderResponseMsg>(), "response_type", 14},
        {wire::message_info<RWorkDoneItem>(), "item_type", 9},
        {wire::message_info<RWorkItem>(), "item_type", 9},
        {wire::message_info<RAuditLogEventType>(), "event", 7},
        {wire::message_info<REnvelope>(), "content_type", 7},
    };
    for (const auto& c : cases) {
        const auto* o = oneof_of(c.message, c.oneof);
        // Stops the test at a missing union, since the next line reads through the pointer.
        ASSERT_NE(o, nullptr) << c.message.name << "." << c.oneof;
        EXPECT_EQ(o->members.size(), c.members) << c.message.name << "." << c.oneof;
    }
}

// Checks numbers on both sides of the gaps. Permission names 56 but not 64, and goes on as far as
// 1901. An entry with nullptr is as much a part of the contract as a name, since it fixes that the
// number belongs to no value.
TEST(WireSchema, ValueListsNameTheirNumbers) {
    // The total catches a value that was lost or added but is not among the samples below.
    EXPECT_EQ(wire::enum_info<RAuthRole::Permission>().values.size(), 129u);
    struct Case {
        const wire::EnumInfo& values;
        std::int32_t number;
        const char* name;  // nullptr: printed as the bare number
    };
    const Case cases[] = {
        {wire::enum_info<RAuthRole::Permission>(), 0, "Viewaccount"},
        {wire::enum_info<RAuthRole::Permission>(), 45, "Usbprint"},
        {wire::enum_info<RAuthRole::Permission>(), 53, "Viewlicense"},
        {wire::enum_info<RAuthRole::Permission>(), 55, "Entercustomerlicense"},
        {wire::enum_info<RAuthRole::Permission>(), 56, "Ocrdocument"},
        {wire::enum_info<RAuthRole::Permission>(), 64, nullptr},
        {wire::enum_info<RAuthRole::Permission>(), 1901, "Modifysecuritysettings"},
        {wire::enum_info<RAuthRole::Permission>(), 2000, nullptr},
        {wire::enum_info<RService::ServiceKind>(), 1000, "Unknown"},
        {wire::enum_info<RService::ServiceKind>(), 11, nullptr},
        {wire::enum_info<RWorkItemStatus::WorkItemStatusCode>(), 0, nullptr},
        {wire::enum_info<RWorkItemStatus::WorkItemStatusCode>(), 2, "Error"},
        {wire::enum_info<RTokenOwner::TokenOwnerType>(), 2, nullptr},
        {wire::enum_info<RTokenOwner::TokenOwnerType>(), 100, "Unknown"},
        {wire::enum_info<RUserCredentials::CredsType>(), 1000, "Unknown"},
        {wire::enum_info<RLocationIdentifier::LocationType>(), 0, nullptr},
        {wire::enum_info<RLocationIdentifier::LocationType>(), 4, "WifiSsid"},
        {wire::enum_info<RRequestingUser::RequestingUserType>(), 1000, "None"},
        {wire::enum_info<RUserProfileLocation::InclusionType>(), 99, "Unknown"},
        {wire::enum_info<RDocument::DocumentFormat>(), 11, "Zip"},
        {wire::enum_info<RDocument::DocumentState>(), 10, nullptr},
        {wire::enum_info<RUpdateServerResponse::UpdateServerResult>(), 1, "Failed"},
    };
    for (const auto& c : cases) {
        const char* got = c.values.name_of(c.number);
        if (c.name == nullptr) {
            EXPECT_EQ(got, nullptr) << c.values.name << " " << c.number;
        } else {
            ASSERT_NE(got, nullptr) << c.values.name << " " << c.number;
            // Compares the characters. A plain equality on two C strings would compare their
            // addresses.
            EXPECT_STREQ(got, c.name);
        }
    }
}

// Several messages carry a number whose meaning is declared in another entity, for example
// document_type of RPrintInputIntent in RDocument. Each such field must point to that entity's
// list, and the last entries must have no list at all.
TEST(WireSchema, FieldsShareTheValueListOfTheirEntity) {
    struct Case {
        const wire::MessageInfo& message;
        const char* field;
        const wire::EnumInfo* values;  // nullptr: a plain number
    };
    const Case cases[] = {
        {wire::message_info<RPrintInputIntent>(), "document_type", &wire::enum_info<RDocument::DocumentFormat>()},
        {wire::message_info<RConvertDocumentIntentResult>(), "dest_type",
         &wire::enum_info<RDocument::DocumentFormat>()},
        {wire::message_info<RDeleteDocumentIntent>(), "status", &wire::enum_info<RDocument::DocumentState>()},
        {wire::message_info<RSetDocumentStatusRequest>(), "status", &wire::enum_info<RDocument::DocumentState>()},
        {wire::message_info<RCreateOutputPortRequest>(), "port_type", &wire::enum_info<ROutputPort::OutputPortType>()},
        {wire::message_info<RCreateInputPortRequest>(), "port_type", &wire::enum_info<RInputPort::InputPortType>()},
        {wire::message_info<RObjectTreeFinderRequestMsg>(), "permissions", &wire::enum_info<RAuthRole::Permission>()},
        {wire::message_info<RGetAllServicesByTypeRequest>(), "service_type", &wire::enum_info<RService::ServiceKind>()},
        {wire::message_info<RUpdateAccountOptions>(), "allowed_account_types",
         &wire::enum_info<RAccount::AccountType>()},
        {wire::message_info<RPrintCancelIntentResult>(), "result",
         &wire::enum_info<RPrintOutputIntentResult::PrintCancelResult>()},
        {wire::message_info<RTemplateConfig>(), "sender_type", &wire::enum_info<RMessagingConfig::SenderType>()},
        {wire::message_info<RConversionInfo>(), "page_orientation",
         &wire::enum_info<RPrintOutputOptions::PageOrientation>()},
        {wire::message_info<RSearchDocumentsByFieldRequest>(), "status_list", nullptr},
        {wire::message_info<RLocationIdentifierSearch>(), "location_type", nullptr},
        {wire::message_info<RInitSecondaryServerRequest>(), "server_type", nullptr},
        {wire::message_info<REntityChangedEventMsg>(), "entity_operation", nullptr},
    };
    for (const auto& c : cases) {
        const auto* f = field_of(c.message, c.field);
        ASSERT_NE(f, nullptr) << c.message.name << "." << c.field;
        // The values member of a field is a function that returns the list, and it is null for a
        // plain number.
        if (c.values == nullptr) {
            EXPECT_EQ(f->values, nullptr) << c.message.name << "." << c.field;
        } else {
            ASSERT_NE(f->values, nullptr) << c.message.name << "." << c.field;
            // Compares addresses, so a second list with equal content would fail. The test thus
            // relies on enum_info giving the same object for a type each time.
            EXPECT_EQ(&f->values(), c.values) << c.message.name << "." << c.field;
        }
    }
}

// The first two lists name no value for 0, as the name test above shows, so a fresh record must
// start at 1. RSyncGroupsStatus starts at 0, and the optional duplex_type starts unset, which is
// not the same as holding a default.
TEST(WireSchema, ListsThatStartAtOneDefaultToOne) {
    EXPECT_EQ(RWorkItemStatus().status_code, 1);
    EXPECT_EQ(RLocationIdentifier().location_type, 1);
    EXPECT_EQ(RSyncGroupsStatus().status_code, 0);
    EXPECT_EQ(RPrintOutputOptions().duplex_type, std::nullopt);
}

// The label tells how a field is held: Member for a choice of a union, Map for key and value
// pairs, Required or Optional for plain fields. Tag and label are checked together, since a
// mistake in either changes what goes over the wire.
TEST(WireSchema, TagsLabelsAndGaps) {
    struct Case {
        const wire::MessageInfo& message;
        const char* field;
        std::uint32_t tag;
        wire::FieldLabel label;
    };
    using L = wire::FieldLabel;
    // The samples sit where a shift by one would show. In RMidLevelRequest the members go from 34
    // straight to 36 and 37, and event_context lies far beyond them at 10000.
    const Case cases[] = {
        {wire::message_info<RConnectorParameters>(), "SmtpConnectorParameters", 1, L::Member},
        {wire::message_info<RConnectorParameters>(), "OneDriveConnectorParameters", 2, L::Member},
        {wire::message_info<RConnectorParameters>(), "SharePointConnectorParameters", 3, L::Member},
        {wire::message_info<RAuthenticatedRequest>(), "executing_user", 1, L::Required},
        {wire::message_info<RMidLevelRequest>(), "GetAllAccountFeatures", 34, L::Member},
        {wire::message_info<RMidLevelRequest>(), "SetInheritParentFeatures", 36, L::Member},
        {wire::message_info<RMidLevelRequest>(), "SetInheritFeaturesByChildren", 37, L::Member},
        {wire::message_info<RMidLevelRequest>(), "event_context", 10000, L::Optional},
        {wire::message_info<RMidLevelResponse>(), "AccountFeature", 39, L::Member},
        {wire::message_info<CClusterEntityCustomOperation>(), "ResetChildPermissions", 1, L::Member},
        {wire::message_info<RProcessingStep>(), "OcrProcessingStep", 1, L::Member},
        {wire::message_info<RUpdateFromPrefsLike>(), "Prefs", 1, L::Member},
        {wire::message_info<RTerminalConfigData>(), "custom_parameters", 9, L::Map},
        {wire::message_info<RImportUsersFromFileRequest>(), "mapping", 3, L::Map},
    };
    for (const auto& c : cases) {
        const auto* f = field_of(c.message, c.field);
        ASSERT_NE(f, nullptr) << c.message.name << "." << c.field;
        EXPECT_EQ(f->tag, c.tag) << c.message.name << "." << c.field;
        EXPECT_EQ(f->label, c.label) << c.message.name << "." << c.field;
    }
    // Gaps the tables leave: such tags are unknown fields and skipped.
    EXPECT_FALSE(has_tag(wire::message_info<RFileInfo>(), 4));
    // These tags lie in or beside the ranges in use. RIntent, for instance, goes from 12 to 15,
    // and closing up its numbers would give 13 to a member and misread messages from a peer.
    EXPECT_FALSE(has_tag(wire::message_info<RCreateInputPortRequest>(), 3));
    EXPECT_FALSE(has_tag(wire::message_info<RSearchGroupsRequest>(), 3));
    EXPECT_FALSE(has_tag(wire::message_info<RMidLevelRequest>(), 35));
    EXPECT_FALSE(has_tag(wire::message_info<RIntent>(), 13));
    // The display name is what debug texts print. A field called type appears there as r#type, the
    // raw form Rust gives to a keyword, while its schema name stays unchanged.
    EXPECT_STREQ(field_of(wire::message_info<RScanParameterModel>(), "type")->display_name, "r#type");
}

}  // namespace
}  // namespace domain::pb
