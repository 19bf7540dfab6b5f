/*
 * Converts mid-level requests between their wire messages and the domain model, in both
 * directions. Reading goes through type_from_wire, a switch over the wire union's kind that builds
 * the matching member; writing visits the member and lets overload resolution pick the write
 * function that fills the wire union. A typed kind needs both halves: without a case it is
 * silently kept as Other, while a member without a write overload does not compile. Nested
 * messages have their own from_wire and to_wire, which the switch and the writers call.
 */
#include "domain/model/midlevel_request.h"

#include <utility>

#include "domain/model/lists.h"
#include "domain/model/wire_values.h"

namespace domain {

// Reading is lossy for character codes above 0xFF: 0x141 reads as 0x41 and is later written as
// 0x41, so such a request does not survive a round trip unchanged.
GenerateUserDetailRequest GenerateUserDetailRequest::from_wire(const pb::RGenerateUserDetailRequest& wire) {
    return GenerateUserDetailRequest{
        .user = User::from_wire(wire.user),
        .detail_type = enum_or(wire.detail_type, UserDetailType::Unknown),
        .unique = wire.is_unique,
        .max_length = wire.max_length,
        .from_char = static_cast<char32_t>(wire.from_char & 0xFF),
        .to_char = static_cast<char32_t>(wire.to_char & 0xFF),
        .save = wire.is_save,
    };
}

pb::RGenerateUserDetailRequest GenerateUserDetailRequest::to_wire() const {
    pb::RGenerateUserDetailRequest wire;
    wire.user = user.to_wire();
    // A number that fell back to Unknown on reading is written as Unknown, not as the number
    // received.
    wire.detail_type = enum_to_wire(detail_type);
    wire.is_unique = unique;
    wire.max_length = max_length;
    // The 8-bit mask belongs to reading only; a character set directly in the model is written
    // with its full value.
    wire.from_char = static_cast<std::int32_t>(from_char);
    wire.to_char = static_cast<std::int32_t>(to_char);
    wire.is_save = save;
    return wire;
}

// The fallbacks change what is searched for. An unrecognised field becomes a search by user name,
// and an unrecognised status becomes Received as an entry of the status list, because the fallback
// applies to each status on its own. An absent max_records or provider_id stays absent.
SearchDocumentsByFieldRequest SearchDocumentsByFieldRequest::from_wire(const pb::RSearchDocumentsByFieldRequest& wire) {
    return SearchDocumentsByFieldRequest{
        .account_id = AccountId(wire.account_id),
        .negate = wire.negate,
        .exact = wire.exact,
        .field = enum_or(wire.field, SearchField::UserName),
        .value = wire.value,
        .status_list = map_list(wire.status_list, [](std::int32_t s) { return enum_or(s, DocumentStatus::Received); }),
        .max_records = wire.max_records,
        .provider_id = map_optional(wire.provider_id, [](std::int32_t id) { return ProviderId(id); }),
    };
}

// Mirrors from_wire field by field. A field added to the struct has to be set in both functions,
// since one left out keeps its default without a compile error.
pb::RSearchDocumentsByFieldRequest SearchDocumentsByFieldRequest::to_wire() const {
    pb::RSearchDocumentsByFieldRequest wire;
    wire.account_id = account_id.value;
    wire.negate = negate;
    wire.exact = exact;
    wire.field = enum_to_wire(field);
    wire.value = value;
    wire.status_list = map_list(status_list, [](DocumentStatus s) { return enum_to_wire(s); });
    wire.max_records = max_records;
    wire.provider_id = map_optional(provider_id, [](ProviderId id) { return id.value; });
    return wire;
}

// The text is kept even when the type falls back to Unknown, so the criterion stays in the request
// but its original type number is lost.
LocationIdentifierSearch LocationIdentifierSearch::from_wire(const pb::RLocationIdentifierSearch& wire) {
    return LocationIdentifierSearch{
        .location_type = enum_or(wire.location_type, LocationType::Unknown),
        .search_value = wire.search_value,
    };
}

pb::RLocationIdentifierSearch LocationIdentifierSearch::to_wire() const {
    pb::RLocationIdentifierSearch wire;
    wire.location_type = enum_to_wire(location_type);
    wire.search_value = search_value;
    return wire;
}

namespace {

namespace req = midlevel_request;
using WireType = pb::RMidLevelRequest::RequestType;
using Kind = WireType::Kind;

// The id type appears only in the result and cannot be deduced, so the caller names it, as in
// ids_from_wire<GroupId>.
template <class Id>
std::vector<Id> ids_from_wire(const std::vector<std::int32_t>& wire) {
    return map_list(wire, [](std::int32_t v) { return Id(v); });
}

// Here the id type is deduced from the list. Only the plain numbers go out, so on the wire group
// ids and location ids are told apart just by the field they are stored in.
template <class Id>
std::vector<std::int32_t> ids_to_wire(const std::vector<Id>& ids) {
    return map_list(ids, [](Id id) { return id.value; });
}

// AddDocument, UpdateDocument and SaveDocument carry the same two fields.
template <class Member, class Wire>
Member document_write_from_wire(const Wire& wire) {
    // Member is the first template parameter so that a caller names it and leaves Wire to be
    // deduced. The designated initializers need provider_id to be declared before document in each
    // of the three members.
    return Member{.provider_id = ProviderId(wire.provider_id), .document = Document::from_wire(wire.document)};
}

// The parameters are swapped against the reader because the result type is again the one that has
// to be named: the three wire messages are distinct types with equal fields.
template <class Wire, class Member>
Wire document_write_to_wire(const Member& member) {
    Wire wire;
    wire.provider_id = member.provider_id.value;
    wire.document = member.document.to_wire();
    return wire;
}

// Each getter is dereferenced without a check, which holds because the switch has already
// established that its kind is the one set. A case must therefore call the getter of its own kind.
// The typed cases build a new member from the wire fields; the default case is the one that moves
// from the argument.
MidLevelRequestType type_from_wire(WireType&& wire) {
    switch (wire.kind()) {
        case Kind::GetEncryptionKey: {
            const auto& w = *wire.get_encryption_key();
            // An absent key_id stays absent and does not become KeyId 0, so a request that names
            // no key remains distinct from one that names key zero.
            return req::GetEncryptionKey{
                .account_id = AccountId(w.account_id),
                .key_id = map_optional(w.key_id, [](std::int32_t id) { return KeyId(id); }),
            };
        }
        case Kind::FindAccountByDomainName:
            return req::FindAccountByDomainName{.domain_name = wire.find_account_by_domain_name()->domain_name};
        case Kind::FindAccountById:
            return req::FindAccountById{.account_id = AccountId(wire.find_account_by_id()->account_id)};
        case Kind::FindUserProfiles: {
            const auto& w = *wire.find_user_profiles();
            return req::FindUserProfiles{
                .user_id = map_optional(w.user_id, [](std::int32_t id) { return UserId(id); }),
                .group_ids = ids_from_wire<GroupId>(w.group_ids),
                .location_ids = ids_from_wire<LocationId>(w.location_ids),
            };
        }
        case Kind::GenerateUserDetail:
            return req::GenerateUserDetail{.request =
                                               GenerateUserDetailRequest::from_wire(*wire.generate_user_detail())};
        case Kind::GetAuthProviders:
            return req::GetAuthProviders{.account_id = AccountId(wire.get_auth_providers()->account_id)};
        case Kind::FindAuthProviderByDomainName: {
            const auto& w = *wire.find_auth_provider_by_domain_name();
            return req::FindAuthProviderByDomainName{.account_id = AccountId(w.account_id),
                                                     .domain_name = w.domain_name};
        }
        case Kind::AddDocument: return document_write_from_wire<req::AddDocument>(*wire.add_document());
        case Kind::UpdateDocument: return document_write_from_wire<req::UpdateDocument>(*wire.update_document());
        case Kind::SaveDocument: return document_write_from_wire<req::SaveDocument>(*wire.save_document());
        case Kind::SetDocumentStatus: {
            const auto& w = *wire.set_document_status();
            // The kind is kept even when the UUID text does not parse, so a handler meets a status
            // change for the nil UUID and not an error. An unrecognised status reads as Received,
            // whereas a member built in code starts as Ready.
            return req::SetDocumentStatus{.uuid = uuid_or_nil(w.uuid),
                                          .status = enum_or(w.status, DocumentStatus::Received)};
        }
        case Kind::SetDocumentOutputPort: {
            const auto& w = *wire.set_document_output_port();
            // OutputPort::from_wire needs a message to read, so an absent port is replaced by an
            // empty one. After this the member can no longer tell that the port was missing.
            return req::SetDocumentOutputPort{
                .uuid = uuid_or_nil(w.uuid),
                .output_port = OutputPort::from_wire(w.output_port.value_or(pb::ROutputPort{})),
            };
        }
        case Kind::FindDocumentByUuid: {
            const auto& w = *wire.find_document_by_uuid();
            return req::FindDocumentByUuid{.uuid = uuid_or_nil(w.uuid), .only_active = w.only_active};
        }
        case Kind::CreateTagGroup:
            return req::CreateTagGroup{.tags = map_list(wire.create_tag_group()->tags, &Tag::from_wire)};
        case Kind::GetServices: return req::GetServices{.server_uuid = uuid_or_nil(wire.get_services()->server_uuid)};
        case Kind::FindTemplateConfigById:
            return req::FindTemplateConfigById{.template_id =
                                                   TemplateConfigId(wire.find_template_config_by_id()->template_id)};
        case Kind::GetTriggers: {
            const auto& w = *wire.get_triggers();
            // An unrecognised trigger type reads as Unknown and not as the member's own default,
            // Trigger, so it is not mistaken for a request for that type.
            return req::RetrieveTriggers{.account_id = AccountId(w.account_id),
                                         .trigger_type = enum_or(w.trigger_type, TriggerType::Unknown)};
        }
        case Kind::FindStorageForService:
            return req::FindStorageForService{.service_id = ServiceId(wire.find_storage_for_service()->service_id)};
        case Kind::FindStorageServiceForDocumentUuid: {
            const auto& w = *wire.find_storage_service_for_document_uuid();
            return req::FindStorageServiceForDocumentUuid{.provider_id = ProviderId(w.provider_id),
                                                          .document_uuid = uuid_or_nil(w.document_uuid)};
        }
        case Kind::FindOutputPortById:
            return req::FindOutputPortById{.port_id = OutputPortId(wire.find_output_port_by_id()->port_id)};
        case Kind::FindLocations: {
            // The identifiers have the message type that location_criteria produces, so a list
            // built there reads here as typed criteria.
            const auto& w = *wire.find_locations();
            return req::FindLocations{.account_id = AccountId(w.account_id),
                                      .identifiers = map_list(w.identifiers, &LocationIdentifierSearch::from_wire)};
        }
        case Kind::FindTriggerById:
            return req::FindTriggerById{.trigger_id = TriggerId(wire.find_trigger_by_id()->trigger_id)};
        case Kind::SaveTrigger: {
            const auto& w = *wire.save_trigger();
            return req::SaveTrigger{.account_id = AccountId(w.account_id), .trigger = Trigger::from_wire(w.trigger)};
        }
        case Kind::FindMessagingConfigById:
            return req::FindMessagingConfigById{.config_id =
                                                    MessagingConfigId(wire.find_messaging_config_by_id()->config_id)};
        case Kind::SearchDocumentsByField:
            return req::SearchDocumentsByField{
                .request = SearchDocumentsByFieldRequest::from_wire(*wire.search_documents_by_field())};
        // Moves the whole union out, so the argument must not be used afterwards. An empty union
        // also ends here: a default request holds std::monostate, is written as an empty union and
        // reads back as Other, so it does not compare equal to the one it started from.
        default: return req::Other{.value = std::move(wire)};
    }
}

// One writer per typed member; `out` is empty on entry.
void write(std::monostate, WireType&) {}

// Calling the setter is what selects the kind in the union, and the reference it returns is the
// message to fill. The call is therefore needed even when the fields have their default values.
void write(const req::GetEncryptionKey& k, WireType& out) {
    auto& w = out.set_get_encryption_key();
    w.account_id = k.account_id.value;
    w.key_id = map_optional(k.key_id, [](KeyId id) { return id.value; });
}

void write(const req::FindAccountByDomainName& k, WireType& out) {
    out.set_find_account_by_domain_name().domain_name = k.domain_name;
}

void write(const req::FindAccountById& k, WireType& out) {
    out.set_find_account_by_id().account_id = k.account_id.value;
}

void write(const req::FindUserProfiles& k, WireType& out) {
    auto& w = out.set_find_user_profiles();
    // Without a user the field is left absent, so a lookup by groups or locations alone does not
    // name user 0.
    w.user_id = map_optional(k.user_id, [](UserId id) { return id.value; });
    w.group_ids = ids_to_wire(k.group_ids);
    w.location_ids = ids_to_wire(k.location_ids);
}

// This form of the setter takes a finished message and selects the kind in the same step. It
// serves the kinds whose message is built as a whole by another function.
void write(const req::GenerateUserDetail& k, WireType& out) {
    out.set_generate_user_detail(k.request.to_wire());
}

void write(const req::GetAuthProviders& k, WireType& out) {
    out.set_get_auth_providers().account_id = k.account_id.value;
}

void write(const req::FindAuthProviderByDomainName& k, WireType& out) {
    auto& w = out.set_find_auth_provider_by_domain_name();
    w.account_id = k.account_id.value;
    w.domain_name = k.domain_name;
}

void write(const req::AddDocument& k, WireType& out) {
    // The member type is deduced from the argument, so the wire type is all that has to be named.
    // It must be the type belonging to the setter being called, here and in the two writers below.
    out.set_add_document(document_write_to_wire<pb::RAddDocumentRequest>(k));
}

void write(const req::UpdateDocument& k, WireType& out) {
    out.set_update_document(document_write_to_wire<pb::RUpdateDocumentRequest>(k));
}

void write(const req::SaveDocument& k, WireType& out) {
    out.set_save_document(document_write_to_wire<pb::RSaveDocumentRequest>(k));
}

void write(const req::SetDocumentStatus& k, WireType& out) {
    // The doubled "set" is the setter prefix followed by the kind's own name; the getter for the
    // same kind is set_document_status, as used in type_from_wire.
    auto& w = out.set_set_document_status();
    w.uuid = uuid_to_wire(k.uuid);
    w.status = enum_to_wire(k.status);
}

void write(const req::SetDocumentOutputPort& k, WireType& out) {
    auto& w = out.set_set_document_output_port();
    w.uuid = uuid_to_wire(k.uuid);
    // Taken from the port and not stored separately, so it cannot differ from the port's own name.
    // A different name in a received request is replaced when the request is written again.
    w.output_port_name = k.output_port.port_name;
    // Set unconditionally: a request received without a port is written with the default one.
    w.output_port = k.output_port.to_wire();
}

void write(const req::FindDocumentByUuid& k, WireType& out) {
    auto& w = out.set_find_document_by_uuid();
    w.uuid = uuid_to_wire(k.uuid);
    w.only_active = k.only_active;
}

void write(const req::CreateTagGroup& k, WireType& out) {
    out.set_create_tag_group().tags = map_list(k.tags, &Tag::to_wire);
}

void write(const req::GetServices& k, WireType& out) {
    out.set_get_services().server_uuid = uuid_to_wire(k.server_uuid);
}

void write(const req::FindTemplateConfigById& k, WireType& out) {
    out.set_find_template_config_by_id().template_id = k.template_id.value;
}

// The counterpart of the GetTriggers case; model and wire use different names for this kind, so a
// search for one name misses part of the code.
void write(const req::RetrieveTriggers& k, WireType& out) {
    auto& w = out.set_get_triggers();
    w.account_id = k.account_id.value;
    w.trigger_type = enum_to_wire(k.trigger_type);
}

void write(const req::FindStorageForService& k, WireType& out) {
    out.set_find_storage_for_service().service_id = k.service_id.value;
}

void write(const req::FindStorageServiceForDocumentUuid& k, WireType& out) {
    auto& w = out.set_find_storage_service_for_document_uuid();
    w.provider_id = k.provider_id.value;
    w.document_uuid = uuid_to_wire(k.document_uuid);
}

void write(const req::FindOutputPortById& k, WireType& out) {
    out.set_find_output_port_by_id().port_id = k.port_id.value;
}

void write(const req::FindLocations& k, WireType& out) {
    auto& w = out.set_find_locations();
    w.account_id = k.account_id.value;
    w.identifiers = map_list(k.identifiers, &LocationIdentifierSearch::to_wire);
}

void write(const req::FindTriggerById& k, WireType& out) {
    out.set_find_trigger_by_id().trigger_id = k.trigger_id.value;
}

void write(const req::SaveTrigger& k, WireType& out) {
    auto& w = out.set_save_trigger();
    w.account_id = k.account_id.value;
    w.trigger = k.trigger.to_wire();
}

void write(const req::FindMessagingConfigById& k, WireType& out) {
    out.set_find_messaging_config_by_id().config_id = k.config_id.value;
}

void write(const req::SearchDocumentsByField& k, WireType& out) {
    out.set_search_documents_by_field(k.request.to_wire());
}

void write(const req::Other& k, WireType& out) {
    // Replaces the union as a whole, kind and content. It has to copy because the member is const
    // here; the rvalue overload of to_wire moves the value instead and does not come through this
    // function.
    out = k.value;
}

}  // namespace

// Only the union is moved out of the parameter. The event context is a separate field, so it can
// still be read after the move.
MidLevelRequest MidLevelRequest::from_wire(pb::RMidLevelRequest wire) {
    return MidLevelRequest{
        .request_type = type_from_wire(std::move(wire.request_type)),
        .event_context = map_optional(wire.event_context, &EventContext::from_wire),
    };
}

pb::RMidLevelRequest MidLevelRequest::to_wire() const& {
    pb::RMidLevelRequest wire;
    // The generic lambda hands the active member to the write overload for its type. The wire
    // request has just been created, which gives the writers the empty union they expect. The
    // overloads are found by ordinary lookup from this point, so a new one has to be declared
    // above this function.
    std::visit([&](const auto& kind) { write(kind, wire.request_type); }, request_type);
    wire.event_context = map_optional(event_context, &EventContext::to_wire);
    return wire;
}

// Used for a request that is about to be discarded. Only Other gains from it, since its wire union
// can be moved out; a typed member has to be built into a new message in either case.
pb::RMidLevelRequest MidLevelRequest::to_wire() && {
    auto* other = std::get_if<midlevel_request::Other>(&request_type);
    // Inside the function *this is an lvalue, so the call reaches the const& overload and does not
    // recurse; std::as_const makes that choice explicit.
    if (!other) return std::as_const(*this).to_wire();
    pb::RMidLevelRequest wire;
    // Afterwards the request still holds Other, but with a moved-from union, so its request type
    // must not be relied on again. The event context is converted as in the const& overload, which
    // keeps the two results equal.
    wire.request_type = std::move(other->value);
    wire.event_context = map_optional(event_context, &EventContext::to_wire);
    return wire;
}

// The union's special members and comparison, generated here once (commons/out_of_line.h).
VORTA_DEFINE_OUT_OF_LINE_UNION(MidLevelRequestType)

}  // namespace domain
