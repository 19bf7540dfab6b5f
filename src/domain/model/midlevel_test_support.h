// Helpers of the tests of the entities and of the mid-level requests and responses, intents and results
// that carry them: sample records, each pair a wire record and the domain record it reads as (with values
// other than the defaults wherever a field has one). The check that a record comes back as the very bytes
// received is in conversion_test_support.h.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "domain/model/accounts.h"
#include "domain/model/document.h"
#include "domain/model/entities.h"
#include "domain/model/ports.h"
#include "domain/model/services.h"
#include "domain/model/triggers.h"
#include "domain/model/wire_test_support.h"

namespace domain::test {

// Written in lower case with hyphens and no braces, the form in which uuid_to_wire prints. A
// constant in another accepted form would parse, but the record written back would then differ
// from the sample.
inline constexpr const char* kDocumentUuid = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
inline constexpr const char* kStorageUuid = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
// The text that uuid_to_wire gives for a nil UUID, which is also what uuid_or_nil falls back to
// for an empty or unreadable text.
inline constexpr const char* kNilUuid = "00000000-0000-0000-0000-000000000000";

// The text must be a valid UUID: the parse result is dereferenced without a check, so pass
// constants such as those above and not the malformed texts of a failure case.
inline commons::Uuid uuid(const char* text) {
    return *commons::Uuid::parse(text);
}

// Also nested in wire_provider() and wire_messaging(), so a change here reaches those samples too
// and needs the same change in service(). No servers are set, which service() expects as an empty
// list.
inline pb::RService wire_service() {
    pb::RService service;
    service.name = "Sign-in";
    service.service_type = 2;
    service.configuration = "{}";
    service.node_id = 60;
    service.id = 6;
    return service;
}

// ServiceType::Authentication is the reading of wire number 2. Node id and id differ, 60 and 6, so
// swapping the two fields would show.
inline Service service() {
    return Service{
        .name = "Sign-in",
        .service_type = ServiceType::Authentication,
        .configuration = "{}",
        .servers = {},
        .node_id = NodeId(60),
        .id = ServiceId(6),
    };
}

// Type 1 and status 9 have to read as DocumentType::Pdf and DocumentStatus::Stored. The input port
// is given by name alone, without a node id.
inline pb::RDocument wire_document() {
    pb::RDocument wire;
    wire.document_id = kDocumentUuid;
    wire.document_name = "report.pdf";
    wire.document_type = 1;
    wire.document_status = 9;
    wire.input_port_name = "Floor 2";
    wire.created_date = 1714651400000;
    wire.conversion_try_count = 2;
    return wire;
}

// The three std::nullopt fields have no value in wire_document(). They must read as absent, not as
// records or ids filled with defaults.
inline Document document() {
    return Document{
        .uuid = uuid(kDocumentUuid),
        .document_name = "report.pdf",
        .document_type = DocumentType::Pdf,
        .storage_details = std::nullopt,
        .document_details = std::nullopt,
        .input_port_name = "Floor 2",
        .status = DocumentStatus::Stored,
        .conversion_try_count = 2,
        .created_date = UnixDateTime{1714651400000},
        .input_port_node_id = std::nullopt,
    };
}

// The vendor is text on the wire but an enumerator in PrinterDetails, so this sample also covers
// that translation.
inline pb::ROutputPort wire_output_port() {
    pb::RPrinterDetails printer;
    printer.vendor = "hp";
    printer.is_embedded = true;
    printer.ip_reader_address = "10.0.0.9";
    pb::ROutputPort wire;
    wire.name = "Hall printer";
    wire.address = "ipp://10.0.0.5/ipp/print";
    wire.port_type = 1;
    // The port's details are a union: this call selects the printer member, and output_port()
    // accordingly expects PrinterDetails as the alternative held.
    wire.details.details_type.set_printer_details(printer);
    wire.configuration = R"({"protocol":1})";
    wire.node_id = 80;
    wire.id = 8;
    wire.created_date = 1714651400000;
    return wire;
}

// The empty service list and the false ignore_tls_errors have no counterpart set in
// wire_output_port(), so they state what the conversion must supply by itself.
inline OutputPort output_port() {
    return OutputPort{
        .port_name = "Hall printer",
        .port_type = OutputPortType::Printer,
        .address = "ipp://10.0.0.5/ipp/print",
        .details = PrinterDetails{.vendor = PrinterVendor::HP, .is_embedded = true, .ip_reader_address = "10.0.0.9"},
        .services = {},
        .configuration = R"({"protocol":1})",
        .node_id = NodeId(80),
        .id = OutputPortId(8),
        .created_date = UnixDateTime{1714651400000},
        .ignore_tls_errors = false,
    };
}

// The samples share account 42 but are not otherwise linked: provider_id is 3 here, while
// wire_provider() has id 5. A test that joins users to providers would have to set matching ids
// itself.
inline pb::RUser wire_user() {
    pb::RUserDetail detail;
    detail.detail_type = 4;
    // The leading zeros matter: the detail is text, and a trip through a number would turn 0042
    // into 42.
    detail.detail_data = "0042";
    pb::RUser wire;
    wire.name = "anna";
    wire.details = {detail};
    wire.active = true;
    wire.account_id = 42;
    wire.provider_id = 3;
    wire.id = 7;
    wire.created_date = 1714651400000;
    return wire;
}

// Detail type 4 reads as UserDetailType::CardId. Groups and token are not set on the wire, and the
// first must become an empty list while the second stays absent.
inline User user() {
    return User{
        .id = UserId(7),
        .account_id = AccountId(42),
        .provider_id = ProviderId(3),
        .user_name = "anna",
        .details = {{UserDetailType::CardId, "0042"}},
        .active = true,
        .groups = {},
        .created_date = UnixDateTime{1714651400000},
        .token = std::nullopt,
    };
}

// Both the single domain_name and the list domain_names are filled, since the record carries them
// as separate fields and neither is derived from the other here.
inline pb::RAuthProvider wire_provider() {
    pb::RAuthProvider wire;
    wire.name = "Acme directory";
    wire.provider_type = 3;
    // Negative, so that a conversion through an unsigned type would be noticed.
    wire.priority = -2;
    wire.active = true;
    wire.services = {wire_service()};
    wire.configuration = R"({"identityProviderType":3})";
    wire.account_id = 42;
    wire.id = 5;
    wire.domain_name = "acme.example";
    // The second name has capitals on purpose: provider() expects it with the same letters, so the
    // conversion must not fold case.
    wire.domain_names = {"acme.example", "Acme.Test"};
    return wire;
}

inline AuthProvider provider() {
    return AuthProvider{
        .name = "Acme directory",
        .provider_type = AuthProviderType::Okta,
        .priority = -2,
        .active = true,
        .services = {service()},
        .configuration = R"({"identityProviderType":3})",
        .account_id = AccountId(42),
        .id = ProviderId(5),
        .domain_name = "acme.example",
        .domain_names = {"acme.example", "Acme.Test"},
    };
}

// Storage type 0 is a real value that reads as StorageType::File, not a sign that the type is
// missing.
inline pb::RStorage wire_storage() {
    pb::RStorage wire;
    wire.id = 3;
    wire.name = "Local store";
    wire.storage_type = 0;
    wire.uuid = kStorageUuid;
    wire.configuration = R"({"path":"/srv"})";
    wire.server_id = 8;
    wire.created_date = 1714651400000;
    return wire;
}

inline Storage storage() {
    return Storage{
        .id = StorageId(3),
        .name = "Local store",
        .storage_type = StorageType::File,
        .uuid = uuid(kStorageUuid),
        .configuration = R"({"path":"/srv"})",
        .server_id = ServerId(8),
        .created_date = UnixDateTime{1714651400000},
    };
}

// Sender type 0 has to read as SenderType::Email. The language tag and the topic are plain text
// and pass through as they are.
inline pb::RTemplateConfig wire_template() {
    pb::RTemplateConfig wire;
    wire.id = 11;
    wire.account_id = 42;
    wire.language_tag = "de-DE";
    wire.topic = "otp";
    wire.sender_type = 0;
    wire.configuration = R"({"subject":"Code"})";
    return wire;
}

inline TemplateConfig template_config() {
    return TemplateConfig{
        .id = TemplateConfigId(11),
        .account_id = AccountId(42),
        .language_tag = "de-DE",
        .topic = "otp",
        .sender_type = SenderType::Email,
        .configuration = R"({"subject":"Code"})",
    };
}

// The same service appears twice, and messaging() expects both: the conversion may not merge equal
// entries.
inline pb::RMessagingConfig wire_messaging() {
    pb::RMessagingConfig wire;
    wire.id = 12;
    wire.account_id = 42;
    wire.config_name = "Mail relay";
    wire.sender_type = 0;
    wire.configuration = R"({"host":"smtp.acme.example"})";
    wire.services = {wire_service(), wire_service()};
    return wire;
}

inline MessagingConfig messaging() {
    return MessagingConfig{
        .id = MessagingConfigId(12),
        .account_id = AccountId(42),
        .config_name = "Mail relay",
        .sender_type = SenderType::Email,
        .configuration = R"({"host":"smtp.acme.example"})",
        .services = {service(), service()},
    };
}

// Takes the type as a raw wire number, so a caller can also build identifiers that no enumerator
// covers. Both lists are taken by value and moved into the record.
inline pb::RLocationIdentifier wire_identifier(std::int32_t type, std::vector<std::string> strings,
                                               std::vector<std::int64_t> numbers) {
    pb::RLocationIdentifier wire;
    wire.location_type = type;
    wire.string_data = std::move(strings);
    wire.num_data = std::move(numbers);
    return wire;
}

// Three identifiers of types 1, 2 and 4 read as GatewayIpv4, Subnet and Ssid, in that order. In
// the second, -9000000000 could not be a prefix length; it shows that the numbers travel as signed
// 64-bit values and are not range-checked on the way.
inline pb::RLocation wire_location() {
    pb::RLocation wire;
    wire.id = 4;
    wire.account_id = 42;
    wire.name = "Floor 2";
    wire.sort_order = -1;
    wire.identifiers = {wire_identifier(1, {"10.0.0.1"}, {}),
                        wire_identifier(2, {"10.0.0.0", "10.1.0.0"}, {24, -9000000000}),
                        wire_identifier(4, {"acme-guest"}, {})};
    return wire;
}

// The identifiers are initialised by position: type, then strings, then numbers. An empty list has
// to stay in its place even when one kind of data is unused.
inline Location location() {
    return Location{
        .id = LocationId(4),
        .account_id = AccountId(42),
        .name = "Floor 2",
        .sort_order = -1,
        .identifiers = {{LocationType::GatewayIpv4, {"10.0.0.1"}, {}},
                        {LocationType::Subnet, {"10.0.0.0", "10.1.0.0"}, {24, -9000000000}},
                        {LocationType::Ssid, {"acme-guest"}, {}}},
    };
}

// Its configuration text is not in the service's own compact form: it must come back exactly as received.
inline constexpr const char* kProfileConfiguration = R"({ "deviceConfig" : { "syncPeriod" : 30 } , "extra": [1, 2] })";

// The two flags have opposite values, default but not active, so a conversion that mixed them up
// would fail.
inline pb::RUserProfile wire_profile() {
    pb::RUserProfile wire;
    wire.id = 9;
    wire.account_id = 42;
    wire.name = "Office";
    wire.is_default = true;
    wire.active = false;
    wire.configuration = kProfileConfiguration;
    return wire;
}

// configuration_parsed is expected to be empty: after the conversion the configuration exists only
// as text, which is how its unusual spacing can survive.
inline UserProfile profile() {
    return UserProfile{
        .id = UserProfileId(9),
        .account_id = AccountId(42),
        .name = "Office",
        .is_default = true,
        .active = false,
        .configuration = kProfileConfiguration,
        .configuration_parsed = std::nullopt,
    };
}

// The creation and modification dates lie 100000 ms apart, so exchanging them would show. The
// action gets no parameter, for which trigger() expects a default one.
inline pb::RTrigger wire_trigger() {
    pb::RTrigger wire;
    wire.name = "Hold for sales";
    wire.trigger_type = 1;
    // The list must have its element before the indexed assignments below, because operator[] does
    // not add one.
    wire.conditions.resize(1);
    wire.conditions[0].subject = 2;
    wire.conditions[0].predicate = 0;
    wire.conditions[0].param.param_type = 1;
    wire.conditions[0].param.value = "sales";
    wire.conditions[0].is_and = true;
    wire.actions.resize(1);
    wire.actions[0].action_type = 6;
    wire.active = true;
    wire.account_id = 42;
    wire.id = 13;
    wire.created_date = 1714651400000;
    wire.modified_date = 1714651500000;
    return wire;
}

// Condition and parameter are both nested records, so equality here covers the whole depth:
// subject 2, predicate 0 and parameter type 1 read as UserGroup, Is and TextParam, and action type
// 6 as StoreDocument.
inline Trigger trigger() {
    return Trigger{
        .name = "Hold for sales",
        .trigger_type = TriggerType::Automation,
        .conditions = {{.subject = TriggerSubject::UserGroup,
                        .predicate = TriggerPredicate::Is,
                        .param = {.param_type = TriggerParamType::TextParam, .value = "sales"},
                        .is_and = true}},
        .actions = {{.action_type = TriggerActionType::StoreDocument, .param = {}}},
        .active = true,
        .account_id = AccountId(42),
        .id = TriggerId(13),
        .created_date = UnixDateTime{1714651400000},
        .modified_date = UnixDateTime{1714651500000},
    };
}

}  // namespace domain::test
